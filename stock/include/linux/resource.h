#pragma once
// Resource limits of a process (held in its signal_struct, shared by its
// threads, inherited over fork and kept over exec).
#include "linux/types.h"
#include "uapi/linux/resource.h"

#define RLIMIT_CPU PPC_RLIMIT_CPU
#define RLIMIT_FSIZE PPC_RLIMIT_FSIZE
#define RLIMIT_DATA PPC_RLIMIT_DATA
#define RLIMIT_STACK PPC_RLIMIT_STACK
#define RLIMIT_CORE PPC_RLIMIT_CORE
#define RLIMIT_RSS PPC_RLIMIT_RSS
#define RLIMIT_NPROC PPC_RLIMIT_NPROC
#define RLIMIT_NOFILE PPC_RLIMIT_NOFILE
#define RLIMIT_MEMLOCK PPC_RLIMIT_MEMLOCK
#define RLIMIT_AS PPC_RLIMIT_AS
#define RLIMIT_LOCKS PPC_RLIMIT_LOCKS
#define RLIMIT_SIGPENDING PPC_RLIMIT_SIGPENDING
#define RLIMIT_MSGQUEUE PPC_RLIMIT_MSGQUEUE
#define RLIMIT_NICE PPC_RLIMIT_NICE
#define RLIMIT_RTPRIO PPC_RLIMIT_RTPRIO
#define RLIMIT_RTTIME PPC_RLIMIT_RTTIME
#define RLIM_NLIMITS PPC_RLIM_NLIMITS

#define RLIM_INFINITY (~0UL)
// What the board's 32-bit user space holds for RLIM_INFINITY.
#define COMPAT_RLIM_INFINITY PPC_RLIM_INFINITY

#define _STK_LIM (8 * 1024 * 1024)
#define _STK_LIM_MAX RLIM_INFINITY

struct rlimit {
  unsigned long rlim_cur;
  unsigned long rlim_max;
};

#ifdef __cplusplus
extern "C" {
#endif
// The limits of the first process of a tree (the kernel's INIT_RLIMITS).
void rlimits_init(struct rlimit *rlim);
#ifdef __cplusplus
}
#endif
