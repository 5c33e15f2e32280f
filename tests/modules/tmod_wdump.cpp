// A test module that stands in for the outside core dumper: it fills qel_mchk
// at load and counts the calls, with the flags, the CPU and the registers
// each brought; /dev/tmod_wdump's ioctl gives them to the test.
#include "asm/ptrace.h"
#include "asm/reg.h"
#include "linux/fs.h"
#include "linux/miscdevice.h"
#include "linux/module.h"
#include "linux/smp.h"
#include "linux/uaccess.h"
#include "tmod.h"
#include "tova/mchk.h"

static struct tmod_wdump_rec rec;

static int tmod_wdump_mchk(struct pt_regs *regs, unsigned int flags) {
  rec.calls = rec.calls + 1;
  rec.flags = flags;
  rec.cpu = (u32)smp_processor_id();
  rec.trap = regs ? (u32)regs->trap : 0;
  return 0;
}

static long tmod_wdump_ioctl(struct file *file, unsigned int cmd, unsigned long arg) {
  if (cmd != TMOD_WDUMP_GET) return -ENOTTY;
  return copy_to_user((void __user *)arg, &rec, sizeof rec) ? -EFAULT : 0;
}

static const struct file_operations tmod_wdump_fops = {
    .owner = THIS_MODULE,
    .unlocked_ioctl = tmod_wdump_ioctl,
};

static struct miscdevice tmod_wdump_dev = {
    .minor = MISC_DYNAMIC_MINOR,
    .name = "tmod_wdump",
    .fops = &tmod_wdump_fops,
};

static int __init tmod_wdump_init(void) {
  int err = misc_register(&tmod_wdump_dev);
  if (!err) qel_mchk = tmod_wdump_mchk;
  return err;
}
static void __exit tmod_wdump_exit(void) {
  qel_mchk = NULL;
  misc_deregister(&tmod_wdump_dev);
}
module_init(tmod_wdump_init);
module_exit(tmod_wdump_exit);
MODULE_LICENSE("GPL");
