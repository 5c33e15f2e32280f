/*
 * A reader/writer lock that keeps its holders in one signed count: 0 is free, 3 means three
 * readers.
 */
#pragma once
#include "linux/wait.h"
struct rw_semaphore {
  spinlock_t lock;
  int activity;  // >0 readers, -1 writer
  wait_queue_head_t wait;
};
// Needs the variable's own name, since the nested initializers refer to its members.
#define __RWSEM_INITIALIZER(name) \
  {.lock = __SPIN_LOCK_UNLOCKED(name.lock), .activity = 0, .wait = __WAIT_QUEUE_HEAD_INITIALIZER(name.wait)}
#define DECLARE_RWSEM(name) struct rw_semaphore name = __RWSEM_INITIALIZER(name)
#ifdef __cplusplus
extern "C" {
#endif
void init_rwsem(struct rw_semaphore *sem);
void down_read(struct rw_semaphore *sem);
void up_read(struct rw_semaphore *sem);
void down_write(struct rw_semaphore *sem);
void up_write(struct rw_semaphore *sem);
#ifdef __cplusplus
}
#endif
