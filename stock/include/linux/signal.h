#pragma once
// Signal numbers (PowerPC) and the fault information a forced signal carries.
#include "linux/types.h"
#define SIGHUP 1
#define SIGINT 2
#define SIGQUIT 3
#define SIGILL 4
#define SIGTRAP 5
#define SIGABRT 6
#define SIGBUS 7
#define SIGFPE 8
#define SIGKILL 9
#define SIGUSR1 10
#define SIGSEGV 11
#define SIGUSR2 12
#define SIGPIPE 13
#define SIGALRM 14
#define SIGTERM 15
#define SIGSTKFLT 16
#define SIGCHLD 17
#define SIGCONT 18
#define SIGSTOP 19
#define SIGTSTP 20
#define SIGTTIN 21
#define SIGTTOU 22
#define SIGURG 23
#define SIGXCPU 24
#define SIGXFSZ 25
#define SIGVTALRM 26
#define SIGPROF 27
#define SIGWINCH 28
#define SIGIO 29
#define SIGPWR 30
#define SIGSYS 31
#define SIGRTMIN 32
#define _NSIG 64

// si_code values.
#define SI_USER 0
#define SI_KERNEL 0x80
#define SI_TKILL (-6)
#define SEGV_MAPERR 1
#define SEGV_ACCERR 2
#define CLD_EXITED 1
#define CLD_KILLED 2
#define CLD_DUMPED 3
#define CLD_TRAPPED 4
#define CLD_STOPPED 5
#define CLD_CONTINUED 6
// si_code values of SIGBUS.
#define BUS_ADRALN 1
#define BUS_ADRERR 2
#define BUS_OBJERR 3

// The fields after si_code are the kernel's union members (the C library
// names them si_addr, si_pid, ... by macros, which user code may see too).
struct siginfo {
  int si_signo;
  int si_errno;
  int si_code;
  unsigned long _addr;  // faults
  pid_t _pid;           // kill, SIGCHLD
  uid_t _uid;
  int _status;          // SIGCHLD
};

// A signal set: bit n-1 for signal n.
typedef struct { u64 sig; } sigset_t_k;
static inline u64 sigmask_k(int sig) { return 1ULL << (sig - 1); }
static inline int sigismember_k(const sigset_t_k *s, int sig) { return (s->sig & sigmask_k(sig)) != 0; }

// Pending signals: the set, and the information of each (a second signal of
// a number already pending is merged into it).
struct sigpending {
  sigset_t_k signal;
  struct siginfo info[_NSIG];
};

// sa_handler values as user addresses (the C library's SIG_DFL and SIG_IGN
// are pointers), and sa_flags (PowerPC; the same values as the host's).
#define SIG_DFL_K 0UL
#define SIG_IGN_K 1UL
#ifndef SA_NOCLDSTOP
#define SA_NOCLDSTOP 1
#define SA_NOCLDWAIT 2
#define SA_SIGINFO 4
#define SA_ONSTACK 0x08000000
#define SA_RESTART 0x10000000
#define SA_NODEFER 0x40000000
#define SA_RESETHAND 0x80000000
#endif

// A handler as the kernel holds it: user addresses.
struct k_sigaction {
  unsigned long handler;
  unsigned long flags;
  unsigned long restorer;
  sigset_t_k mask;
};

struct task_struct;
#ifdef __cplusplus
extern "C" {
#endif
// Sends sig to t, unblocked, with its fault information (kept as the task's last fault).
int force_sig_info(int sig, struct siginfo *info, struct task_struct *t);
#ifdef __cplusplus
}
#endif
