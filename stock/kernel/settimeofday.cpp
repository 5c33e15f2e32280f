// settimeofday(2): the board's struct timeval is two big-endian 32-bit words
// (seconds, microseconds), struct timezone two more (minutes west, DST kind).
#include "asm/byteorder.h"
#include "asm/uaccess.h"
#include "linux/capability.h"
#include "linux/export.h"
#include "linux/kernel.h"
#include "linux/time.h"
#include "linux/syscalls.h"
#include "sim/sim.h"

extern "C" {

struct timezone sys_tz;

long sys_settimeofday(const void __user *tv, const void __user *tz) {
  __be32 utv[2], utz[2];
  if (tv && copy_from_user(utv, tv, sizeof utv)) return -EFAULT;
  if (tz && copy_from_user(utz, tz, sizeof utz)) return -EFAULT;
  if (!capable(CAP_SYS_TIME)) return -EPERM;
  if (tz) {
    sys_tz.tz_minuteswest = (s32)be32_to_cpup(&utz[0]);
    sys_tz.tz_dsttime = (s32)be32_to_cpup(&utz[1]);
  }
  if (!tv) return 0;
  s32 sec = (s32)be32_to_cpup(&utv[0]), usec = (s32)be32_to_cpup(&utv[1]);
  if (usec < 0 || usec >= (s32)USEC_PER_SEC) return -EINVAL;
  struct timespec ts = {.tv_sec = sec, .tv_nsec = usec * (long)NSEC_PER_USEC};
  return do_settimeofday(&ts);
}

}  // extern "C"
