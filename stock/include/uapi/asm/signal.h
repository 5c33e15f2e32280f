#pragma once
// The board's user ABI: signal numbers, sigaction flags and the handler
// values of 32-bit PowerPC (struct sigaction: uapi/asm/sigaction.h).

#define PPC_SIGHUP 1
#define PPC_SIGINT 2
#define PPC_SIGQUIT 3
#define PPC_SIGILL 4
#define PPC_SIGTRAP 5
#define PPC_SIGABRT 6
#define PPC_SIGBUS 7
#define PPC_SIGFPE 8
#define PPC_SIGKILL 9
#define PPC_SIGUSR1 10
#define PPC_SIGSEGV 11
#define PPC_SIGUSR2 12
#define PPC_SIGPIPE 13
#define PPC_SIGALRM 14
#define PPC_SIGTERM 15
#define PPC_SIGSTKFLT 16
#define PPC_SIGCHLD 17
#define PPC_SIGCONT 18
#define PPC_SIGSTOP 19
#define PPC_SIGTSTP 20
#define PPC_SIGTTIN 21
#define PPC_SIGTTOU 22
#define PPC_SIGURG 23
#define PPC_SIGXCPU 24
#define PPC_SIGXFSZ 25
#define PPC_SIGVTALRM 26
#define PPC_SIGPROF 27
#define PPC_SIGWINCH 28
#define PPC_SIGIO 29
#define PPC_SIGPWR 30
#define PPC_SIGSYS 31
#define PPC_NSIG 64  // signals 1 to 64: a set is two 32-bit words

// sa_handler values (user addresses).
#define PPC_SIG_DFL 0UL
#define PPC_SIG_IGN 1UL

// sa_flags.
#define PPC_SA_NOCLDSTOP 0x00000001u
#define PPC_SA_NOCLDWAIT 0x00000002u
#define PPC_SA_SIGINFO 0x00000004u
#define PPC_SA_ONSTACK 0x08000000u
#define PPC_SA_RESTART 0x10000000u
#define PPC_SA_NODEFER 0x40000000u
#define PPC_SA_RESETHAND 0x80000000u

// rt_sigprocmask's how.
#define PPC_SIG_BLOCK 0
#define PPC_SIG_UNBLOCK 1
#define PPC_SIG_SETMASK 2

// si_code values.
#define PPC_SI_USER 0
#define PPC_SI_KERNEL 0x80
#define PPC_SI_TKILL (-6)
#define PPC_SEGV_MAPERR 1
#define PPC_SEGV_ACCERR 2
#define PPC_BUS_ADRALN 1
#define PPC_BUS_ADRERR 2
#define PPC_BUS_OBJERR 3
#define PPC_CLD_EXITED 1
#define PPC_CLD_KILLED 2
#define PPC_CLD_DUMPED 3
#define PPC_CLD_TRAPPED 4
#define PPC_CLD_STOPPED 5
#define PPC_CLD_CONTINUED 6
