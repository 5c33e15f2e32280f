#pragma once
#include "linux/sched.h"
#ifdef __cplusplus
extern "C" {
#endif
// Busy waits: the CPU spins, so virtual time moves on by the delay.
void udelay(unsigned long usecs);
void ndelay(unsigned long nsecs);
void mdelay(unsigned long msecs);
void ssleep(unsigned int seconds);
#ifdef __cplusplus
}
#endif
