// The stack dump: show_stack walks the calling task's own stack (the
// simulated task runs on its thread, so its frames are that thread's), and
// dump_stack marks the dump in progress for the console that serves it.
#include "kernel/host/host.h"
#include "linux/export.h"
#include "linux/kernel.h"
#include "linux/sched.h"

#define STACK_FRAMES_MAX 32

extern "C" {

EXPORT_SYMBOL(dump_stack_in_progress);
int dump_stack_in_progress;

void show_stack(struct task_struct *tsk, unsigned long *stack) {
  (void)stack;
  printk("Call Trace:\n");
  if (tsk && tsk != current) {
    printk("(%s/%d is not running here)\n", tsk->comm, tsk->pid);
    return;
  }
  void *frames[STACK_FRAMES_MAX];
  int n = host_backtrace(frames, STACK_FRAMES_MAX);
  for (int i = 1; i < n; i++) {  // this function's own frame left out
    char name[128];
    if (host_symbol_name(frames[i], name, sizeof name)) snprintf(name, sizeof name, "?");
    printk("[%p] %s\n", frames[i], name);
  }
}

EXPORT_SYMBOL(dump_stack);
void dump_stack(void) {
  dump_stack_in_progress = 1;
  show_stack(current, NULL);
  dump_stack_in_progress = 0;
}

}  // extern "C"
