#pragma once
// The core's stop (arch/setup.cpp). Not for modules.
#include "asm/exception.h"

extern "C" {
// The core stops for good: the board is gone.
void sim_cpu_halt(void);
}
