#pragma once
// The file systems' interface to the rest of the kernel: start-up of the VFS
// and the pseudo trees, and a task's file table. Not for modules.

#include <stdarg.h>

#include "linux/types.h"

struct files_struct;
struct kobject;

extern "C" {
void vfs_init(void);
struct files_struct *files_alloc(void);
void files_close_all(struct files_struct *files);
void files_free(struct files_struct *files);
void proc_root_init(void);
void proc_base_init(void);  // /proc/<pid> and /proc/self
void sysctl_init(void);
void sysctl_tables_init(void);  // the kern and vm tables (kernel/sysctl.cpp)
void chrdev_init(void);
// /dev as devtmpfs builds it; `name` is a path under /dev. A directory (0 when
// it is one already, -ENOTDIR when another node has the name, -ENOENT without
// its parent); a character device node; the removal of the node of that number
// only (-ENOENT otherwise); the removal of an empty directory (-ENOTEMPTY).
int vfs_dev_mkdir(const char *name);
int vfs_dev_mknod(const char *name, umode_t mode, dev_t devt);
int vfs_dev_unlink(const char *name, dev_t devt);
int vfs_dev_rmdir(const char *name);

// A sysfs directory whose entries are made up for each reader: links to the
// directories of other kobjects. `lookup` gives the directory (sd) that `name`
// names for the reader, referenced with sysfs_get, or NULL; `list` emits the
// names the reader sees, in order (emit may not sleep).
struct sysfs_dynamic_dir_ops {
  void *(*lookup)(struct kobject *dir, const char *name);
  void (*list)(struct kobject *dir, void (*emit)(void *ctx, const char *name), void *ctx);
};
int sysfs_make_dynamic_dir(struct kobject *kobj, const struct sysfs_dynamic_dir_ops *ops);
// A reference on a kobject's directory (its sd), for a dynamic directory's lookup.
void *sysfs_get(void *sd);
}

int kobject_set_name_vargs(struct kobject *kobj, const char *fmt, va_list vargs);
// Adds a kobject under parent with the name it already has.
int kobject_add_named(struct kobject *kobj, struct kobject *parent);
// Gives kobj a directory that is the root of a tree of its own, outside /sys:
// reached only through links and dynamic directories (a network namespace's devices).
int kobject_add_detached(struct kobject *kobj);

