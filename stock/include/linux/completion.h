/*
 * Lets one thread sleep until another reports an event, through a count and a wait queue.
 */
#pragma once
#include "linux/wait.h"
struct completion {
  unsigned int done;
  wait_queue_head_t wait;
};
#define COMPLETION_INITIALIZER(work) {.done = 0, .wait = __WAIT_QUEUE_HEAD_INITIALIZER((work).wait)}
#define DECLARE_COMPLETION(work) struct completion work = COMPLETION_INITIALIZER(work)
#ifdef __cplusplus
extern "C" {
#endif
void init_completion(struct completion *x);
void wait_for_completion(struct completion *x);
int wait_for_completion_interruptible(struct completion *x);
unsigned long wait_for_completion_timeout(struct completion *x, unsigned long timeout);
void complete(struct completion *x);
void complete_all(struct completion *x);
#ifdef __cplusplus
}
#endif
/* Resets only the count and leaves the wait queue alone; takes the structure itself, not a
   pointer. */
#define INIT_COMPLETION(x) ((x).done = 0)
