#pragma once
#include "linux/preempt.h"
#include "linux/types.h"
#define NR_CPUS 2
#ifdef __cplusplus
extern "C" {
#endif
// The CPU this thread holds. In preemptible code (no CPU held, not bound to
// one) it is reported as a bug, as CONFIG_DEBUG_PREEMPT does.
int smp_processor_id(void);
int raw_smp_processor_id(void);
int num_online_cpus(void);
int hard_smp_processor_id(void);
// Runs func(info) on every CPU, interrupts off there; from process context.
int on_each_cpu(void (*func)(void *info), void *info, int wait);
// Runs func(info) on every other CPU through an interprocessor interrupt,
// waiting for them when wait is set; 0.
int smp_call_function(void (*func)(void *info), void *info, int wait);
// Stops every other CPU (it spins with interrupts off); does not wait.
void smp_send_stop(void);
#ifdef __cplusplus
}
#endif
#define get_cpu() (preempt_disable(), smp_processor_id())
#define put_cpu() preempt_enable()
#define for_each_possible_cpu(cpu) for ((cpu) = 0; (cpu) < NR_CPUS; (cpu)++)
#define for_each_online_cpu(cpu) for_each_possible_cpu(cpu)
