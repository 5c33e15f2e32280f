#pragma once
// Softirqs and tasklets' internal interface (kernel/softirq.cpp); the vector
// itself (open_softirq, raise_softirq) is in linux/interrupt.h. Not for modules.
#include "linux/sched.h"

// The softirqs raised on each CPU and not run yet (atomic).
extern unsigned long softirq_bits[NR_CPUS];

extern "C" {
void softirq_init(void);
void do_softirq(void);
int softirq_pending(void);  // on the CPU this thread runs on
int softirqs_idle(void);    // none pending anywhere (else wakes a ksoftirqd)
int cpu_softirqs_pending(int cpu);
void softirq_wake(int cpu);  // wakes the CPU's ksoftirqd
void ksoftirqd_init(void);
}
