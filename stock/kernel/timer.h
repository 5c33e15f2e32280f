#pragma once
// The timer wheel's internal interface (kernel/timer.cpp). Not for modules.
#include "linux/sched.h"

extern "C" {
void init_timers(void);
// The first expiry of a timer that keeps the board's clock moving (not a
// deferrable one): 1 and *expires, or 0 when none is queued. *only_repeating
// (may be NULL) tells whether every such timer has run since init_timer and was
// armed again: the board is kept moving only by timers that re-arm themselves.
int timer_next_expiry(unsigned long *expires, int *only_repeating);
}
