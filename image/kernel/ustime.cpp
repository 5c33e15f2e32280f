// Per-process CPU-time export: prctl 17 gives the calling thread one of the
// syspage's 127 CPU-time slots, which the tick keeps current
// (update_export_task_ustime) and exit frees; /proc/<pid>/times shows and sets
// a process's tick counts.
#include "fs/proc_internal.h"

#include <ctype.h>

#include "asm/byteorder.h"
#include "linux/capability.h"
#include "linux/fs.h"
#include "linux/kernel.h"
#include "linux/mutex.h"
#include "linux/sched.h"
#include "linux/uaccess.h"
#include "platform/syspage.h"

// The record /proc/<pid>/times takes: two numbers in 12 bytes.
#define TIMES_WRITE_MAX 12

long start_export_task_ustime(void) {
  struct task_struct *me = current;
  int index = me->ustime_index;
  if (index >= 1 && index < SYSPAGE_USTIME_SLOTS) {
    printk(KERN_INFO "Process %d, %s: duplicate task ustime index %d\n", me->pid, me->comm, index);
    return index;
  }
  // Without a page there is no slot to give: as when all are taken.
  if (!syspage_kaddr) {
    printk(KERN_ERR "Process %d, %s: export task ustime failed\n", me->pid, me->comm);
    return -1;
  }
  int ret = mutex_lock_interruptible(&syspage_mutex);
  if (ret) {
    printk(KERN_ERR "Process %d, %s: couldn't lock syspage mutex %s, ret %d\n", me->pid, me->comm,
           "start_export_task_ustime", ret);
    return ret;
  }
  int i;
  for (i = 1; i < SYSPAGE_USTIME_SLOTS; i++)
    if (!be32_to_cpu(syspage_slot(i)->pid)) break;
  if (i == SYSPAGE_USTIME_SLOTS) {
    printk(KERN_ERR "Process %d, %s: export task ustime failed\n", me->pid, me->comm);
    mutex_unlock(&syspage_mutex);
    return -1;
  }
  struct syspage_ustime_slot *slot = syspage_slot(i);
  // The thread's own ticks; the tick adds its exited threads' from then on.
  __atomic_store_n((u32 *)&slot->pid, (u32)cpu_to_be32((u32)me->pid), __ATOMIC_RELAXED);
  __atomic_store_n((u32 *)&slot->utime_ms, (u32)cpu_to_be32((u32)__atomic_load_n(&me->utime, __ATOMIC_RELAXED) * 4),
                   __ATOMIC_RELAXED);
  __atomic_store_n((u32 *)&slot->stime_ms, (u32)cpu_to_be32((u32)__atomic_load_n(&me->stime, __ATOMIC_RELAXED) * 4),
                   __ATOMIC_RELAXED);
  __atomic_store_n(&me->ustime_index, (s16)i, __ATOMIC_RELAXED);
  mutex_unlock(&syspage_mutex);
  return i;
}

// The index goes first, so that no tick writes the slot once it is free.
void stop_export_task_ustime(struct task_struct *tsk) {
  int i = tsk->ustime_index;
  if (i < 1 || i >= SYSPAGE_USTIME_SLOTS) return;
  mutex_lock(&syspage_mutex);
  __atomic_store_n(&tsk->ustime_index, (s16)0, __ATOMIC_SEQ_CST);
  if (syspage_kaddr) {
    struct syspage_ustime_slot *slot = syspage_slot(i);
    __atomic_store_n((u32 *)&slot->utime_ms, 0u, __ATOMIC_RELAXED);
    __atomic_store_n((u32 *)&slot->stime_ms, 0u, __ATOMIC_RELAXED);
    __atomic_store_n((u32 *)&slot->pid, 0u, __ATOMIC_RELAXED);
  }
  mutex_unlock(&syspage_mutex);
}

namespace {

// A number as sscanf's "%lli" takes it: blanks skipped, an optional minus,
// then decimal, or hexadecimal or octal by its prefix. False when no digit starts it.
bool scan_lli(const char **s, long long *v) {
  const char *p = *s;
  while (isspace((unsigned char)*p)) p++;
  bool neg = *p == '-';
  if (!isdigit((unsigned char)p[neg ? 1 : 0])) return false;
  char *end;
  unsigned long long u = simple_strtoull(p + (neg ? 1 : 0), &end, 0);
  *v = (long long)(neg ? 0 - u : u);
  *s = end;
  return true;
}

// The process's own tick counts, "user system". Read from the file
// position, so that a reader reaches the end.
ssize_t times_read(struct file *file, char __user *buf, size_t count, loff_t *ppos) {
  struct task_struct *task = get_proc_task(proc_pid_of_inode(file->f_inode));
  if (!task) return -ESRCH;
  char buffer[50];
  int len = snprintf(buffer, sizeof buffer, "%llu %llu", (unsigned long long)__atomic_load_n(&task->utime, __ATOMIC_RELAXED),
                     (unsigned long long)__atomic_load_n(&task->stime, __ATOMIC_RELAXED));
  put_task_struct(task);
  if (len >= (int)sizeof buffer) len = sizeof buffer - 1;
  return simple_read_from_buffer(buf, count, ppos, buffer, (size_t)len);
}

// "user [system]" sets the process's tick counts; the slot shows them at
// its next tick. A write longer than the record is refused whole rather
// than taken in part.
ssize_t times_write(struct file *file, const char __user *buf, size_t count, loff_t *ppos) {
  (void)ppos;
  if (!capable(CAP_SYS_ADMIN)) return -EPERM;
  if (count > TIMES_WRITE_MAX) return -EINVAL;
  char buffer[TIMES_WRITE_MAX + 1] = {};
  if (copy_from_user(buffer, buf, count)) return -EFAULT;
  const char *s = buffer;
  long long utime, stime;
  if (!scan_lli(&s, &utime)) return -EIO;
  bool have_stime = scan_lli(&s, &stime);
  struct task_struct *task = get_proc_task(proc_pid_of_inode(file->f_inode));
  if (!task) return -ESRCH;
  __atomic_store_n(&task->utime, (u64)utime, __ATOMIC_RELAXED);
  if (have_stime) __atomic_store_n(&task->stime, (u64)stime, __ATOMIC_RELAXED);
  put_task_struct(task);
  return (ssize_t)count;
}

}  // namespace

const struct file_operations proc_pid_times_operations = {
    .read = times_read,
    .write = times_write,
};
