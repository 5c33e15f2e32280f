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
#define SIGCHLD 17
// si_code values of SIGBUS.
#define BUS_ADRALN 1
#define BUS_ADRERR 2
#define BUS_OBJERR 3

struct siginfo {
  int si_signo;
  int si_errno;
  int si_code;
  unsigned long si_addr;
};
typedef struct siginfo siginfo_t;

struct task_struct;
#ifdef __cplusplus
extern "C" {
#endif
// Sends sig to t, unblocked, with its fault information (kept as the task's last fault).
int force_sig_info(int sig, struct siginfo *info, struct task_struct *t);
#ifdef __cplusplus
}
#endif
