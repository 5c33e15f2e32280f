#pragma once
// Resource limits of a process (held in its signal_struct, shared by its
// threads, inherited over fork and kept over exec).
#include "linux/types.h"
#include "uapi/linux/resource.h"

// The resources as the kernel names them; their user-side twins are in
// uapi/linux/resource.h.
#define RLIMIT_CPU 0
#define RLIMIT_FSIZE 1
#define RLIMIT_DATA 2
#define RLIMIT_STACK 3
#define RLIMIT_CORE 4
#define RLIMIT_RSS 5
#define RLIMIT_NPROC 6
#define RLIMIT_NOFILE 7
#define RLIMIT_MEMLOCK 8
#define RLIMIT_AS 9
#define RLIMIT_LOCKS 10
#define RLIMIT_SIGPENDING 11
#define RLIMIT_MSGQUEUE 12
#define RLIMIT_NICE 13
#define RLIMIT_RTPRIO 14
#define RLIMIT_RTTIME 15
#define RLIM_NLIMITS 16
static_assert(RLIMIT_CPU == PPC_RLIMIT_CPU && RLIMIT_FSIZE == PPC_RLIMIT_FSIZE && RLIMIT_DATA == PPC_RLIMIT_DATA &&
              RLIMIT_STACK == PPC_RLIMIT_STACK && RLIMIT_CORE == PPC_RLIMIT_CORE && RLIMIT_RSS == PPC_RLIMIT_RSS &&
              RLIMIT_NPROC == PPC_RLIMIT_NPROC && RLIMIT_NOFILE == PPC_RLIMIT_NOFILE && RLIMIT_MEMLOCK == PPC_RLIMIT_MEMLOCK &&
              RLIMIT_AS == PPC_RLIMIT_AS && RLIMIT_LOCKS == PPC_RLIMIT_LOCKS && RLIMIT_SIGPENDING == PPC_RLIMIT_SIGPENDING &&
              RLIMIT_MSGQUEUE == PPC_RLIMIT_MSGQUEUE && RLIMIT_NICE == PPC_RLIMIT_NICE && RLIMIT_RTPRIO == PPC_RLIMIT_RTPRIO &&
              RLIMIT_RTTIME == PPC_RLIMIT_RTTIME && RLIM_NLIMITS == PPC_RLIM_NLIMITS,
              "resources are the board's");

#define RLIM_INFINITY (~0UL)
// What the board's 32-bit user space holds for RLIM_INFINITY.
#define COMPAT_RLIM_INFINITY 0xffffffffUL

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
static_assert(COMPAT_RLIM_INFINITY == PPC_RLIM_INFINITY,
              "the kernel's resource values are the board's");
