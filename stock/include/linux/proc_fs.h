#pragma once
#include "linux/fs.h"
typedef int(read_proc_t)(char *page, char **start, off_t off, int count, int *eof, void *data);
typedef int(write_proc_t)(struct file *file, const char __user *buffer, unsigned long count, void *data);
struct proc_dir_entry {
  const char *name;
  umode_t mode;
  uid_t uid;
  gid_t gid;
  loff_t size;
  const struct file_operations *proc_fops;
  struct proc_dir_entry *parent;
  void *data;
  read_proc_t *read_proc;
  write_proc_t *write_proc;
  void *node;  // VFS node
};
#ifdef __cplusplus
extern "C" {
#endif
struct proc_dir_entry *create_proc_entry(const char *name, umode_t mode, struct proc_dir_entry *parent);
struct proc_dir_entry *proc_create_data(const char *name, umode_t mode, struct proc_dir_entry *parent,
                                        const struct file_operations *proc_fops, void *data);
struct proc_dir_entry *proc_mkdir(const char *name, struct proc_dir_entry *parent);
struct proc_dir_entry *create_proc_read_entry(const char *name, umode_t mode, struct proc_dir_entry *base,
                                              read_proc_t *read_proc, void *data);
void remove_proc_entry(const char *name, struct proc_dir_entry *parent);
struct proc_dir_entry *PDE(const struct inode *inode);
#ifdef __cplusplus
}
#endif
static inline struct proc_dir_entry *proc_create(const char *name, umode_t mode, struct proc_dir_entry *parent,
                                                 const struct file_operations *fops) {
  return proc_create_data(name, mode, parent, fops, NULL);
}

// /proc/net: each namespace has its own tree under net->proc_net; /proc/net
// shows the reader's.
struct net;
struct nsproxy;
struct task_struct;
#ifdef __cplusplus
extern "C" {
#endif
struct proc_dir_entry *proc_net_fops_create(struct net *net, const char *name, umode_t mode,
                                            const struct file_operations *fops);
void proc_net_remove(struct net *net, const char *name);
struct proc_dir_entry *proc_net_mkdir(struct net *net, const char *name, struct proc_dir_entry *parent);
// The namespace of a /proc/net file's opener (the one whose tree holds it).
struct net *PDE_NET(struct proc_dir_entry *pde);
#ifdef __cplusplus
}
#endif

// The kinds of namespace behind /proc/<pid>/ns/<name>: get takes a reference
// on a task's namespace, put drops it, install makes it the one of a new set.
struct proc_ns_operations {
  const char *name;
  int type;
  void *(*get)(struct task_struct *task);
  void (*put)(void *ns);
  int (*install)(struct nsproxy *nsproxy, void *ns);
};
#ifdef __cplusplus
extern "C" {
#endif
extern const struct proc_ns_operations netns_operations;
extern const struct proc_ns_operations mntns_operations;
struct file *proc_ns_fget(int fd);
void *proc_ns_of_file(struct file *file, const struct proc_ns_operations **ops);
#ifdef __cplusplus
}
#endif
