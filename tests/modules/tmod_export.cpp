// A test module: exports a function, has a parameter, counts its loads, and
// offers a misc device whose read gives the board-information copy and whose
// ioctls copy a record in and out.
#include "linux/fs.h"
#include "linux/miscdevice.h"
#include "linux/module.h"
#include "linux/uaccess.h"
#include "tmod.h"
#include "tova/board.h"

static int start;
module_param(start, int, 0644);
static int loads;
static struct tmod_rec saved;

EXPORT_SYMBOL_GPL(tmod_value);
extern "C" int tmod_value(void) { return start + 100; }

static ssize_t tmod_read(struct file *file, char __user *buf, size_t count, loff_t *ppos) {
  return simple_read_from_buffer(buf, count, ppos, __res, BD_INFO_SIZE);
}

static long tmod_ioctl(struct file *file, unsigned int cmd, unsigned long arg) {
  struct tmod_rec tmp;
  switch (cmd) {
    case TMOD_SET:
      if (copy_from_user(&tmp, (void __user *)arg, sizeof tmp)) return -EFAULT;
      saved = tmp;
      return 0;
    case TMOD_GET:
      if (copy_to_user((void __user *)arg, &saved, sizeof saved)) return -EFAULT;
      return 0;
  }
  return -ENOTTY;
}

static const struct file_operations tmod_fops = {
    .owner = THIS_MODULE, .read = tmod_read, .unlocked_ioctl = tmod_ioctl,
};
static struct miscdevice tmod_misc = {MISC_DYNAMIC_MINOR, "tmod", &tmod_fops};

static int __init tmod_init(void) {
  loads++;
  printk(KERN_INFO "tmod_export: load %d start=%d\n", loads, start);
  return misc_register(&tmod_misc);
}

static void __exit tmod_exit(void) { misc_deregister(&tmod_misc); }

module_init(tmod_init);
module_exit(tmod_exit);
MODULE_LICENSE("GPL");
