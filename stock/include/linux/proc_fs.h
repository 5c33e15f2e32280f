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
