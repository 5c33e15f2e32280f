#pragma once
// The simulated CPUs' internal interface (kernel/cpu.cpp): the state a host
// thread carries, entering and leaving atomic context, interrupt delivery and
// the tasks in the CPUs' slots. Used by the irq flags (irqflags.cpp), the
// spinlocks (spinlock.cpp), the big kernel lock (smp_lock.cpp) and the
// scheduler. Not for modules.
#include <stddef.h>
#include <stdint.h>

#include "kernel/sched.h"
#include "kernel/softirq.h"
#include "linux/sched.h"

// What a host thread carries: its nesting counts and the CPU it holds. Its
// address names the thread in a CPU's word (the low bits are the word's flags).
struct alignas(16) cpu_thread {
  int cpu = -1;       // the CPU held while in atomic context
  int last_cpu = 0;   // the CPU it last held
  int bound = -1;     // kthread_bind
  int token = 0;      // identifies the thread as a lock owner
  bool irqs_off = false;
  int preempt = 0;
  int hardirq = 0;    // with softirq, one aligned pair (cpu_in_irq_ctx)
  int softirq = 0;
  int irq_cpu = 0;    // the CPU whose IACK the current interrupt reads
  bool holder_named = false;  // the kept CPU names this thread's task as its holder
  struct task_struct *task = nullptr;
};
extern constinit thread_local cpu_thread cpu_tls __attribute__((tls_model("initial-exec")));
extern int cpu_next_token;

// In a hard or soft interrupt: both counts read as one word.
inline bool cpu_in_irq_ctx(void) {
  static_assert(offsetof(cpu_thread, softirq) == offsetof(cpu_thread, hardirq) + 4 &&
                offsetof(cpu_thread, hardirq) % 8 == 0);
  uint64_t both;
  __builtin_memcpy(&both, (const char *)&cpu_tls + offsetof(cpu_thread, hardirq), sizeof both);
  return both != 0;
}
inline bool cpu_atomic_ctx(void) { return cpu_tls.preempt || cpu_in_irq_ctx() || cpu_tls.irqs_off; }

// Each CPU's word (kernel/cpu.cpp): the thread that last held it (its
// cpu_thread's address), whether it is in atomic context there (ACTIVE),
// whether another thread waits for it (WANTED), and the interrupts signalled
// to it.
enum : uintptr_t {
  CPU_ACTIVE = 1,  // its thread is in atomic context there
  CPU_WANTED = 2,  // a thread waits for it
  PEND_EXT = 4,    // the MPIC's output
  PEND_TICK = 8,   // the decrementer
  PEND_MASK = PEND_EXT | PEND_TICK,
  CPU_FLAGS = 15,
};
struct alignas(64) cpu_word {
  uintptr_t word;  // atomic
};
extern cpu_word cpu_words[NR_CPUS];

// Entering atomic context from preemptible code takes a CPU (or waits for
// one); leaving it lets the CPU go, after the interrupts signalled to it.
void cpu_take(void);
void cpu_leave_slow(void);
void cpu_left(int was);  // softirqs to wake for, or a settle to tell

// The CPU this thread kept, free and unclaimed since, is taken back with one
// compare-and-swap. True when nothing is left to do; false when it was not
// kept, or when it was taken but its holder has to be named again (the
// thread's task changed since): cpu_take does either. A bound thread's
// last CPU is always the one it is bound to.
inline bool cpu_take_kept(void) {
  int n = cpu_tls.last_cpu;
  uintptr_t self = (uintptr_t)&cpu_tls;
  uintptr_t w = __atomic_load_n(&cpu_words[n].word, __ATOMIC_RELAXED);
  if ((w & ~(uintptr_t)PEND_MASK) != self ||
      !__atomic_compare_exchange_n(&cpu_words[n].word, &w, w | CPU_ACTIVE, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
    return false;
  cpu_tls.cpu = n;
  return cpu_tls.holder_named;
}

// The common case first: no free CPU has interrupts waiting, and nobody
// signalled or wants this one; it is kept under this thread's name. Anything
// else (interrupts to take first, a waiter to hand it to) goes the slow way.
inline void cpu_leave(void) {
  int was = cpu_tls.cpu;
  if constexpr (NR_CPUS == 2) {
    uintptr_t w = __atomic_load_n(&cpu_words[was ^ 1].word, __ATOMIC_RELAXED);
    if (!(w & CPU_ACTIVE) && (w & PEND_MASK)) return cpu_leave_slow();
  } else {
    for (int c = 0; c < NR_CPUS; c++) {
      if (c == was) continue;
      uintptr_t w = __atomic_load_n(&cpu_words[c].word, __ATOMIC_RELAXED);
      if (!(w & CPU_ACTIVE) && (w & PEND_MASK)) return cpu_leave_slow();
    }
  }
  uintptr_t self = (uintptr_t)&cpu_tls, w = self | CPU_ACTIVE;
  if (!__atomic_compare_exchange_n(&cpu_words[was].word, &w, self, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
    return cpu_leave_slow();
  cpu_tls.cpu = -1;
  if (__atomic_load_n(&softirq_bits[was], __ATOMIC_SEQ_CST) || __atomic_load_n(&board_watched, __ATOMIC_SEQ_CST))
    cpu_left(was);
}

inline void cpu_enter_atomic(void) {
  if (cpu_tls.cpu < 0 && !cpu_take_kept()) cpu_take();
}
// After cpu_take_kept failed: the CPU taken, or its holder named.
inline void cpu_enter_atomic_slow(void) {
  if (cpu_tls.cpu < 0 || !cpu_tls.holder_named) cpu_take();
}
inline void cpu_leave_atomic(void) {
  if (cpu_tls.cpu >= 0 && !cpu_atomic_ctx()) cpu_leave();
}
// Takes what was signalled to the held CPU if interrupts are on.
void cpu_take_interrupts(void);
inline void cpu_take_if_enabled(void) {
  if (cpu_tls.cpu >= 0 && !cpu_tls.irqs_off && !cpu_tls.hardirq &&
      (__atomic_load_n(&cpu_words[cpu_tls.cpu].word, __ATOMIC_RELAXED) & PEND_MASK))
    cpu_take_interrupts();
}

// The fast paths of the irq flags and the preemption count, for the
// spinlocks and the exported functions (irqflags.cpp).
inline unsigned long cpu_irq_save(void) {
  cpu_enter_atomic();
  unsigned long flags = cpu_tls.irqs_off;
  cpu_tls.irqs_off = true;
  return flags;
}
// Leaving atomic context takes what was signalled first: its check is not
// made twice.
inline void cpu_irq_enable(void) {
  cpu_tls.irqs_off = false;
  if (cpu_tls.cpu >= 0 && !cpu_atomic_ctx())
    cpu_leave();
  else
    cpu_take_if_enabled();
}
inline void cpu_irq_disable(void) {
  cpu_enter_atomic();
  cpu_tls.irqs_off = true;
}
inline void cpu_irq_restore(unsigned long flags) {
  if (!flags) cpu_irq_enable();
  else cpu_irq_disable();
}
inline void cpu_preempt_disable(void) {
  cpu_enter_atomic();
  cpu_tls.preempt++;
}
inline void cpu_preempt_enable(void) {
  cpu_tls.preempt--;
  if (cpu_tls.cpu >= 0 && !cpu_atomic_ctx())
    cpu_leave();
  else
    cpu_take_if_enabled();
}

// Names the thread as a lock owner.
inline int cpu_lock_token(void) {
  if (!cpu_tls.token) cpu_tls.token = __atomic_add_fetch(&cpu_next_token, 1, __ATOMIC_RELAXED);
  return cpu_tls.token;
}

extern "C" {
void cpu_bind_thread(int cpu);
int cpu_bound_cpu(void);  // the CPU the thread is bound to, or -1  // -1: unbound
int cpu_preempt_count(void);
void cpu_set_task(struct task_struct *t);  // the thread's current task
void cpu_task_running(struct task_struct *t, int running);
void cpu_task_switch(struct task_struct *from, struct task_struct *to);  // both at once
void cpu_tick_signal(int cpu);  // a CPU's decrementer expired
void cpu_watchdog_signal(int cpu);
int cpu_idle_take_interrupts(int cpu);  // an idle core answers what was signalled to it
int cpu_held(int cpu);                  // a thread is in atomic context there
void cpu_abandon(void);                 // the thread leaves the board: its counts and CPU go  // a CPU's watchdog raised its critical interrupt
void watchdog_interrupt(int cpu);   // the critical exception's entry (arch/traps.cpp)
int cpus_idle(void);            // no CPU held, no interrupt waiting
void cpu_report(void);          // each CPU's state, to the kernel log (the stuck report)
int cpu_release_for_sleep(void);
void cpu_retake_after_sleep(int held);
void irq_enter(void);
void irq_exit(void);
void cpu_external_interrupt(void *ctx, int cpu);  // the MPIC's output to the cores
unsigned int do_IRQ(void);  // the interrupt it took, or NO_IRQ
void early_irq_init(void);
void softirq_enter(void);
void softirq_exit(void);
int sim_irq_cpu(void);  // the CPU whose interrupt is being taken
void bkl_release_for_sleep(struct task_struct *t, int *depth);
void bkl_reacquire_after_sleep(struct task_struct *t, int depth);
}
