// Fault notification. A process that asked for it (prctl PR_SET_FAULT_NOTIFY,
// or a root writer of /proc/<pid>/fault_notify) hears at once, by SIGUSR1,
// that one of its children is dying of a fatal signal: the dying task sends it
// on its way to the group exit and yields once, so that the parent runs
// before the child's core is written. The flag is one byte of the task,
// inherited across fork and clone.
#include <cctype>

#include "fs/proc_internal.h"
#include "platform/fault_notify.h"
#include "kernel/process.h"
#include "linux/capability.h"
#include "linux/compiler.h"
#include "linux/errno.h"
#include "linux/kernel.h"
#include "linux/sched.h"
#include "linux/signal.h"
#include "linux/uaccess.h"
#include "proc_number.h"

#define FAULT_NOTIFY_TEXT 12  // the most of a write that is looked at

long prctl_set_fault_notify(void) {
  if (!capable(CAP_SYS_ADMIN)) return -EPERM;
  WRITE_ONCE(current->fault_notify_flag, 1);
  return 0;
}

void fault_notify_parent(int signr) {
  struct task_struct *tsk = current;
  if (signr == SIGTERM) return;
  int group_exit_code;
  bool group_exit, exec;
  {
    siglock_guard g(tsk);
    group_exit_code = tsk->signal->group_exit_code;
    group_exit = (tsk->signal->flags & SIGNAL_GROUP_EXIT) != 0;
    // Another thread of the group is in exec and ends this one: the
    // process lives on in the new program.
    exec = tsk->signal->group_exit_task && tsk->signal->group_exit_task != tsk;
  }
  if (group_exit_code == SIGTERM) return;
  if (signr == SIGKILL && exec && !group_exit) return;
  // The remaining threads of a group that is ending after a dump or an exit
  // call (its exit code says so: above 64, or 0 for exit_group(0), which no
  // signal leaves) have nothing new to tell.
  if (signr == SIGKILL && group_exit && (group_exit_code == 0 || (unsigned)group_exit_code > 64)) return;
  // The parent may be exiting: it is read under the task tree's lock and
  // held until it has been signalled.
  struct task_struct *parent;
  {
    tasklist_read_guard g;
    parent = tsk->real_parent;
    if (!parent || !READ_ONCE(parent->fault_notify_flag)) return;
    get_task_struct(parent);
  }
  send_sig(SIGUSR1, parent, 0);
  put_task_struct(parent);
  yield();
}

// ---- /proc/<pid>/fault_notify ----

static ssize_t fault_notify_read(struct file *file, char __user *buf, size_t count, loff_t *ppos) {
  struct task_struct *task = get_proc_task(proc_pid_of_inode(file->f_inode));
  if (!task) return -ESRCH;
  char buffer[13];
  int len = snprintf(buffer, sizeof buffer, "%u\n", (unsigned)READ_ONCE(task->fault_notify_flag));
  put_task_struct(task);
  return simple_read_from_buffer(buf, count, ppos, buffer, (size_t)len);
}

static ssize_t fault_notify_write(struct file *file, const char __user *buf, size_t count, loff_t *ppos) {
  (void)ppos;
  if (!capable(CAP_SYS_ADMIN)) return -EPERM;
  char buffer[FAULT_NOTIFY_TEXT + 1] = {};
  if (count > FAULT_NOTIFY_TEXT) count = FAULT_NOTIFY_TEXT;
  if (copy_from_user(buffer, buf, count)) return -EFAULT;
  // Parsed first: a write without a number leaves the flag as it was.
  long value;
  size_t used = proc_parse_number(buffer, &value);
  if (!used) return -EIO;
  struct task_struct *task = get_proc_task(proc_pid_of_inode(file->f_inode));
  if (!task) return -ESRCH;
  WRITE_ONCE(task->fault_notify_flag, (u8)value);
  put_task_struct(task);
  return (ssize_t)used;
}

const struct file_operations proc_fault_notify_operations = {
    .read = fault_notify_read,
    .write = fault_notify_write,
};
