#pragma once
// Resource limits of a process (held in its signal_struct, shared by its
// threads, inherited over fork and kept over exec).
#include "linux/types.h"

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
