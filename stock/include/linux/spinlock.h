/*
 * Gives kernel code its lock calls as macros over the underscored functions, for a plain lock word
 * and for a reader/writer count. The raw names share the plain lock's type and mostly its
 * functions. The irq and bottom-half forms of the reader/writer lock are put together here from
 * two steps: shut out the interruption, then lock, and undo both in reverse order.
 */
#pragma once
// Spinlocks are real locks: two threads on the two simulated CPUs contend for
// them as the cores would. Taking one counts as atomic context (no sleeping).
#include "linux/irqflags.h"
#include "linux/kernel.h"

typedef struct spinlock {
  // 0 is free and 1 is held. The trylock below swaps in a 1 atomically.
  volatile int locked;
  // -1 in the static initializers; __raw_spin_trylock leaves it as it was, so it names no owner
  // for a lock taken that way.
  int owner_cpu;
} spinlock_t;
typedef spinlock_t raw_spinlock_t;

typedef struct {
  volatile int readers;  // -1 while a writer holds it
} rwlock_t;

#define __SPIN_LOCK_UNLOCKED(name) {.locked = 0, .owner_cpu = -1}
#define SPIN_LOCK_UNLOCKED {.locked = 0, .owner_cpu = -1}
#define __RAW_SPIN_LOCK_UNLOCKED(name) {.locked = 0, .owner_cpu = -1}
#define DEFINE_SPINLOCK(x) spinlock_t x = __SPIN_LOCK_UNLOCKED(x)
#define DEFINE_RAW_SPINLOCK(x) raw_spinlock_t x = __RAW_SPIN_LOCK_UNLOCKED(x)
#define RW_LOCK_UNLOCKED {.readers = 0}
#define DEFINE_RWLOCK(x) rwlock_t x = RW_LOCK_UNLOCKED

#ifdef __cplusplus
extern "C" {
#endif
void spin_lock_init(spinlock_t *lock);
void _spin_lock(spinlock_t *lock);
int _spin_trylock(spinlock_t *lock);
void _spin_unlock(spinlock_t *lock);
unsigned long _spin_lock_irqsave(spinlock_t *lock);
void _spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags);
void _spin_lock_irq(spinlock_t *lock);
void _spin_unlock_irq(spinlock_t *lock);
void _spin_lock_bh(spinlock_t *lock);
void _spin_unlock_bh(spinlock_t *lock);
int spin_is_locked(spinlock_t *lock);
unsigned long _raw_spin_lock_irqsave(raw_spinlock_t *lock);
void _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags);
void rwlock_init(rwlock_t *lock);
void _read_lock(rwlock_t *lock);
void _read_unlock(rwlock_t *lock);
void _write_lock(rwlock_t *lock);
void _write_unlock(rwlock_t *lock);
void local_bh_disable(void);
void local_bh_enable(void);
#ifdef __cplusplus
}
#endif

#define spin_lock(l) _spin_lock(l)
#define spin_trylock(l) _spin_trylock(l)
#define spin_unlock(l) _spin_unlock(l)
// A macro because it assigns to the caller's own variable: pass flags itself, not its address.
#define spin_lock_irqsave(l, flags) do { (flags) = _spin_lock_irqsave(l); } while (0)
#define spin_unlock_irqrestore(l, flags) _spin_unlock_irqrestore(l, flags)
#define spin_lock_irq(l) _spin_lock_irq(l)
#define spin_unlock_irq(l) _spin_unlock_irq(l)
#define spin_lock_bh(l) _spin_lock_bh(l)
#define spin_unlock_bh(l) _spin_unlock_bh(l)
#define raw_spin_lock_init(l) spin_lock_init(l)
#define raw_spin_lock(l) _spin_lock(l)
#define raw_spin_trylock(l) _spin_trylock(l)
// The lock word alone, as the architecture's own trylock takes it: no
// preemption count (a lock taken for good from an exception leaves none).
static inline int __raw_spin_trylock(raw_spinlock_t *lock) {
  // The exchange returns the old word. A free lock gives 0, becomes 1, and the call returns 1; a
  // held one gives 1, stays 1, and the call returns 0. Acquire order keeps the accesses that
  // follow from moving ahead of the lock.
  return !__atomic_exchange_n(&lock->locked, 1, __ATOMIC_ACQUIRE);
}
#define raw_spin_unlock(l) _spin_unlock(l)
#define raw_spin_lock_irqsave(l, flags) do { (flags) = _raw_spin_lock_irqsave(l); } while (0)
#define raw_spin_unlock_irqrestore(l, flags) _raw_spin_unlock_irqrestore(l, flags)
#define read_lock(l) _read_lock(l)
#define read_unlock(l) _read_unlock(l)
#define write_lock(l) _write_lock(l)
#define write_unlock(l) _write_unlock(l)
// Interrupts go off before the lock is taken; otherwise a handler on this CPU could spin for a
// lock held by the very code it interrupted.
#define read_lock_irqsave(l, flags) do { local_irq_save(flags); _read_lock(l); } while (0)
#define read_unlock_irqrestore(l, flags) do { _read_unlock(l); local_irq_restore(flags); } while (0)
#define read_lock_irq(l) do { local_irq_disable(); _read_lock(l); } while (0)
// Turns interrupts on whatever their state was before the lock. Callers that may already run with
// them off need the irqsave pair.
#define read_unlock_irq(l) do { _read_unlock(l); local_irq_enable(); } while (0)
#define write_lock_irq(l) do { local_irq_disable(); _write_lock(l); } while (0)
#define write_unlock_irq(l) do { _write_unlock(l); local_irq_enable(); } while (0)
#define write_lock_irqsave(l, flags) do { local_irq_save(flags); _write_lock(l); } while (0)
#define write_unlock_irqrestore(l, flags) do { _write_unlock(l); local_irq_restore(flags); } while (0)
#define read_lock_bh(l) do { local_bh_disable(); _read_lock(l); } while (0)
#define read_unlock_bh(l) do { _read_unlock(l); local_bh_enable(); } while (0)
#define write_lock_bh(l) do { local_bh_disable(); _write_lock(l); } while (0)
#define write_unlock_bh(l) do { _write_unlock(l); local_bh_enable(); } while (0)
#define assert_spin_locked(l) BUG_ON(!spin_is_locked(l))
