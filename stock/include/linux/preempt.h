#pragma once
// Preemption control. Code that disables preemption is in atomic context: the
// thread holds a simulated CPU until it enables preemption again.
#ifdef __cplusplus
extern "C" {
#endif
void preempt_disable(void);
void preempt_enable(void);
#ifdef __cplusplus
}
#endif
#define preempt_enable_no_resched() preempt_enable()
