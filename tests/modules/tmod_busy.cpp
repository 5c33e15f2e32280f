// A test module whose ioctl keeps the CPU busy in the kernel: TMOD_BUSY_SPIN
// busy-waits for `arg` milliseconds (mdelay), as a driver polling hardware does.
#include "linux/delay.h"
#include "linux/fs.h"
#include "linux/miscdevice.h"
#include "linux/module.h"
#include "tmod.h"


static long tmod_busy_ioctl(struct file *file, unsigned int cmd, unsigned long arg) {
  if (cmd != TMOD_BUSY_SPIN) return -ENOTTY;
  if (arg > 10000) return -EINVAL;
  mdelay(arg);
  return 0;
}

static const struct file_operations tmod_busy_fops = {
    .owner = THIS_MODULE,
    .unlocked_ioctl = tmod_busy_ioctl,
};

static struct miscdevice tmod_busy_dev = {
    .minor = MISC_DYNAMIC_MINOR,
    .name = "tmod_busy",
    .fops = &tmod_busy_fops,
};

static int __init tmod_busy_init(void) { return misc_register(&tmod_busy_dev); }
static void __exit tmod_busy_exit(void) { misc_deregister(&tmod_busy_dev); }
module_init(tmod_busy_init);
module_exit(tmod_busy_exit);
MODULE_LICENSE("GPL");
