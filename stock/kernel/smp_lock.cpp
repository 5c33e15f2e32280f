// The big kernel lock: a task's lock, recursive, let go while the task
// sleeps in schedule() and taken back as it wakes.
#include "kernel/cpu.h"
#include "kernel/host/host.h"
#include "linux/export.h"
#include "linux/sched.h"
#include "linux/smp_lock.h"

extern "C" {

// A host lock: its holder may sleep (it lets it go in schedule()).
static struct host_mutex bkl = HOST_MUTEX_INIT;

EXPORT_SYMBOL(lock_kernel);
void lock_kernel(void) {
  struct task_struct *t = current;
  if (t->lock_depth >= 0) {
    t->lock_depth++;
    return;
  }
  host_mutex_lock(&bkl);
  t->lock_depth = 0;
}

EXPORT_SYMBOL(unlock_kernel);
void unlock_kernel(void) {
  struct task_struct *t = current;
  BUG_ON(t->lock_depth < 0);
  if (--t->lock_depth < 0) host_mutex_unlock(&bkl);
}

EXPORT_SYMBOL(kernel_locked);
int kernel_locked(void) { return current->lock_depth >= 0; }

// A task that sleeps lets the big kernel lock go and takes it back on waking.
void bkl_release_for_sleep(struct task_struct *t, int *depth) {
  *depth = t->lock_depth;
  if (t->lock_depth >= 0) {
    t->lock_depth = -1;
    host_mutex_unlock(&bkl);
  }
}

void bkl_reacquire_after_sleep(struct task_struct *t, int depth) {
  if (depth >= 0) {
    host_mutex_lock(&bkl);
    t->lock_depth = depth;
  }
}

}  // extern "C"
