#pragma once
// Resource limits of a process (held in its signal_struct, shared by its
// threads, inherited over fork and kept over exec).
#include "linux/types.h"
#include "uapi/linux/resource.h"

// The resources as the kernel names them (the host C library's
// <sys/resource.h>, which a file may have seen first, names the same values).
#ifndef RLIMIT_CPU
#define RLIMIT_CPU PPC_RLIMIT_CPU
#endif
#ifndef RLIMIT_FSIZE
#define RLIMIT_FSIZE PPC_RLIMIT_FSIZE
#endif
#ifndef RLIMIT_DATA
#define RLIMIT_DATA PPC_RLIMIT_DATA
#endif
#ifndef RLIMIT_STACK
#define RLIMIT_STACK PPC_RLIMIT_STACK
#endif
#ifndef RLIMIT_CORE
#define RLIMIT_CORE PPC_RLIMIT_CORE
#endif
#ifndef RLIMIT_RSS
#define RLIMIT_RSS PPC_RLIMIT_RSS
#endif
#ifndef RLIMIT_NPROC
#define RLIMIT_NPROC PPC_RLIMIT_NPROC
#endif
#ifndef RLIMIT_NOFILE
#define RLIMIT_NOFILE PPC_RLIMIT_NOFILE
#endif
#ifndef RLIMIT_MEMLOCK
#define RLIMIT_MEMLOCK PPC_RLIMIT_MEMLOCK
#endif
#ifndef RLIMIT_AS
#define RLIMIT_AS PPC_RLIMIT_AS
#endif
#ifndef RLIMIT_LOCKS
#define RLIMIT_LOCKS PPC_RLIMIT_LOCKS
#endif
#ifndef RLIMIT_SIGPENDING
#define RLIMIT_SIGPENDING PPC_RLIMIT_SIGPENDING
#endif
#ifndef RLIMIT_MSGQUEUE
#define RLIMIT_MSGQUEUE PPC_RLIMIT_MSGQUEUE
#endif
#ifndef RLIMIT_NICE
#define RLIMIT_NICE PPC_RLIMIT_NICE
#endif
#ifndef RLIMIT_RTPRIO
#define RLIMIT_RTPRIO PPC_RLIMIT_RTPRIO
#endif
#ifndef RLIMIT_RTTIME
#define RLIMIT_RTTIME PPC_RLIMIT_RTTIME
#endif
#ifndef RLIM_NLIMITS
#define RLIM_NLIMITS PPC_RLIM_NLIMITS
#endif
static_assert(RLIMIT_CPU == PPC_RLIMIT_CPU && RLIMIT_FSIZE == PPC_RLIMIT_FSIZE && RLIMIT_DATA == PPC_RLIMIT_DATA &&
              RLIMIT_STACK == PPC_RLIMIT_STACK && RLIMIT_CORE == PPC_RLIMIT_CORE && RLIMIT_RSS == PPC_RLIMIT_RSS &&
              RLIMIT_NPROC == PPC_RLIMIT_NPROC && RLIMIT_NOFILE == PPC_RLIMIT_NOFILE && RLIMIT_MEMLOCK == PPC_RLIMIT_MEMLOCK &&
              RLIMIT_AS == PPC_RLIMIT_AS && RLIMIT_LOCKS == PPC_RLIMIT_LOCKS && RLIMIT_SIGPENDING == PPC_RLIMIT_SIGPENDING &&
              RLIMIT_MSGQUEUE == PPC_RLIMIT_MSGQUEUE && RLIMIT_NICE == PPC_RLIMIT_NICE && RLIMIT_RTPRIO == PPC_RLIMIT_RTPRIO &&
              RLIMIT_RTTIME == PPC_RLIMIT_RTTIME && RLIM_NLIMITS == PPC_RLIM_NLIMITS,
              "resources are the board's");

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
