#pragma once
// The architecture's side of the user boundary: the system-call table, signal
// frames and user faults. Not for modules.

#include "asm/ptrace.h"
#include "linux/signal.h"

struct task_struct;

// PowerPC system-call numbers.
#define PPC_NR_exit 1
#define PPC_NR_fork 2
#define PPC_NR_read 3
#define PPC_NR_write 4
#define PPC_NR_open 5
#define PPC_NR_close 6
#define PPC_NR_waitpid 7
#define PPC_NR_execve 11
#define PPC_NR_mknod 14
#define PPC_NR_lseek 19
#define PPC_NR_getpid 20
#define PPC_NR_getuid 24
#define PPC_NR_ptrace 26
#define PPC_NR_pause 29
#define PPC_NR_kill 37
#define PPC_NR_getgid 47
#define PPC_NR_geteuid 49
#define PPC_NR_getegid 50
#define PPC_NR_ioctl 54
#define PPC_NR_getppid 64
#define PPC_NR_setrlimit 75
#define PPC_NR_getrlimit 76
#define PPC_NR_readlink 85
#define PPC_NR_mmap 90
#define PPC_NR_munmap 91
#define PPC_NR_stat 106
#define PPC_NR_lstat 107
#define PPC_NR_fstat 108
#define PPC_NR_wait4 114
#define PPC_NR_sigreturn 119
#define PPC_NR_clone 120
#define PPC_NR_mprotect 125
#define PPC_NR_init_module 128
#define PPC_NR_delete_module 129
#define PPC_NR_getdents 141
#define PPC_NR_sched_yield 158
#define PPC_NR_poll 167
#define PPC_NR_prctl 171
#define PPC_NR_rt_sigreturn 172
#define PPC_NR_rt_sigaction 173
#define PPC_NR_rt_sigprocmask 174
#define PPC_NR_rt_sigpending 175
#define PPC_NR_rt_sigsuspend 178
#define PPC_NR_vfork 189
#define PPC_NR_ugetrlimit 190
#define PPC_NR_mmap2 192
#define PPC_NR_gettid 207
#define PPC_NR_tkill 208
#define PPC_NR_exit_group 234
#define PPC_NR_tgkill 250

// Results of the dispatcher beside a system call's own.
#define SYSCALL_REGS_SET (-100000L)  // the call set the registers itself (rt_sigreturn)
#define SYSCALL_EXEC (-100001L)      // exec replaced the program

extern "C" {
// Runs fn(arg) as an exception of the current task: an exit inside it unwinds
// every frame up to here, running their destructors. 1 when fn returned, 0
// when the task exited in it.
int run_exit_frame(void (*fn)(void *), void *arg);
long sys_call_table_dispatch(unsigned long nr, unsigned long a0, unsigned long a1, unsigned long a2,
                             unsigned long a3, unsigned long a4, unsigned long a5, struct pt_regs *regs);
// Writes the signal frame on the user stack and points the registers at the handler.
int setup_rt_frame(int sig, struct k_sigaction *ka, struct siginfo *info, sigset_t_k *oldset, struct pt_regs *regs);
long sys_rt_sigreturn(struct pt_regs *regs);
// A user load or store of t: 0 when done, else 1 with the address that faulted.
int user_access_or_fault(struct task_struct *t, unsigned long uaddr, void *buf, size_t len, int write,
                         unsigned long *bad);
// A data storage fault at address in user mode: SIGSEGV with the registers.
void do_page_fault(struct pt_regs *regs, unsigned long address, int write);
}
