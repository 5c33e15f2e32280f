#pragma once
// The wall clock. Inside the kernel a timespec and a timeval are of the
// host's word (the C library's layout, whichever header names them first);
// what crosses to user space is converted to the board's layout.
#include "linux/types.h"

#ifndef _STRUCT_TIMESPEC
#define _STRUCT_TIMESPEC 1
struct timespec {
  time_t tv_sec;
  long tv_nsec;
};
#endif
#ifndef __timeval_defined
#define __timeval_defined 1
struct timeval {
  time_t tv_sec;
  long tv_usec;
};
#endif

#define NSEC_PER_SEC 1000000000L
#define NSEC_PER_USEC 1000L
#define USEC_PER_SEC 1000000L

#ifdef __cplusplus
extern "C" {
#endif
extern struct timespec xtime;  // the wall clock at the last tick
void getnstimeofday(struct timespec *ts);
void do_gettimeofday(struct timeval *tv);
int do_settimeofday(struct timespec *tv);
struct timespec current_kernel_time(void);
unsigned long get_seconds(void);
#ifdef __cplusplus
}
#endif
