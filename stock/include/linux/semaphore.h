/*
 * A counting semaphore, its count kept beside a spinlock and a wait queue; the static initialiser
 * or sema_init must set all three up before the first down or up.
 */
#pragma once
#include "linux/wait.h"

struct semaphore {
  spinlock_t lock;
  unsigned int count;
  wait_queue_head_t wait;
};
#define __SEMAPHORE_INITIALIZER(name, n) \
  {.lock = __SPIN_LOCK_UNLOCKED(name.lock), .count = n, .wait = __WAIT_QUEUE_HEAD_INITIALIZER(name.wait)}
#define DEFINE_SEMAPHORE(name) struct semaphore name = __SEMAPHORE_INITIALIZER(name, 1)
#ifdef __cplusplus
extern "C" {
#endif
void sema_init(struct semaphore *sem, int val);
void down(struct semaphore *sem);
int down_interruptible(struct semaphore *sem);
int down_trylock(struct semaphore *sem);
int down_timeout(struct semaphore *sem, long timeout);
void up(struct semaphore *sem);
#ifdef __cplusplus
}
#endif
#define init_MUTEX(sem) sema_init(sem, 1)
/* Starts at 0, so a down waits until an up. */
#define init_MUTEX_LOCKED(sem) sema_init(sem, 0)
