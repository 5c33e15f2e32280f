// The syspage's entries under /proc/sys/vm and their binary sysctl
// strategies: the page's user address, and the time zone, log level and
// chassis type that user space sets and every process reads in the page.
#include "asm/byteorder.h"
#include "asm/uaccess.h"
#include "linux/kernel.h"
#include "linux/string.h"
#include "linux/sysctl.h"
#include "platform/syspage.h"

int syspage_log_level;
int syspage_chassis_type;
u64 syspage_uaddr;
char syspage_tz_string[SYSPAGE_TZ_LEN];

namespace {

// The 8 bytes of syspage_uaddr as the board holds them.
const u8 syspage_uaddr_bytes[8] = {0x00, 0x00, 0x00, 0x00, 0xbf, 0xff, 0xe0, 0x00};

// After a write of the int through handler: its low byte to the page.
int proc_syspage_byte(struct ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos,
                      unsigned int off) {
  if (!syspage_kaddr) return -EFAULT;
  int ret = proc_dointvec(table, write, buffer, lenp, ppos);
  if (write) *syspage_byte(off) = (u8) * (int *)table->data;
  return ret;
}

// A binary write of the int: exactly 4 bytes; its low byte to the page. A
// read gives the int (as much of it as the caller has room for) and its
// length, as the generic copy does.
int sysctl_syspage_byte(struct ctl_table *table, void __user *oldval, size_t __user *oldlenp, void __user *newval,
                        size_t newlen, unsigned int off) {
  if (!syspage_kaddr) return -EFAULT;
  if (oldval && oldlenp) {
    size_t len;
    if (sysctl_get_len(&len, oldlenp)) return -EFAULT;
    if (len) {
      if (len > sizeof(int)) len = sizeof(int);
      compat_int_t v = *(int *)table->data;
      if (copy_to_user(oldval, &v, len)) return -EFAULT;
      if (sysctl_put_len(len, oldlenp)) return -EFAULT;
    }
  }
  if (!newval || !newlen) return 1;
  if (newlen != sizeof(int)) return -EINVAL;
  int v;
  if (get_user(v, (const int __user *)newval)) return -EFAULT;
  *(int *)table->data = v;
  *syspage_byte(off) = (u8)v;
  return 1;
}

}  // namespace

// Reads as the integer-vector handler shows the 8 bytes: two ints, high
// word first.
int proc_dointvec_syspage_uaddr(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
                                loff_t *ppos) {
  syspage_uaddr = SYSPAGE_UADDR;
  int words[2] = {(int)(u32)(syspage_uaddr >> 32), (int)(u32)syspage_uaddr};
  struct ctl_table t = *table;
  t.data = words;
  t.maxlen = sizeof words;
  return proc_dointvec(&t, write, buffer, lenp, ppos);
}

int sysctl_syspage_uaddr(struct ctl_table *table, void __user *oldval, size_t __user *oldlenp, void __user *newval,
                         size_t newlen) {
  (void)table, (void)newval, (void)newlen;
  if (!oldval || !oldlenp) return -EINVAL;
  size_t len;
  if (sysctl_get_len(&len, oldlenp)) return -EFAULT;
  if (len != sizeof syspage_uaddr_bytes) return -EINVAL;
  if (copy_to_user(oldval, syspage_uaddr_bytes, sizeof syspage_uaddr_bytes)) return -EFAULT;
  if (sysctl_put_len(len, oldlenp)) return -EFAULT;
  return 1;
}

// After a write, the whole buffer goes to the page, whatever the string
// handler made of it.
int proc_dostring_tz(struct ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos) {
  if (!syspage_kaddr) return -EFAULT;
  int ret = proc_dostring(table, write, buffer, lenp, ppos);
  if (write) memcpy(syspage_byte(SYSPAGE_OFF_TZ), syspage_tz_string, SYSPAGE_TZ_LEN);
  return ret;
}

int sysctl_string_tz(struct ctl_table *table, void __user *oldval, size_t __user *oldlenp, void __user *newval,
                     size_t newlen) {
  if (!syspage_kaddr) return -EFAULT;
  int ret = sysctl_string(table, oldval, oldlenp, newval, newlen);
  if (newval && newlen) memcpy(syspage_byte(SYSPAGE_OFF_TZ), syspage_tz_string, SYSPAGE_TZ_LEN);
  return ret;
}

int proc_log_level(struct ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos) {
  return proc_syspage_byte(table, write, buffer, lenp, ppos, SYSPAGE_OFF_LOG_LEVEL);
}

int proc_chassis_type(struct ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos) {
  return proc_syspage_byte(table, write, buffer, lenp, ppos, SYSPAGE_OFF_CHASSIS_TYPE);
}

int sysctl_log_level(struct ctl_table *table, void __user *oldval, size_t __user *oldlenp, void __user *newval,
                     size_t newlen) {
  return sysctl_syspage_byte(table, oldval, oldlenp, newval, newlen, SYSPAGE_OFF_LOG_LEVEL);
}

int sysctl_chassis_type(struct ctl_table *table, void __user *oldval, size_t __user *oldlenp, void __user *newval,
                        size_t newlen) {
  return sysctl_syspage_byte(table, oldval, oldlenp, newval, newlen, SYSPAGE_OFF_CHASSIS_TYPE);
}
