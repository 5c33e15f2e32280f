#pragma once
// Signal numbers (PowerPC) and the fault information a forced signal carries.
#include "linux/types.h"
#ifndef SIGHUP
#define SIGHUP 1
#endif
#ifndef SIGINT
#define SIGINT 2
#endif
#ifndef SIGQUIT
#define SIGQUIT 3
#endif
#ifndef SIGILL
#define SIGILL 4
#endif
#ifndef SIGTRAP
#define SIGTRAP 5
#endif
#ifndef SIGABRT
#define SIGABRT 6
#endif
#ifndef SIGBUS
#define SIGBUS 7
#endif
#ifndef SIGFPE
#define SIGFPE 8
#endif
#ifndef SIGKILL
#define SIGKILL 9
#endif
#ifndef SIGUSR1
#define SIGUSR1 10
#endif
#ifndef SIGSEGV
#define SIGSEGV 11
#endif
#ifndef SIGUSR2
#define SIGUSR2 12
#endif
#ifndef SIGPIPE
#define SIGPIPE 13
#endif
#ifndef SIGALRM
#define SIGALRM 14
#endif
#ifndef SIGTERM
#define SIGTERM 15
#endif
#ifndef SIGSTKFLT
#define SIGSTKFLT 16
#endif
#ifndef SIGCHLD
#define SIGCHLD 17
#endif
#ifndef SIGCONT
#define SIGCONT 18
#endif
#ifndef SIGSTOP
#define SIGSTOP 19
#endif
#ifndef SIGTSTP
#define SIGTSTP 20
#endif
#ifndef SIGTTIN
#define SIGTTIN 21
#endif
#ifndef SIGTTOU
#define SIGTTOU 22
#endif
#ifndef SIGURG
#define SIGURG 23
#endif
#ifndef SIGXCPU
#define SIGXCPU 24
#endif
#ifndef SIGXFSZ
#define SIGXFSZ 25
#endif
#ifndef SIGVTALRM
#define SIGVTALRM 26
#endif
#ifndef SIGPROF
#define SIGPROF 27
#endif
#ifndef SIGWINCH
#define SIGWINCH 28
#endif
#ifndef SIGIO
#define SIGIO 29
#endif
#ifndef SIGPWR
#define SIGPWR 30
#endif
#ifndef SIGSYS
#define SIGSYS 31
#endif
// Signals 1 to 64 (the host C library may define _NSIG otherwise).
#define NSIG_K 64

// si_code values.
#ifndef SI_USER
#define SI_USER 0
#endif
#ifndef SI_KERNEL
#define SI_KERNEL 0x80
#endif
#ifndef SI_TKILL
#define SI_TKILL (-6)
#endif
#ifndef SEGV_MAPERR
#define SEGV_MAPERR 1
#endif
#ifndef SEGV_ACCERR
#define SEGV_ACCERR 2
#endif
#ifndef CLD_EXITED
#define CLD_EXITED 1
#endif
#ifndef CLD_KILLED
#define CLD_KILLED 2
#endif
#ifndef CLD_DUMPED
#define CLD_DUMPED 3
#endif
#ifndef CLD_TRAPPED
#define CLD_TRAPPED 4
#endif
#ifndef CLD_STOPPED
#define CLD_STOPPED 5
#endif
#ifndef CLD_CONTINUED
#define CLD_CONTINUED 6
#endif
// si_code values of SIGBUS.
#ifndef BUS_ADRALN
#define BUS_ADRALN 1
#endif
#ifndef BUS_ADRERR
#define BUS_ADRERR 2
#endif
#ifndef BUS_OBJERR
#define BUS_OBJERR 3
#endif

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
  struct siginfo info[NSIG_K];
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
