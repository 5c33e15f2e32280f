#pragma once
// The exception a task is in (a system call, a fault, the boot's first
// thread) as the rest of the kernel meets it: do_exit leaves it for good, and
// code that may run on a stopped board asks whether one is open before it
// does. Written in arch/traps.cpp. Not for modules.

extern "C" {
// Runs fn(arg) as an exception of the current task: an exit inside it unwinds
// every frame up to here, running their destructors. 1 when fn returned, 0
// when the task exited in it.
int run_exit_frame(void (*fn)(void *), void *arg);
// Leaves the exception being handled (the current task has exited).
void sim_exception_unwind(void) __attribute__((noreturn));
int exit_frame_open(void);  // the calling thread is inside an exception (a system call, a fault)
}
