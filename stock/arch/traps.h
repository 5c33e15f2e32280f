#pragma once
// Exceptions (arch/traps.cpp). Not for modules.

struct pt_regs;
extern "C" {
// Leaves the exception being handled (the current task has exited).
void sim_exception_unwind(void) __attribute__((noreturn));
int exit_frame_open(void);  // the calling thread is inside an exception (a system call, a fault)
void sim_cpu_halt(void);
void traps_init(void);  // the core's exception vectors the machine raises
void WatchdogException(struct pt_regs *regs);
}
