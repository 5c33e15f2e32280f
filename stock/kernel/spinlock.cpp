// Spinlocks and reader-writer locks. Taking one is atomic context: the thread
// holds its CPU (kernel/cpu.cpp) from the lock to the unlock, and a thread
// that spins still takes the interrupts of its CPU while they are on.
#include "kernel/cpu.h"
#include "kernel/host/host.h"
#include "kernel/softirq.h"
#include "linux/export.h"
#include "linux/interrupt.h"
#include "linux/spinlock.h"

// A spinning core still takes interrupts; every so often it lets the host
// run the lock's holder.
static void spin_relax(unsigned spins) {
  if (spins % 64 == 0) {
    cpu_take_if_enabled();
    host_yield();
  }
}

// Spins until the lock is free and takes it.
static __attribute__((noinline)) void spin_contended(spinlock_t *lock) {
  unsigned spins = 0;
  do {
    while (__atomic_load_n(&lock->locked, __ATOMIC_RELAXED)) spin_relax(++spins);
  } while (__atomic_exchange_n(&lock->locked, 1, __ATOMIC_ACQUIRE));
}

extern "C" {

EXPORT_SYMBOL(spin_lock_init);
void spin_lock_init(spinlock_t *lock) {
  lock->locked = 0;
  lock->owner_cpu = -1;
}

static __attribute__((noinline, cold)) void spin_recursion(void) {
  printk(KERN_EMERG "BUG: spinlock recursion on CPU#%d\n", cpu_tls.cpu);
  BUG();
}

// The lock taken after the common case's checks: a recursion is reported,
// a held lock waited for.
static __attribute__((noinline)) void lock_finish(spinlock_t *lock, bool recursion) {
  if (recursion) spin_recursion();
  if (__atomic_exchange_n(&lock->locked, 1, __ATOMIC_ACQUIRE)) spin_contended(lock);
  __atomic_store_n(&lock->owner_cpu, cpu_tls.token, __ATOMIC_RELAXED);
}

static inline bool lock_recursion(spinlock_t *lock, int me) {
  return __atomic_load_n(&lock->locked, __ATOMIC_RELAXED) && __atomic_load_n(&lock->owner_cpu, __ATOMIC_RELAXED) == me;
}

// With no CPU taken back at once.
static __attribute__((noinline)) void lock_slow(spinlock_t *lock) {
  cpu_enter_atomic_slow();
  cpu_tls.preempt++;
  lock_finish(lock, lock_recursion(lock, cpu_lock_token()));
}

// The lock and unlock proper; the exported variants below share them inline.
// Whatever is not the common case is in functions of its own, which the
// common case only jumps to: it keeps nothing across a call. A thread that
// holds a CPU has its lock token (it got one as it first took a CPU). A lock
// found held is looked at again after the exchange: its owner is this thread
// (a recursion) or another, which it waits for.
static inline void spin_lock_fast(spinlock_t *lock) {
  if (__builtin_expect(cpu_tls.cpu < 0 && !cpu_take_kept(), 0)) return lock_slow(lock);
  int me = cpu_tls.token;
  cpu_tls.preempt++;
  if (__builtin_expect(__atomic_exchange_n(&lock->locked, 1, __ATOMIC_ACQUIRE), 0))
    return lock_finish(lock, __atomic_load_n(&lock->owner_cpu, __ATOMIC_RELAXED) == me);
  __atomic_store_n(&lock->owner_cpu, me, __ATOMIC_RELAXED);
}

static inline void spin_unlock_fast(spinlock_t *lock) {
  __atomic_store_n(&lock->owner_cpu, -1, __ATOMIC_RELAXED);
  __atomic_store_n(&lock->locked, 0, __ATOMIC_RELEASE);
  cpu_preempt_enable();
}

EXPORT_SYMBOL(_spin_lock);
void _spin_lock(spinlock_t *lock) { spin_lock_fast(lock); }

EXPORT_SYMBOL(_spin_trylock);
int _spin_trylock(spinlock_t *lock) {
  cpu_preempt_disable();
  if (__atomic_exchange_n(&lock->locked, 1, __ATOMIC_ACQUIRE)) {
    cpu_preempt_enable();
    return 0;
  }
  __atomic_store_n(&lock->owner_cpu, cpu_lock_token(), __ATOMIC_RELAXED);
  return 1;
}

EXPORT_SYMBOL(_spin_unlock);
void _spin_unlock(spinlock_t *lock) { spin_unlock_fast(lock); }

EXPORT_SYMBOL(spin_is_locked);
int spin_is_locked(spinlock_t *lock) { return __atomic_load_n(&lock->locked, __ATOMIC_RELAXED); }

// The irqsave pair is the drivers' most common lock: written out so that
// the CPU is taken once, first, and the unlock checks what it must once.
// Whatever is not the common case is in functions of its own, which the
// common case only jumps to: it keeps nothing across a call.

// The lock taken after the common case's checks: a recursion is reported,
// a held lock waited for.
static __attribute__((noinline)) unsigned long lock_irqsave_finish(spinlock_t *lock, unsigned long flags,
                                                                   bool recursion) {
  if (recursion) spin_recursion();
  if (__atomic_exchange_n(&lock->locked, 1, __ATOMIC_ACQUIRE)) spin_contended(lock);
  __atomic_store_n(&lock->owner_cpu, cpu_tls.token, __ATOMIC_RELAXED);
  return flags;
}

// With no CPU taken back at once.
static __attribute__((noinline)) unsigned long lock_irqsave_slow(spinlock_t *lock) {
  cpu_enter_atomic_slow();
  unsigned long flags = cpu_tls.irqs_off;
  cpu_tls.irqs_off = true;
  cpu_tls.preempt++;
  int me = cpu_lock_token();
  return lock_irqsave_finish(
      lock, flags,
      __atomic_load_n(&lock->locked, __ATOMIC_RELAXED) && __atomic_load_n(&lock->owner_cpu, __ATOMIC_RELAXED) == me);
}

EXPORT_SYMBOL(_spin_lock_irqsave);
unsigned long _spin_lock_irqsave(spinlock_t *lock) {
  if (__builtin_expect(cpu_tls.cpu < 0 && !cpu_take_kept(), 0)) return lock_irqsave_slow(lock);
  int me = cpu_tls.token;
  unsigned long flags = cpu_tls.irqs_off;
  cpu_tls.irqs_off = true;
  cpu_tls.preempt++;
  if (__builtin_expect(__atomic_exchange_n(&lock->locked, 1, __ATOMIC_ACQUIRE), 0))
    return lock_irqsave_finish(lock, flags, __atomic_load_n(&lock->owner_cpu, __ATOMIC_RELAXED) == me);
  __atomic_store_n(&lock->owner_cpu, me, __ATOMIC_RELAXED);
  return flags;
}

// Interrupts were turned on inside the section (a driver's own business).
static __attribute__((noinline)) void unlock_irqrestore_enabled(unsigned long flags) {
  cpu_take_if_enabled();
  cpu_leave_atomic();
  cpu_irq_restore(flags);
}

EXPORT_SYMBOL(_spin_unlock_irqrestore);
void _spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags) {
  __atomic_store_n(&lock->owner_cpu, -1, __ATOMIC_RELAXED);
  __atomic_store_n(&lock->locked, 0, __ATOMIC_RELEASE);
  cpu_tls.preempt--;
  if (__builtin_expect(!cpu_tls.irqs_off, 0)) return unlock_irqrestore_enabled(flags);
  // Interrupts stayed off in the section, as they should: the CPU is still
  // held for them, and only turning them back on can let it go (leaving
  // takes what was signalled to it first).
  if (flags) return;
  cpu_tls.irqs_off = false;
  if (!cpu_tls.preempt && !cpu_in_irq_ctx())
    cpu_leave();
  else
    cpu_take_if_enabled();
}

EXPORT_SYMBOL(_raw_spin_lock_irqsave);
unsigned long _raw_spin_lock_irqsave(raw_spinlock_t *lock) { return _spin_lock_irqsave(lock); }
EXPORT_SYMBOL(_raw_spin_unlock_irqrestore);
void _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags) { _spin_unlock_irqrestore(lock, flags); }

EXPORT_SYMBOL(_spin_lock_irq);
void _spin_lock_irq(spinlock_t *lock) {
  cpu_irq_disable();
  spin_lock_fast(lock);
}

EXPORT_SYMBOL(_spin_unlock_irq);
void _spin_unlock_irq(spinlock_t *lock) {
  spin_unlock_fast(lock);
  cpu_irq_enable();
}

EXPORT_SYMBOL(local_bh_disable);
void local_bh_disable(void) { softirq_enter(); }

EXPORT_SYMBOL(local_bh_enable);
void local_bh_enable(void) {
  cpu_tls.softirq--;
  if (!in_interrupt() && !cpu_tls.irqs_off && softirq_pending()) do_softirq();
  cpu_leave_atomic();
}

EXPORT_SYMBOL(_spin_lock_bh);
void _spin_lock_bh(spinlock_t *lock) {
  softirq_enter();
  spin_lock_fast(lock);
}

EXPORT_SYMBOL(_spin_unlock_bh);
void _spin_unlock_bh(spinlock_t *lock) {
  spin_unlock_fast(lock);
  local_bh_enable();
}

EXPORT_SYMBOL(rwlock_init);
void rwlock_init(rwlock_t *lock) { lock->readers = 0; }

EXPORT_SYMBOL(_read_lock);
void _read_lock(rwlock_t *lock) {
  cpu_preempt_disable();
  for (unsigned spins = 1;; spins++) {
    int r = __atomic_load_n(&lock->readers, __ATOMIC_RELAXED);
    if (r >= 0 && __atomic_compare_exchange_n(&lock->readers, &r, r + 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
      return;
    spin_relax(spins);
  }
}

EXPORT_SYMBOL(_read_unlock);
void _read_unlock(rwlock_t *lock) {
  __atomic_fetch_sub(&lock->readers, 1, __ATOMIC_RELEASE);
  cpu_preempt_enable();
}

EXPORT_SYMBOL(_write_lock);
void _write_lock(rwlock_t *lock) {
  cpu_preempt_disable();
  for (unsigned spins = 1;; spins++) {
    int r = 0;
    if (__atomic_compare_exchange_n(&lock->readers, &r, -1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return;
    spin_relax(spins);
  }
}

EXPORT_SYMBOL(_write_unlock);
void _write_unlock(rwlock_t *lock) {
  __atomic_store_n(&lock->readers, 0, __ATOMIC_RELEASE);
  cpu_preempt_enable();
}

}  // extern "C"
