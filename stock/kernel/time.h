#pragma once
// The tick and the clocks' internal interface (kernel/time.cpp,
// kernel/discrete_clock.cpp). Not for modules.
#include "linux/sched.h"

extern "C" {
void time_init(void);
void timer_interrupt(int cpu);  // the decrementer interrupt of the CPU this thread holds
void account_tick(struct task_struct *p, int user);
int clock_discrete_mode(void);
// Every board thread waits: the clock jumps to the first timer due (1), or
// the board is reported stuck (0).
int clock_board_idle(void);
int tick_hook_register(void (*fn)(void));
// Moves the clock to `target` (board time in ns): the machine fires what is
// due on the way, the CPUs' decrementers among them.
void clock_advance_to(u64 target);
// The first tick boundary `ahead` jiffies on from the last tick.
u64 clock_jiffies_ahead_ns(long ahead);
}
