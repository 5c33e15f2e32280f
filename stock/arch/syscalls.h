#pragma once
// The architecture's side of the user boundary: the system-call table, signal
// frames and user faults. Not for modules.

#include "asm/exception.h"
#include "asm/ptrace.h"
#include "linux/signal.h"
#include "uapi/asm/unistd.h"

struct task_struct;

// Results of the dispatcher beside a system call's own.
#define SYSCALL_REGS_SET (-100000L)  // the call set the registers itself (rt_sigreturn)
#define SYSCALL_EXEC (-100001L)      // exec replaced the program

extern "C" {
long sys_call_table_dispatch(unsigned long nr, unsigned long a0, unsigned long a1, unsigned long a2,
                             unsigned long a3, unsigned long a4, unsigned long a5, struct pt_regs *regs);
// Writes the signal frame on the user stack and points the registers at the handler.
int setup_rt_frame(int sig, struct k_sigaction *ka, struct siginfo *info, sigset_t_k *oldset, struct pt_regs *regs);
long sys_rt_sigreturn(struct pt_regs *regs);
// A user load or store of t: 0 when done, else 1 with the address that
// faulted; *oom set when memory ran out there and t is being killed for it,
// *sigbus when the mapping there had no page to give.
int user_access_or_fault(struct task_struct *t, unsigned long uaddr, void *buf, size_t len, int write,
                         unsigned long *bad, int *oom, int *sigbus);
// A data storage fault at address in user mode: SIGSEGV with the registers.
void do_page_fault(struct pt_regs *regs, unsigned long address, int write);
// The same where the mapping has no page: SIGBUS.
void do_sigbus(struct pt_regs *regs, unsigned long address, int write);
}
