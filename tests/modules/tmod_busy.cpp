// A test module whose calls keep a task in the kernel. /dev/tmod_busy's ioctl
// TMOD_BUSY_SPIN busy-waits for `arg` milliseconds (mdelay), as a driver
// polling hardware does. A read of /proc/tmod_busy_wait sleeps until
// "release" is written to /proc/tmod_busy_ctl; writing "remove" there removes
// /proc/tmod_busy_wait, waiting for the reads in progress in it.
#include "asm/uaccess.h"
#include "linux/delay.h"
#include "linux/fs.h"
#include "linux/miscdevice.h"
#include "linux/module.h"
#include "linux/proc_fs.h"
#include "linux/wait.h"
#include "tmod.h"


static long tmod_busy_ioctl(struct file *file, unsigned int cmd, unsigned long arg) {
  if (cmd != TMOD_BUSY_SPIN) return -ENOTTY;
  // Caps the spin at ten seconds, since mdelay holds the CPU for the whole time.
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

static DECLARE_WAIT_QUEUE_HEAD(tmod_busy_wq);
// Set once by "release" and never cleared, so later reads return without sleeping until the module
// is loaded again.
static int tmod_busy_released;
static int tmod_busy_wait_present;

static ssize_t tmod_busy_wait_read(struct file *file, char __user *buf, size_t count, loff_t *ppos) {
  static const char msg[] = "released\n";
  // A nonzero offset means the message was already delivered. This is tested before the wait, so
  // the read that looks for end of file does not sleep.
  if (*ppos) return 0;
  // The wait is uninterruptible: a signal does not end it. The acquire load pairs with the release
  // store in tmod_busy_ctl_write.
  wait_event(tmod_busy_wq, __atomic_load_n(&tmod_busy_released, __ATOMIC_ACQUIRE));
  // At most 9 bytes, the text without its terminating NUL.
  if (count > sizeof(msg) - 1) count = sizeof(msg) - 1;
  if (copy_to_user(buf, msg, count)) return -EFAULT;
  *ppos += count;
  return count;
}

static const struct file_operations tmod_busy_wait_fops = {
    .read = tmod_busy_wait_read,
};

static void tmod_busy_remove_wait(void) {
  // The "remove" command, a failed init and module exit can all come here. Only the caller that
  // swaps 1 for 0 removes the entry, so it is removed once.
  if (__atomic_exchange_n(&tmod_busy_wait_present, 0, __ATOMIC_ACQ_REL)) remove_proc_entry("tmod_busy_wait", NULL);
}

static ssize_t tmod_busy_ctl_write(struct file *file, const char __user *buf, size_t count, loff_t *ppos) {
  char cmd[16] = {0};
  // At most 15 bytes are taken, which leaves the last byte of the zeroed buffer as the terminator.
  if (count == 0 || count >= sizeof(cmd)) return -EINVAL;
  if (copy_from_user(cmd, buf, count)) return -EFAULT;
  // "release\n" arrives as 8 bytes; the newline at index 7 becomes the terminator, so the command
  // matches with or without it.
  if (cmd[count - 1] == '\n') cmd[count - 1] = 0;
  if (!strcmp(cmd, "release")) {
    // The flag is set before the wake-up, because a woken reader tests it again and would
    // otherwise go back to sleep.
    __atomic_store_n(&tmod_busy_released, 1, __ATOMIC_RELEASE);
    wake_up(&tmod_busy_wq);
  } else if (!strcmp(cmd, "remove")) {
    tmod_busy_remove_wait();
  } else {
    return -EINVAL;
  }
  return count;
}

static const struct file_operations tmod_busy_ctl_fops = {
    .write = tmod_busy_ctl_write,
};

static int __init tmod_busy_init(void) {
  if (!proc_create("tmod_busy_wait", 0444, NULL, &tmod_busy_wait_fops)) return -ENOMEM;
  // Set as soon as the entry exists, since the error paths below rely on tmod_busy_remove_wait,
  // which does nothing while the flag is 0.
  tmod_busy_wait_present = 1;
  if (!proc_create("tmod_busy_ctl", 0200, NULL, &tmod_busy_ctl_fops)) {
    tmod_busy_remove_wait();
    return -ENOMEM;
  }
  int err = misc_register(&tmod_busy_dev);
  if (err) {
    remove_proc_entry("tmod_busy_ctl", NULL);
    tmod_busy_remove_wait();
  }
  return err;
}

static void __exit tmod_busy_exit(void) {
  // Undoes init in reverse order. The wait entry may already be gone through "remove", which its
  // flag covers.
  misc_deregister(&tmod_busy_dev);
  remove_proc_entry("tmod_busy_ctl", NULL);
  tmod_busy_remove_wait();
}
module_init(tmod_busy_init);
module_exit(tmod_busy_exit);
MODULE_LICENSE("GPL");
