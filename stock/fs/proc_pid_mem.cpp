// The memory entries of a process directory: statm (sizes in pages),
// oom_score (the badness the out-of-memory killer gives it) and oom_adj (the
// adjustment it applies, which the process's owner may raise and only a
// task with CAP_SYS_RESOURCE may lower).
#include <cctype>

#include "fs/proc_internal.h"
#include "kernel/process.h"
#include "linux/capability.h"
#include "linux/jiffies.h"
#include "linux/kernel.h"
#include "linux/mm.h"
#include "linux/oom.h"
#include "linux/uaccess.h"

namespace {

// Pages of the process's mappings that are shared.
unsigned long shared_vm_of(struct mm_struct *mm) {
  int nr;
  struct vm_area_struct *vmas = mm_vmas_get(mm, &nr);
  if (IS_ERR_OR_NULL(vmas)) return 0;
  unsigned long pages = 0;
  for (int i = 0; i < nr; i++)
    if (vmas[i].vm_flags & VM_SHARED) pages += (vmas[i].vm_end - vmas[i].vm_start) >> PAGE_SHIFT;
  mm_vmas_put(vmas, nr);
  return pages;
}

// The adjustment of t's process, or -ESRCH once it has none.
int oom_adj_of(struct task_struct *t, int *adj) {
  siglock_guard g(t);
  if (!t->signal || !t->sighand) return -ESRCH;
  *adj = t->signal->oom_adj;
  return 0;
}

ssize_t oom_adjust_read(struct file *file, char __user *buf, size_t count, loff_t *ppos) {
  struct task_struct *task = get_proc_task(proc_pid_of_inode(file->f_inode));
  if (!task) return -ESRCH;
  int oom_adjust;
  int err = oom_adj_of(task, &oom_adjust);
  put_task_struct(task);
  if (err) return err;
  char buffer[13];  // PROC_NUMBUF
  int len = snprintf(buffer, sizeof(buffer), "%i\n", oom_adjust);
  return simple_read_from_buffer(buf, count, ppos, buffer, (size_t)len);
}

ssize_t oom_adjust_write(struct file *file, const char __user *buf, size_t count, loff_t *ppos) {
  (void)ppos;
  char buffer[13] = {};
  if (count > sizeof(buffer) - 1) count = sizeof(buffer) - 1;
  if (copy_from_user(buffer, buf, count)) return -EFAULT;
  // The number with the blanks around it dropped.
  char *s = buffer;
  while (isspace((unsigned char)*s)) s++;
  for (size_t n = strlen(s); n && isspace((unsigned char)s[n - 1]); n--) s[n - 1] = '\0';
  char *end;
  long oom_adjust = simple_strtol(s, &end, 0);
  if ((oom_adjust < OOM_ADJUST_MIN || oom_adjust > OOM_ADJUST_MAX) && oom_adjust != OOM_DISABLE) return -EINVAL;
  if (*end) return -EINVAL;
  struct task_struct *task = get_proc_task(proc_pid_of_inode(file->f_inode));
  if (!task) return -ESRCH;
  ssize_t ret = (ssize_t)count;
  {
    siglock_guard g(task);
    if (!task->signal || !task->sighand)
      ret = -ESRCH;
    else if (oom_adjust < task->signal->oom_adj && !capable(CAP_SYS_RESOURCE))
      ret = -EACCES;
    else
      task->signal->oom_adj = (int)oom_adjust;
  }
  put_task_struct(task);
  return ret;
}

}  // namespace

// "size resident shared text lib data dt", in pages, as task_statm counts them.
int proc_pid_statm(struct task_struct *t, char *buf, size_t size) {
  unsigned long total = 0, resident = 0, shared = 0, text = 0, data = 0;
  if (struct mm_struct *mm = get_task_mm(t)) {
    shared = get_mm_counter(mm, file_rss);
    text = (PAGE_ALIGN(mm->end_code) - (mm->start_code & PAGE_MASK)) >> PAGE_SHIFT;
    total = READ_ONCE(mm->total_vm);
    data = total - shared_vm_of(mm);
    resident = shared + get_mm_counter(mm, anon_rss);
    mmput(mm);
  }
  int n = snprintf(buf, size, "%lu %lu %lu %lu 0 %lu 0\n", total, resident, shared, text, data);
  return n < (int)size ? n : (int)size;
}

int proc_oom_score(struct task_struct *t, char *buf, size_t size) {
  unsigned long points = 0;
  unsigned long uptime = (jiffies - INITIAL_JIFFIES) / HZ;
  {
    tasklist_read_guard g;
    if (task_exit_state(t) != EXIT_DEAD) points = badness(t->group_leader, uptime);
  }
  int n = snprintf(buf, size, "%lu\n", points);
  return n < (int)size ? n : (int)size;
}

const struct file_operations proc_oom_adjust_operations = {
    .read = oom_adjust_read,
    .write = oom_adjust_write,
};
