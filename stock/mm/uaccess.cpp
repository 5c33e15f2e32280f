// Copies between the kernel and the current task's user space. A user address
// that is not mapped, or not writable for a copy out, ends the copy: the
// routines report the bytes left, as the kernel's do, and a copy in pads what
// it could not read with zeros.
#include "asm/uaccess.h"

#include "internal.h"
#include "mm/mm.h"
#include "linux/export.h"
#include "linux/kernel.h"
#include "linux/sched.h"
#include "sim/sim.h"

static struct mm_struct *current_mm(void) {
  struct task_struct *tsk = get_current();
  return tsk ? tsk->mm : NULL;
}

EXPORT_SYMBOL(get_fs);
mm_segment_t get_fs(void) {
  struct task_struct *tsk = get_current();
  return (mm_segment_t){tsk ? tsk->thread.addr_limit : 0};
}

EXPORT_SYMBOL(set_fs);
void set_fs(mm_segment_t fs) {
  struct task_struct *tsk = get_current();
  if (tsk) tsk->thread.addr_limit = fs.seg;
}

// The task's address limit is raised: the pointer is a kernel buffer.
static inline bool kernel_ds(void) {
  struct task_struct *tsk = get_current();
  return tsk && tsk->thread.addr_limit == KERNEL_DS.seg;
}

static int range_ok(unsigned long addr, unsigned long size) {
  return addr <= TASK_SIZE - 1 && (size == 0 || size - 1 <= TASK_SIZE - 1 - addr);
}

EXPORT_SYMBOL(access_ok);
int access_ok(int type, const void __user *addr, unsigned long size) {
  return kernel_ds() || range_ok((unsigned long)addr, size);
}

EXPORT_SYMBOL(copy_to_user);
unsigned long copy_to_user(void __user *to, const void *from, unsigned long n) {
  if (!n) return 0;
  if (kernel_ds()) {
    memcpy((void *)to, from, n);
    return 0;
  }
  if (sim_fault_should_fail(SIM_FAULT_UCOPY)) return n;
  struct mm_struct *mm = current_mm();
  if (!mm || !range_ok((unsigned long)to, n)) return n;
  return n - mm_copy(mm, (unsigned long)to, (void *)from, n, 1, 0);
}

EXPORT_SYMBOL(copy_from_user);
unsigned long copy_from_user(void *to, const void __user *from, unsigned long n) {
  if (!n) return 0;
  if (kernel_ds()) {
    memcpy(to, (const void *)from, n);
    return 0;
  }
  size_t done = 0;
  struct mm_struct *mm = current_mm();
  if (!sim_fault_should_fail(SIM_FAULT_UCOPY) && mm && range_ok((unsigned long)from, n))
    done = mm_copy(mm, (unsigned long)from, to, n, 0, 0);
  if (done < n) memset((char *)to + done, 0, n - done);
  return n - done;
}

EXPORT_SYMBOL(clear_user);
unsigned long clear_user(void __user *to, unsigned long n) {
  static const char zeros[256] = {};
  if (kernel_ds()) {
    memset((void *)to, 0, n);
    return 0;
  }
  struct mm_struct *mm = current_mm();
  if (!n) return 0;
  if (!mm || !range_ok((unsigned long)to, n)) return n;
  unsigned long done = 0;
  while (done < n) {
    size_t chunk = min(n - done, (unsigned long)sizeof(zeros));
    size_t c = mm_copy(mm, (unsigned long)to + done, (void *)zeros, chunk, 1, 0);
    done += c;
    if (c < chunk) break;
  }
  return n - done;
}

// Reads the user string at addr in pieces that stay inside a page, copying
// them to dst when one is given: its length without the NUL, n when there is
// no NUL within n bytes, -EFAULT when a piece faults first.
static long user_string(struct mm_struct *mm, unsigned long addr, char *dst, long n) {
  long done = 0;
  char piece[64];
  while (done < n) {
    unsigned long a = addr + done;
    size_t chunk = min((size_t)(n - done), sizeof(piece));
    chunk = min(chunk, (size_t)(PAGE_SIZE - (a & ~PAGE_MASK)));
    if (a >= TASK_SIZE || mm_copy(mm, a, piece, chunk, 0, 0) != chunk) return -EFAULT;
    const char *nul = (const char *)memchr(piece, 0, chunk);
    size_t take = nul ? (size_t)(nul - piece) + 1 : chunk;
    if (dst) memcpy(dst + done, piece, take);
    if (nul) return done + (long)(take - 1);
    done += (long)chunk;
  }
  return n;
}

// Reads a user string in pieces that never cross a page, stopping at the NUL.
// Returns the length (without the NUL), count when no NUL came first, or -EFAULT.
EXPORT_SYMBOL(strncpy_from_user);
long strncpy_from_user(char *dst, const char __user *src, long count) {
  if (kernel_ds()) {
    if (count <= 0) return 0;
    long len = (long)strnlen((const char *)src, (size_t)count);
    memcpy(dst, (const char *)src, len < count ? len + 1 : count);
    return len;
  }
  if (sim_fault_should_fail(SIM_FAULT_UCOPY)) return -EFAULT;
  if (count <= 0) return 0;
  struct mm_struct *mm = current_mm();
  unsigned long addr = (unsigned long)src;
  if (!mm || addr >= TASK_SIZE) return -EFAULT;
  return user_string(mm, addr, dst, count);
}

// The length of a user string including its NUL; 0 on a fault; more than n
// when there is no NUL within n bytes.
long strnlen_user(const char __user *s, long n) {
  struct mm_struct *mm = current_mm();
  unsigned long addr = (unsigned long)s;
  if (!mm || addr >= TASK_SIZE || n <= 0) return 0;
  long len = user_string(mm, addr, NULL, n);
  return len < 0 ? 0 : len + 1;
}

SIM_API int sim_user_access(struct task_struct *t, unsigned long uaddr, void *buf, size_t len, int write) {
  if (!t || !t->mm) return -EFAULT;
  return mm_access(t->mm, uaddr, buf, len, write, 0);
}
