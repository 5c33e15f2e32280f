#pragma once
// The timer wheel's internal interface (kernel/timer.cpp). Not for modules.
#include "linux/sched.h"

extern "C" {
void init_timers(void);
// The first expiry of a timer that keeps the board's clock moving (not a
// deferrable one): 1 and *expires, or 0 when none is queued.
int timer_next_expiry(unsigned long *expires);
}
