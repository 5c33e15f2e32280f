/*
 * Ties reference-counted objects to sysfs directories and their attribute files. A kobject is
 * embedded in a larger structure; its kobj_type supplies the release function and the show and
 * store operations, and its parent places the directory. An object is initialised, then added,
 * then shared through kobject_get and kobject_put until the last put leads to release.
 */
#pragma once
// Kernel objects and their sysfs directories.
#include "linux/list.h"
#include "linux/spinlock.h"
#include "linux/sysfs.h"
#include "asm/atomic.h"

struct kobject;
struct sysfs_ops {
  ssize_t (*show)(struct kobject *, struct attribute *, char *);
  ssize_t (*store)(struct kobject *, struct attribute *, const char *, size_t);
};
struct kobj_type {
  // The place to free the enclosing structure; freeing it earlier would break others that still
  // hold a reference.
  void (*release)(struct kobject *kobj);
  const struct sysfs_ops *sysfs_ops;
  // Ends with a NULL pointer.
  struct attribute **default_attrs;
};
struct kref {
  atomic_t refcount;
};
struct kset;
struct kobject {
  const char *name;
  struct list_head entry;
  struct kobject *parent;
  struct kset *kset;
  struct kobj_type *ktype;
  void *sd;  // the sysfs directory node
  struct kref kref;
  unsigned int state_initialized : 1;
  unsigned int state_in_sysfs : 1;
};
struct kset {
  struct list_head list;
  spinlock_t list_lock;
  struct kobject kobj;
};
// Embeds the plain attribute, so code handed only that can reach these callbacks with
// container_of.
struct kobj_attribute {
  struct attribute attr;
  ssize_t (*show)(struct kobject *kobj, struct kobj_attribute *attr, char *buf);
  ssize_t (*store)(struct kobject *kobj, struct kobj_attribute *attr, const char *buf, size_t count);
};
#ifdef __cplusplus
extern "C" {
#endif
extern struct kobject *kernel_kobj;
extern struct kobject *module_kobj;  // /sys/module
void kobject_init(struct kobject *kobj, struct kobj_type *ktype);
int kobject_add(struct kobject *kobj, struct kobject *parent, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
// After a failure the object still holds its first reference: drop it with kobject_put rather than
// freeing the memory.
int kobject_init_and_add(struct kobject *kobj, struct kobj_type *ktype, struct kobject *parent,
                         const char *fmt, ...) __attribute__((format(printf, 4, 5)));
struct kobject *kobject_create_and_add(const char *name, struct kobject *parent);
// Takes the object out of sysfs but leaves the caller's reference to be put.
void kobject_del(struct kobject *kobj);
struct kobject *kobject_get(struct kobject *kobj);
void kobject_put(struct kobject *kobj);
int kobject_set_name(struct kobject *kobj, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
const char *kobject_name(const struct kobject *kobj);
extern const struct sysfs_ops kobj_sysfs_ops;
#ifdef __cplusplus
}
#endif
