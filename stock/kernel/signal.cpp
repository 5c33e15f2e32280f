// Signals: a pending mask per task; sending one wakes an interruptible sleep
// (SIGKILL wakes any sleep).
#include "kernel/sched_internal.h"
#include "linux/export.h"
#include "linux/sched.h"
#include "linux/signal.h"
#include "sim/sim.h"

extern "C" {

EXPORT_SYMBOL(signal_pending);
int signal_pending(struct task_struct *p) {
  return (__atomic_load_n(&p->pending_signals, __ATOMIC_SEQ_CST) & ~p->blocked) != 0 ||
         (__atomic_load_n(&p->pending_signals, __ATOMIC_SEQ_CST) & (1UL << (9 - 1)));
}

EXPORT_SYMBOL(fatal_signal_pending);
int fatal_signal_pending(struct task_struct *p) {
  return (__atomic_load_n(&p->pending_signals, __ATOMIC_SEQ_CST) & (1UL << (9 - 1))) != 0;
}

EXPORT_SYMBOL(flush_signals);
void flush_signals(struct task_struct *t) { __atomic_store_n(&t->pending_signals, 0, __ATOMIC_SEQ_CST); }

EXPORT_SYMBOL(send_sig);
int send_sig(int sig, struct task_struct *p, int priv) {
  if (sig <= 0 || sig > 64) return -EINVAL;
  __atomic_fetch_or(&p->pending_signals, 1UL << (sig - 1), __ATOMIC_SEQ_CST);
  std::lock_guard<std::mutex> g(p->host->m);
  if (__atomic_load_n(&p->state, __ATOMIC_SEQ_CST) == TASK_INTERRUPTIBLE || sig == 9) {
    __atomic_store_n(&p->state, TASK_RUNNING, __ATOMIC_SEQ_CST);
    sched_mark_woken(p);
  }
  p->host->cv.notify_all();
  return 0;
}

// A fault's signal: it cannot be blocked, and the task keeps its information.
EXPORT_SYMBOL(force_sig_info);
int force_sig_info(int sig, struct siginfo *info, struct task_struct *t) {
  if (sig <= 0 || sig > 64) return -EINVAL;
  __atomic_fetch_and(&t->blocked, ~(1UL << (sig - 1)), __ATOMIC_SEQ_CST);
  t->last_fault_signo = info ? info->si_signo : sig;
  t->last_fault_code = info ? info->si_code : 0;
  t->last_fault_addr = info ? info->si_addr : 0;
  return send_sig(sig, t, 1);
}

int sim_signal(struct task_struct *t, int sig) { return send_sig(sig, t, 1); }

}  // extern "C"
