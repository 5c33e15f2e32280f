#pragma once
// Sequence files of /proc/net: the opener's namespace is held for the life of
// the open file and reached with seq_file_net.
#include "linux/seq_file.h"

struct net;

struct seq_net_private {
  struct net *net;
};

#ifdef __cplusplus
extern "C" {
#endif
int seq_open_net(struct inode *inode, struct file *file, const struct seq_operations *ops, int size);
int single_open_net(struct inode *inode, struct file *file, int (*show)(struct seq_file *, void *));
int seq_release_net(struct inode *inode, struct file *file);
int single_release_net(struct inode *inode, struct file *file);
#ifdef __cplusplus
}
#endif

static inline struct net *seq_file_net(struct seq_file *seq) {
  return ((struct seq_net_private *)seq->private_)->net;
}
