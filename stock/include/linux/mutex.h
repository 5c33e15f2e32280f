/*
 * Provides a sleeping lock: count tells whether it is held, and contenders wait on the queue.
 * Because taking it may sleep, mutex_lock is not for interrupt context.
 */
#pragma once
#include "asm/atomic.h"
#include "linux/wait.h"

struct mutex {
  atomic_t count;  // 1 unlocked, 0 locked, <0 locked with waiters
  spinlock_t wait_lock;
  wait_queue_head_t wait;
  struct task_struct *owner;
};
#define __MUTEX_INITIALIZER(name)                                                                   \
  {.count = ATOMIC_INIT(1), .wait_lock = __SPIN_LOCK_UNLOCKED(name.wait_lock),                      \
   .wait = __WAIT_QUEUE_HEAD_INITIALIZER(name.wait), .owner = NULL}
#define DEFINE_MUTEX(name) struct mutex name = __MUTEX_INITIALIZER(name)
#ifdef __cplusplus
extern "C" {
#endif
void mutex_init(struct mutex *lock);
void mutex_lock(struct mutex *lock);
// Returns 0 with the lock held, or a negative errno if a signal ended the wait; then it must not
// be unlocked.
int mutex_lock_interruptible(struct mutex *lock);
int mutex_trylock(struct mutex *lock);
void mutex_unlock(struct mutex *lock);
int mutex_is_locked(struct mutex *lock);
#ifdef __cplusplus
}
#endif
