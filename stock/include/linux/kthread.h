/*
 * Creates and stops kernel threads. A created thread sleeps until woken, which leaves time for
 * kthread_bind; one that kthread_stop is to end must poll kthread_should_stop.
 */
#pragma once
#include "linux/sched.h"
#ifdef __cplusplus
extern "C" {
#endif
struct task_struct *kthread_create(int (*threadfn)(void *data), void *data, const char *namefmt, ...)
    __attribute__((format(printf, 3, 4)));
int kthread_stop(struct task_struct *k);
int kthread_should_stop(void);
void kthread_bind(struct task_struct *k, unsigned int cpu);
#ifdef __cplusplus
}
#endif
/* Failure comes back as an error pointer, so test with IS_ERR, not against NULL. */
#define kthread_run(threadfn, data, namefmt, ...)                                \
  ({                                                                             \
    struct task_struct *__k = kthread_create(threadfn, data, namefmt, ##__VA_ARGS__); \
    if (!IS_ERR(__k)) wake_up_process(__k);                                      \
    __k;                                                                         \
  })
