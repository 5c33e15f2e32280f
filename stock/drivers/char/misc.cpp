// Misc devices: character devices of the misc major, one minor each, with a
// device of the "misc" class (and so a /dev node) per registration, and
// /proc/misc listing them.
#include "drivers/base.h"
#include "linux/device.h"
#include "linux/export.h"
#include "linux/fs.h"
#include "linux/list.h"
#include "linux/miscdevice.h"
#include "linux/module.h"
#include "linux/mutex.h"
#include "linux/proc_fs.h"
#include "linux/seq_file.h"

// Shares one character major among many small drivers. misc_register reserves a minor, creates the
// class device and lists the entry; opening the node reaches misc_open, which finds the entry by
// minor and hands the file over to that driver's operations. The list, the minor bitmap and the
// entries' registration state are guarded by misc_mtx. misc_init must have created the class
// before anything can register.
#define DYNAMIC_MINORS 64

namespace {
// Taken after the driver core's lock where the two nest (registration).
DEFINE_MUTEX(misc_mtx);
LIST_HEAD(misc_list);
// One bit per minor from 0 to 63: minor 10 is bit 2 of byte 1. Higher minors are tracked by the
// list alone.
unsigned char misc_minors[DYNAMIC_MINORS / 8];
struct dev_class *misc_class;

// The driver core's lock for a scope, taken before the misc lock.
struct core_lock {
  core_lock() { driver_core_lock(); }
  ~core_lock() { driver_core_unlock(); }
  core_lock(const core_lock &) = delete;
  core_lock &operator=(const core_lock &) = delete;
};

struct mutex_guard {
  struct mutex *m;
  explicit mutex_guard(struct mutex *lock) : m(lock) { mutex_lock(m); }
  ~mutex_guard() { mutex_unlock(m); }
  mutex_guard(const mutex_guard &) = delete;
  mutex_guard &operator=(const mutex_guard &) = delete;
};

bool misc_listed(struct miscdevice *misc) {
  struct miscdevice *c;
  list_for_each_entry(c, &misc_list, list) if (c == misc) return true;
  return false;
}

int misc_open(struct inode *inode, struct file *file) {
  int minor = iminor(inode);
  const struct file_operations *new_fops = NULL, *old_fops;
  {
    mutex_guard g(&misc_mtx);
    struct miscdevice *c;
    list_for_each_entry(c, &misc_list, list) {
      if (c->minor == minor) {
        new_fops = c->fops;
        // The module is pinned under the lock, so the entry cannot be deregistered between being
        // found and being pinned. A module that refuses the reference counts as no device.
        if (new_fops && new_fops->owner && !try_module_get(new_fops->owner)) new_fops = NULL;
        break;
      }
    }
  }
  if (!new_fops) return -ENODEV;
  int err = 0;
  old_fops = file->f_op;
  file->f_op = new_fops;
  // Called with misc_mtx released, so a driver's open may itself register or deregister misc
  // devices.
  if (file->f_op->open) {
    err = file->f_op->open(inode, file);
    if (err) {
      if (new_fops->owner) module_put(new_fops->owner);
      file->f_op = old_fops;
      // Offsets the module_put below: on failure the file has its old operations back, and their
      // owner must keep its reference.
      if (old_fops && old_fops->owner) __module_get(old_fops->owner);
    }
  }
  if (old_fops && old_fops->owner) module_put(old_fops->owner);
  return err;
}

const struct file_operations misc_fops = {.open = misc_open};

const char *misc_devnode(struct device *dev) {
  struct miscdevice *c = (struct miscdevice *)dev_get_drvdata(dev);
  return c ? c->nodename : NULL;
}

int misc_seq_show(struct seq_file *seq, void *v) {
  mutex_guard g(&misc_mtx);
  struct miscdevice *p;
  list_for_each_entry(p, &misc_list, list) seq_printf(seq, "%3i %s\n", p->minor, p->name ? p->name : "");
  return 0;
}

int misc_seq_open(struct inode *inode, struct file *file) { return single_open(file, misc_seq_show, NULL); }

const struct file_operations misc_proc_fops = {
    .owner = NULL,
    .llseek = seq_lseek,
    .read = seq_read,
    .write = NULL,
    .poll = NULL,
    .ioctl = NULL,
    .unlocked_ioctl = NULL,
    .compat_ioctl = NULL,
    .mmap = NULL,
    .open = misc_seq_open,
    .flush = NULL,
    .release = single_release,
};
}  // namespace

void misc_init(void) {
  if (misc_class) return;
  proc_create("misc", 0, NULL, &misc_proc_fops);
  misc_class = class_create(THIS_MODULE, "misc");
  if (IS_ERR(misc_class)) {
    // misc_register tests for NULL, so an error pointer must not stay here.
    misc_class = NULL;
    printk(KERN_ERR "misc: cannot create the misc class\n");
    return;
  }
  class_set_devnode(misc_class, misc_devnode);
  if (register_chrdev(MISC_MAJOR, "misc", &misc_fops))
    printk(KERN_ERR "unable to get major %d for misc devices\n", MISC_MAJOR);
}

EXPORT_SYMBOL(misc_register);
int misc_register(struct miscdevice *misc) {
  struct miscdevice *c;
  dev_t dev;
  int err = 0;
  bool dynamic = misc->minor == MISC_DYNAMIC_MINOR;

  if (!misc_class) return -ENODEV;
  // Declared before the misc guard, so it is taken first and released last. device_create needs
  // this lock, and taking it only then would reverse the order used by a probe that registers a
  // misc device.
  core_lock core;
  mutex_guard g(&misc_mtx);
  list_for_each_entry(c, &misc_list, list) {
    if (c->minor == misc->minor) return -EBUSY;
  }
  if (dynamic) {
    int i = DYNAMIC_MINORS;
    // Searches downwards, so the first dynamic request gets 63 and the next 62. Fixed minors below
    // 64 set their bits too, which keeps them out of this search.
    while (--i >= 0)
      if ((misc_minors[i >> 3] & (1 << (i & 7))) == 0) break;
    if (i < 0) return -EBUSY;
    misc->minor = i;
  }
  if (misc->minor < DYNAMIC_MINORS) misc_minors[misc->minor >> 3] |= 1 << (misc->minor & 7);
  dev = MKDEV(MISC_MAJOR, misc->minor);

  // The node can appear before the entry is listed; an open arriving in between waits on misc_mtx
  // and then finds it.
  misc->this_device = device_create(misc_class, misc->parent, dev, misc, "%s", misc->name);
  if (IS_ERR(misc->this_device)) {
    int i = misc->minor;
    if (i < DYNAMIC_MINORS) misc_minors[i >> 3] &= ~(1 << (i & 7));
    err = PTR_ERR(misc->this_device);
    misc->this_device = NULL;
    // Restored so that a retry asks for a dynamic minor again.
    if (dynamic) misc->minor = MISC_DYNAMIC_MINOR;
    return err;
  }
  // Added at the head, as Linux does: the newest registration is found first.
  list_add(&misc->list, &misc_list);
  return 0;
}

EXPORT_SYMBOL(misc_deregister);
int misc_deregister(struct miscdevice *misc) {
  int i = misc->minor;
  core_lock core;
  mutex_guard g(&misc_mtx);
  if (!misc_listed(misc)) {
    WARN_ON(1);
    return -EINVAL;
  }
  list_del_init(&misc->list);
  // misc_devnode reads the entry during this call to name the node, so `misc` must still be
  // intact.
  device_destroy(misc_class, MKDEV(MISC_MAJOR, misc->minor));
  misc->this_device = NULL;
  if (i < DYNAMIC_MINORS && i >= 0) misc_minors[i >> 3] &= ~(1 << (i & 7));
  return 0;
}
