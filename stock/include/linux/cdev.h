/*
 * Ties a run of count device numbers, starting at dev, to one file_operations table, with an
 * embedded kobject for its lifetime.
 */
#pragma once
#include "linux/fs.h"
#include "linux/kobject.h"
struct cdev {
  struct kobject kobj;
  struct module *owner;
  const struct file_operations *ops;
  struct list_head list;
  dev_t dev;
  unsigned int count;
};
#ifdef __cplusplus
extern "C" {
#endif
void cdev_init(struct cdev *cdev, const struct file_operations *fops);
struct cdev *cdev_alloc(void);
int cdev_add(struct cdev *p, dev_t dev, unsigned count);
void cdev_del(struct cdev *p);
#ifdef __cplusplus
}
#endif
