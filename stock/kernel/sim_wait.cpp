// The simulation's wait for a process by its pid: the runner and the tools
// know their children by pid only, as a program does.
#include "kernel/process.h"
#include "linux/errno.h"
#include "linux/sched.h"
#include "sim/sim.h"

int sim_wait_pid_asleep(pid_t pid) {
  // The reference keeps the task while its thread is waited for, even when the
  // process ends and is reaped meanwhile.
  struct task_struct *t = find_task_get(pid);
  if (!t) return -ESRCH;
  sim_wait_asleep(t);
  put_task_struct(t);
  return 0;
}
