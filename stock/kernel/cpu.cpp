// The simulated cores. Every thread that runs kernel code stands for one of the
// two CPUs and carries that CPU's interrupt state: the external-interrupt enable,
// the hard- and soft-interrupt nesting and the atomic (preemption) count. An
// interrupt that arrives while the thread has interrupts disabled is held and
// taken when they are enabled again, as the core's EE bit does.
#include <sched.h>

#include <atomic>
#include <mutex>

#include "asm/machdep.h"
#include "kernel/internal.h"
#include "linux/export.h"
#include "linux/interrupt.h"
#include "linux/irq.h"
#include "linux/sched.h"
#include "linux/smp_lock.h"
#include "linux/spinlock.h"

namespace {

struct cpu_state {
  int cpu = 0;
  int token = 0;           // identifies the thread as a lock owner
  bool irqs_off = false;
  int hardirq = 0;
  int softirq = 0;
  int preempt = 0;
  unsigned ext_pending = 0;  // bit per CPU whose interrupt is held
  int irq_cpu = 0;           // the CPU whose IACK the current interrupt reads
};

thread_local cpu_state tls;
std::atomic<int> next_token{1};

int token() {
  if (!tls.token) tls.token = next_token.fetch_add(1);
  return tls.token;
}

void take_held_interrupts() {
  while (tls.ext_pending && !tls.irqs_off && !tls.hardirq) {
    unsigned p = tls.ext_pending;
    tls.ext_pending = 0;
    for (int cpu = 0; cpu < NR_CPUS; cpu++)
      if (p & (1u << cpu)) {
        tls.irq_cpu = cpu;
        do_IRQ();
      }
  }
}

}  // namespace

extern "C" {

void cpu_bind_thread(int cpu) { tls.cpu = cpu; }
EXPORT_SYMBOL(smp_processor_id);
int smp_processor_id(void) { return tls.cpu; }
EXPORT_SYMBOL(hard_smp_processor_id);
int hard_smp_processor_id(void) { return tls.cpu; }
EXPORT_SYMBOL(num_online_cpus);
int num_online_cpus(void) { return NR_CPUS; }
int sim_irq_cpu(void) { return tls.irq_cpu; }

EXPORT_SYMBOL(arch_local_irq_save);
unsigned long arch_local_irq_save(void) {
  unsigned long flags = tls.irqs_off;
  tls.irqs_off = true;
  return flags;
}

EXPORT_SYMBOL(arch_local_irq_restore);
void arch_local_irq_restore(unsigned long flags) {
  tls.irqs_off = flags != 0;
  if (!flags) take_held_interrupts();
}

EXPORT_SYMBOL(arch_local_irq_disable);
void arch_local_irq_disable(void) { tls.irqs_off = true; }

EXPORT_SYMBOL(arch_local_irq_enable);
void arch_local_irq_enable(void) {
  tls.irqs_off = false;
  take_held_interrupts();
}

EXPORT_SYMBOL(arch_irqs_disabled);
int arch_irqs_disabled(void) { return tls.irqs_off; }

EXPORT_SYMBOL(in_irq);
int in_irq(void) { return tls.hardirq > 0; }
EXPORT_SYMBOL(in_softirq);
int in_softirq(void) { return tls.softirq > 0; }
EXPORT_SYMBOL(in_interrupt);
int in_interrupt(void) { return tls.hardirq > 0 || tls.softirq > 0; }
EXPORT_SYMBOL(in_atomic);
int in_atomic(void) { return tls.preempt > 0 || tls.hardirq > 0 || tls.softirq > 0 || tls.irqs_off; }
int in_interrupt_ctx(void) { return in_interrupt(); }
int cpu_preempt_count(void) { return tls.preempt; }
void cpu_preempt_inc(void) { tls.preempt++; }
void cpu_preempt_dec(void) { tls.preempt--; }

void irq_enter(void) { tls.hardirq++; }

void irq_exit(void) {
  tls.hardirq--;
  if (!in_interrupt() && softirq_pending()) do_softirq();
}

void softirq_enter(void) { tls.softirq++; }
void softirq_exit(void) { tls.softirq--; }

// The MPIC signals a core. On the raising thread the interrupt is taken at once,
// unless that thread has interrupts disabled or is already in an interrupt.
void cpu_external_interrupt(void *ctx, int cpu) {
  if (tls.irqs_off || tls.hardirq) {
    tls.ext_pending |= 1u << cpu;
    return;
  }
  tls.irq_cpu = cpu;
  do_IRQ();
  take_held_interrupts();
}

void do_IRQ(void) {
  bool was_off = tls.irqs_off;
  tls.irqs_off = true;
  irq_enter();
  int storm = 0;
  for (;;) {
    unsigned int virq = ppc_md.get_irq ? ppc_md.get_irq() : NO_IRQ;
    if (virq == NO_IRQ) break;
    generic_handle_irq(virq);
    if (++storm == 100000) {
      printk(KERN_EMERG "irq %u: nobody cared, interrupt storm\n", virq);
      break;
    }
  }
  tls.hardirq--;
  tls.irqs_off = was_off;
  if (!in_interrupt() && !was_off && softirq_pending()) do_softirq();
}

// ---- spinlocks ----

EXPORT_SYMBOL(spin_lock_init);
void spin_lock_init(spinlock_t *lock) {
  lock->locked = 0;
  lock->owner_cpu = -1;
}

EXPORT_SYMBOL(_spin_lock);
void _spin_lock(spinlock_t *lock) {
  tls.preempt++;
  int me = token();
  if (__atomic_load_n(&lock->locked, __ATOMIC_RELAXED) && __atomic_load_n(&lock->owner_cpu, __ATOMIC_RELAXED) == me) {
    printk(KERN_EMERG "BUG: spinlock recursion on CPU#%d\n", tls.cpu);
    BUG();
  }
  unsigned spins = 0;
  while (__atomic_exchange_n(&lock->locked, 1, __ATOMIC_ACQUIRE)) {
    while (__atomic_load_n(&lock->locked, __ATOMIC_RELAXED))
      if (++spins % 64 == 0) sched_yield();
  }
  __atomic_store_n(&lock->owner_cpu, me, __ATOMIC_RELAXED);
}

EXPORT_SYMBOL(_spin_trylock);
int _spin_trylock(spinlock_t *lock) {
  tls.preempt++;
  if (__atomic_exchange_n(&lock->locked, 1, __ATOMIC_ACQUIRE)) {
    tls.preempt--;
    return 0;
  }
  __atomic_store_n(&lock->owner_cpu, token(), __ATOMIC_RELAXED);
  return 1;
}

EXPORT_SYMBOL(_spin_unlock);
void _spin_unlock(spinlock_t *lock) {
  __atomic_store_n(&lock->owner_cpu, -1, __ATOMIC_RELAXED);
  __atomic_store_n(&lock->locked, 0, __ATOMIC_RELEASE);
  tls.preempt--;
}

EXPORT_SYMBOL(spin_is_locked);
int spin_is_locked(spinlock_t *lock) { return __atomic_load_n(&lock->locked, __ATOMIC_RELAXED); }

EXPORT_SYMBOL(_spin_lock_irqsave);
unsigned long _spin_lock_irqsave(spinlock_t *lock) {
  unsigned long flags = arch_local_irq_save();
  _spin_lock(lock);
  return flags;
}

EXPORT_SYMBOL(_spin_unlock_irqrestore);
void _spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags) {
  _spin_unlock(lock);
  arch_local_irq_restore(flags);
}

EXPORT_SYMBOL(_raw_spin_lock_irqsave);
unsigned long _raw_spin_lock_irqsave(raw_spinlock_t *lock) { return _spin_lock_irqsave(lock); }
EXPORT_SYMBOL(_raw_spin_unlock_irqrestore);
void _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags) { _spin_unlock_irqrestore(lock, flags); }

EXPORT_SYMBOL(_spin_lock_irq);
void _spin_lock_irq(spinlock_t *lock) {
  arch_local_irq_disable();
  _spin_lock(lock);
}

EXPORT_SYMBOL(_spin_unlock_irq);
void _spin_unlock_irq(spinlock_t *lock) {
  _spin_unlock(lock);
  arch_local_irq_enable();
}

EXPORT_SYMBOL(local_bh_disable);
void local_bh_disable(void) { tls.softirq++; }

EXPORT_SYMBOL(local_bh_enable);
void local_bh_enable(void) {
  tls.softirq--;
  if (!in_interrupt() && !tls.irqs_off && softirq_pending()) do_softirq();
}

EXPORT_SYMBOL(_spin_lock_bh);
void _spin_lock_bh(spinlock_t *lock) {
  local_bh_disable();
  _spin_lock(lock);
}

EXPORT_SYMBOL(_spin_unlock_bh);
void _spin_unlock_bh(spinlock_t *lock) {
  _spin_unlock(lock);
  local_bh_enable();
}

EXPORT_SYMBOL(rwlock_init);
void rwlock_init(rwlock_t *lock) { lock->readers = 0; }

EXPORT_SYMBOL(_read_lock);
void _read_lock(rwlock_t *lock) {
  tls.preempt++;
  for (unsigned spins = 1;; spins++) {
    int r = __atomic_load_n(&lock->readers, __ATOMIC_RELAXED);
    if (r >= 0 && __atomic_compare_exchange_n(&lock->readers, &r, r + 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
      return;
    if (spins % 64 == 0) sched_yield();
  }
}

EXPORT_SYMBOL(_read_unlock);
void _read_unlock(rwlock_t *lock) {
  __atomic_fetch_sub(&lock->readers, 1, __ATOMIC_RELEASE);
  tls.preempt--;
}

EXPORT_SYMBOL(_write_lock);
void _write_lock(rwlock_t *lock) {
  tls.preempt++;
  for (unsigned spins = 1;; spins++) {
    int r = 0;
    if (__atomic_compare_exchange_n(&lock->readers, &r, -1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return;
    if (spins % 64 == 0) sched_yield();
  }
}

EXPORT_SYMBOL(_write_unlock);
void _write_unlock(rwlock_t *lock) {
  __atomic_store_n(&lock->readers, 0, __ATOMIC_RELEASE);
  tls.preempt--;
}

// ---- the big kernel lock ----

static std::mutex *bkl() {
  static std::mutex *m = new std::mutex;
  return m;
}

EXPORT_SYMBOL(lock_kernel);
void lock_kernel(void) {
  struct task_struct *t = current;
  if (t->lock_depth >= 0) {
    t->lock_depth++;
    return;
  }
  bkl()->lock();
  t->lock_depth = 0;
}

EXPORT_SYMBOL(unlock_kernel);
void unlock_kernel(void) {
  struct task_struct *t = current;
  BUG_ON(t->lock_depth < 0);
  if (--t->lock_depth < 0) bkl()->unlock();
}

EXPORT_SYMBOL(kernel_locked);
int kernel_locked(void) { return current->lock_depth >= 0; }

// A task that sleeps lets the big kernel lock go and takes it back on waking.
void bkl_release_for_sleep(struct task_struct *t, int *depth) {
  *depth = t->lock_depth;
  if (t->lock_depth >= 0) {
    t->lock_depth = -1;
    bkl()->unlock();
  }
}

void bkl_reacquire_after_sleep(struct task_struct *t, int depth) {
  if (depth >= 0) {
    bkl()->lock();
    t->lock_depth = depth;
  }
}

}  // extern "C"
