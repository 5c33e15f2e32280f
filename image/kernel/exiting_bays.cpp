// /proc/exiting_bays: the two exiting-bay bits of syspage byte 0x007. The
// process manager writes a number: with bit 0x80 set its low two bits are set
// in the byte, without it they are cleared. Reads give the byte in decimal.
#include <cctype>

#include "platform/exiting_bays.h"
#include "linux/capability.h"
#include "linux/compiler.h"
#include "linux/errno.h"
#include "linux/kernel.h"
#include "linux/mutex.h"
#include "linux/sched.h"
#include "linux/uaccess.h"
#include "platform/syspage.h"
#include "proc_number.h"

#define EXITING_BAYS_SET 0x80
#define EXITING_BAYS_MASK 0x03
#define EXITING_BAYS_TEXT 20  // the most of a write that is looked at

int set_syspage_exiting_bays(long value) {
  int ret = mutex_lock_interruptible(&syspage_exiting_bays_mutex);
  if (ret) {
    printk(KERN_ERR "Process %d, %s: couldn't lock syspage mutex %s, ret %d\n", current->pid, current->comm,
           "set_syspage_exiting_bays", ret);
    return ret;
  }
  // User space reads the byte with plain loads, without the mutex.
  u8 *byte = syspage_byte(SYSPAGE_OFF_EXITING_BAYS);
  u8 bays = READ_ONCE(*byte);
  if (value & EXITING_BAYS_SET)
    bays |= (u8)(value & EXITING_BAYS_MASK);
  else
    bays &= (u8)~(value & EXITING_BAYS_MASK);
  WRITE_ONCE(*byte, bays);
  mutex_unlock(&syspage_exiting_bays_mutex);
  return 0;
}

static ssize_t proc_read_exiting_bays(struct file *file, char __user *buf, size_t count, loff_t *ppos) {
  (void)file;
  if (!syspage_kaddr) return -EFAULT;
  char buffer[21];
  int len = snprintf(buffer, sizeof buffer, "%u\n", (unsigned)READ_ONCE(*syspage_byte(SYSPAGE_OFF_EXITING_BAYS)));
  return simple_read_from_buffer(buf, count, ppos, buffer, (size_t)len);
}

static ssize_t proc_write_exiting_bays(struct file *file, const char __user *buf, size_t count, loff_t *ppos) {
  (void)file;
  (void)ppos;
  if (!capable(CAP_SYS_ADMIN)) return -EPERM;
  if (!syspage_kaddr) return -EFAULT;
  char buffer[EXITING_BAYS_TEXT + 1] = {};
  if (count > EXITING_BAYS_TEXT) count = EXITING_BAYS_TEXT;
  if (copy_from_user(buffer, buf, count)) return -EFAULT;
  long value;
  size_t used = proc_parse_number(buffer, &value);
  if (!used) return -EIO;
  // An update cut short by a signal changed nothing: the writer hears so.
  int ret = set_syspage_exiting_bays(value);
  return ret ? ret : (ssize_t)used;
}

const struct file_operations proc_exiting_bays_operations = {
    .read = proc_read_exiting_bays,
    .write = proc_write_exiting_bays,
};
