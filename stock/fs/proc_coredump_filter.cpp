// /proc/<pid>/coredump_filter: which kinds of mapping the process's core file
// holds, the bits of its mm from MMF_DUMP_FILTER_SHIFT on, read as "%08lx" and
// set by a number (decimal, octal or hexadecimal as written). Kept over fork
// and exec.
#include "fs/proc_internal.h"
#include "linux/kernel.h"
#include "linux/mm.h"
#include "linux/sched.h"
#include "linux/uaccess.h"
#include "mm/mm.h"

namespace {

#define PROC_NUMBUF 13

ssize_t proc_coredump_filter_read(struct file *file, char __user *buf, size_t count, loff_t *ppos) {
  struct task_struct *task = get_proc_task(proc_pid_of_inode(file->f_inode));
  if (!task) return -ESRCH;
  struct mm_struct *mm = get_task_mm(task);
  put_task_struct(task);
  if (!mm) return 0;
  char buffer[PROC_NUMBUF];
  int len = snprintf(buffer, sizeof buffer, "%08lx\n",
                     (READ_ONCE(mm->flags) & MMF_DUMP_FILTER_MASK) >> MMF_DUMP_FILTER_SHIFT);
  mmput(mm);
  return simple_read_from_buffer(buf, count, ppos, buffer, (size_t)len);
}

ssize_t proc_coredump_filter_write(struct file *file, const char __user *buf, size_t count, loff_t *ppos) {
  (void)ppos;
  char buffer[PROC_NUMBUF] = {};
  if (count > sizeof buffer - 1) count = sizeof buffer - 1;
  if (copy_from_user(buffer, buf, count)) return -EFAULT;
  char *end;
  unsigned int val = (unsigned int)simple_strtoul(buffer, &end, 0);
  if (*end == '\n') end++;
  if (end == buffer) return -EINVAL;
  struct task_struct *task = get_proc_task(proc_pid_of_inode(file->f_inode));
  if (!task) return -ESRCH;
  struct mm_struct *mm = get_task_mm(task);
  put_task_struct(task);
  if (!mm) return end - buffer;
  unsigned long bits = ((unsigned long)val << MMF_DUMP_FILTER_SHIFT) & MMF_DUMP_FILTER_MASK;
  unsigned long old = READ_ONCE(mm->flags), next;
  do {
    next = (old & ~MMF_DUMP_FILTER_MASK) | bits;
  } while (!__atomic_compare_exchange_n(&mm->flags, &old, next, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
  mmput(mm);
  return end - buffer;
}

}  // namespace

const struct file_operations proc_coredump_filter_operations = {
    .read = proc_coredump_filter_read,
    .write = proc_coredump_filter_write,
};
