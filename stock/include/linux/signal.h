#pragma once
// Signals as the kernel names them (their values are the board's user ABI,
// uapi/asm/signal.h) and the fault information a forced signal carries. A
// file that also includes the host C library's <signal.h> (the tests) sees
// its names for the same values; the assertion at the end keeps them equal.
#include "linux/types.h"
#include "uapi/asm/signal.h"
#ifndef SIGHUP
#define SIGHUP PPC_SIGHUP
#endif
#ifndef SIGINT
#define SIGINT PPC_SIGINT
#endif
#ifndef SIGQUIT
#define SIGQUIT PPC_SIGQUIT
#endif
#ifndef SIGILL
#define SIGILL PPC_SIGILL
#endif
#ifndef SIGTRAP
#define SIGTRAP PPC_SIGTRAP
#endif
#ifndef SIGABRT
#define SIGABRT PPC_SIGABRT
#endif
#ifndef SIGBUS
#define SIGBUS PPC_SIGBUS
#endif
#ifndef SIGFPE
#define SIGFPE PPC_SIGFPE
#endif
#ifndef SIGKILL
#define SIGKILL PPC_SIGKILL
#endif
#ifndef SIGUSR1
#define SIGUSR1 PPC_SIGUSR1
#endif
#ifndef SIGSEGV
#define SIGSEGV PPC_SIGSEGV
#endif
#ifndef SIGUSR2
#define SIGUSR2 PPC_SIGUSR2
#endif
#ifndef SIGPIPE
#define SIGPIPE PPC_SIGPIPE
#endif
#ifndef SIGALRM
#define SIGALRM PPC_SIGALRM
#endif
#ifndef SIGTERM
#define SIGTERM PPC_SIGTERM
#endif
#ifndef SIGSTKFLT
#define SIGSTKFLT PPC_SIGSTKFLT
#endif
#ifndef SIGCHLD
#define SIGCHLD PPC_SIGCHLD
#endif
#ifndef SIGCONT
#define SIGCONT PPC_SIGCONT
#endif
#ifndef SIGSTOP
#define SIGSTOP PPC_SIGSTOP
#endif
#ifndef SIGTSTP
#define SIGTSTP PPC_SIGTSTP
#endif
#ifndef SIGTTIN
#define SIGTTIN PPC_SIGTTIN
#endif
#ifndef SIGTTOU
#define SIGTTOU PPC_SIGTTOU
#endif
#ifndef SIGURG
#define SIGURG PPC_SIGURG
#endif
#ifndef SIGXCPU
#define SIGXCPU PPC_SIGXCPU
#endif
#ifndef SIGXFSZ
#define SIGXFSZ PPC_SIGXFSZ
#endif
#ifndef SIGVTALRM
#define SIGVTALRM PPC_SIGVTALRM
#endif
#ifndef SIGPROF
#define SIGPROF PPC_SIGPROF
#endif
#ifndef SIGWINCH
#define SIGWINCH PPC_SIGWINCH
#endif
#ifndef SIGIO
#define SIGIO PPC_SIGIO
#endif
#ifndef SIGPWR
#define SIGPWR PPC_SIGPWR
#endif
#ifndef SIGSYS
#define SIGSYS PPC_SIGSYS
#endif

// si_code values.
#ifndef SI_USER
#define SI_USER PPC_SI_USER
#endif
#ifndef SI_KERNEL
#define SI_KERNEL PPC_SI_KERNEL
#endif
#ifndef SI_TKILL
#define SI_TKILL PPC_SI_TKILL
#endif
#ifndef SEGV_MAPERR
#define SEGV_MAPERR PPC_SEGV_MAPERR
#endif
#ifndef SEGV_ACCERR
#define SEGV_ACCERR PPC_SEGV_ACCERR
#endif
#ifndef CLD_EXITED
#define CLD_EXITED PPC_CLD_EXITED
#endif
#ifndef CLD_KILLED
#define CLD_KILLED PPC_CLD_KILLED
#endif
#ifndef CLD_DUMPED
#define CLD_DUMPED PPC_CLD_DUMPED
#endif
#ifndef CLD_TRAPPED
#define CLD_TRAPPED PPC_CLD_TRAPPED
#endif
#ifndef CLD_STOPPED
#define CLD_STOPPED PPC_CLD_STOPPED
#endif
#ifndef CLD_CONTINUED
#define CLD_CONTINUED PPC_CLD_CONTINUED
#endif
// si_code values of SIGBUS.
#ifndef BUS_ADRALN
#define BUS_ADRALN PPC_BUS_ADRALN
#endif
#ifndef BUS_ADRERR
#define BUS_ADRERR PPC_BUS_ADRERR
#endif
#ifndef BUS_OBJERR
#define BUS_OBJERR PPC_BUS_OBJERR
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
  struct siginfo info[PPC_NSIG];
};

// sa_flags (sa_handler values are PPC_SIG_DFL and PPC_SIG_IGN).
#ifndef SA_NOCLDSTOP
#define SA_NOCLDSTOP PPC_SA_NOCLDSTOP
#endif
#ifndef SA_NOCLDWAIT
#define SA_NOCLDWAIT PPC_SA_NOCLDWAIT
#endif
#ifndef SA_SIGINFO
#define SA_SIGINFO PPC_SA_SIGINFO
#endif
#ifndef SA_ONSTACK
#define SA_ONSTACK PPC_SA_ONSTACK
#endif
#ifndef SA_RESTART
#define SA_RESTART PPC_SA_RESTART
#endif
#ifndef SA_NODEFER
#define SA_NODEFER PPC_SA_NODEFER
#endif
#ifndef SA_RESETHAND
#define SA_RESETHAND PPC_SA_RESETHAND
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

static_assert(SIGHUP == PPC_SIGHUP && SIGINT == PPC_SIGINT && SIGQUIT == PPC_SIGQUIT &&
              SIGILL == PPC_SIGILL && SIGTRAP == PPC_SIGTRAP && SIGABRT == PPC_SIGABRT &&
              SIGBUS == PPC_SIGBUS && SIGFPE == PPC_SIGFPE && SIGKILL == PPC_SIGKILL &&
              SIGUSR1 == PPC_SIGUSR1 && SIGSEGV == PPC_SIGSEGV && SIGUSR2 == PPC_SIGUSR2 &&
              SIGPIPE == PPC_SIGPIPE && SIGALRM == PPC_SIGALRM && SIGTERM == PPC_SIGTERM &&
              SIGSTKFLT == PPC_SIGSTKFLT && SIGCHLD == PPC_SIGCHLD && SIGCONT == PPC_SIGCONT &&
              SIGSTOP == PPC_SIGSTOP && SIGTSTP == PPC_SIGTSTP && SIGTTIN == PPC_SIGTTIN &&
              SIGTTOU == PPC_SIGTTOU && SIGURG == PPC_SIGURG && SIGXCPU == PPC_SIGXCPU &&
              SIGXFSZ == PPC_SIGXFSZ && SIGVTALRM == PPC_SIGVTALRM && SIGPROF == PPC_SIGPROF &&
              SIGWINCH == PPC_SIGWINCH && SIGIO == PPC_SIGIO && SIGPWR == PPC_SIGPWR &&
              SIGSYS == PPC_SIGSYS && SI_USER == PPC_SI_USER && SI_KERNEL == PPC_SI_KERNEL &&
              SI_TKILL == PPC_SI_TKILL && SEGV_MAPERR == PPC_SEGV_MAPERR && SEGV_ACCERR == PPC_SEGV_ACCERR &&
              CLD_EXITED == PPC_CLD_EXITED && CLD_KILLED == PPC_CLD_KILLED && CLD_DUMPED == PPC_CLD_DUMPED &&
              CLD_TRAPPED == PPC_CLD_TRAPPED && CLD_STOPPED == PPC_CLD_STOPPED && CLD_CONTINUED == PPC_CLD_CONTINUED &&
              BUS_ADRALN == PPC_BUS_ADRALN && BUS_ADRERR == PPC_BUS_ADRERR && BUS_OBJERR == PPC_BUS_OBJERR &&
              SA_NOCLDSTOP == PPC_SA_NOCLDSTOP && SA_NOCLDWAIT == PPC_SA_NOCLDWAIT && SA_SIGINFO == PPC_SA_SIGINFO &&
              SA_ONSTACK == PPC_SA_ONSTACK && SA_RESTART == PPC_SA_RESTART && SA_NODEFER == PPC_SA_NODEFER &&
              SA_RESETHAND == PPC_SA_RESETHAND,
              "the kernel's signal names have the board's values");
