// A task's end from inside the kernel (an oops, a fatal machine check): its
// files and address space go, it keeps its exit code for its parent.
#include "kernel/internal.h"
#include "linux/export.h"
#include "linux/kernel.h"
#include "linux/sched.h"

extern "C" {

void task_exit_resources(struct task_struct *t, int code) {
  t->flags |= PF_EXITING;
  if (t->files) {
    files_close_all(t->files);
    files_free(t->files);
    t->files = NULL;
  }
  if (t->mm) {
    mmput(t->mm);
    t->mm = NULL;
  }
  t->exit_code = code;
  t->state = TASK_DEAD;
}

EXPORT_SYMBOL(do_exit);
void do_exit(long code) {
  struct task_struct *t = current;
  if (t == &init_task || t->pid == 1) panic("Attempted to kill init!");
  task_exit_resources(t, (int)code);
  sim_exception_unwind();
}

}  // extern "C"
