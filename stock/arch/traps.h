#pragma once
// The core's stop (arch/setup.cpp). Not for modules.
#include "asm/exception.h"

struct pt_regs;
extern "C" {
// The core stops for good: the board is gone.
void sim_cpu_halt(void);
void traps_init(void);  // the core's exception vectors the machine raises
void WatchdogException(struct pt_regs *regs);
}
