/*
 * Converts between signed nanosecond counts and timespec or timeval pairs, and reads the wall
 * clock as such a count.
 */
#pragma once
// Kernel time stamps: nanoseconds of the wall clock in one 64-bit word, as
// packets carry them.
#include "linux/time.h"
#include "linux/types.h"

typedef union ktime {
  s64 tv64;
} ktime_t;

static inline ktime_t ktime_set(long secs, unsigned long nsecs) {
  // Widened before the multiplication: 3 seconds in nanoseconds already overflow a 32-bit long.
  ktime_t k = {.tv64 = (s64)secs * NSEC_PER_SEC + (s64)nsecs};
  return k;
}
static inline ktime_t timespec_to_ktime(struct timespec ts) { return ktime_set(ts.tv_sec, ts.tv_nsec); }
static inline struct timespec ktime_to_timespec(ktime_t kt) {
  struct timespec ts;
  ts.tv_sec = (time_t)(kt.tv64 / NSEC_PER_SEC);
  // Division truncates toward zero, so -1.5 s becomes -1 and -500000000.
  ts.tv_nsec = (long)(kt.tv64 % NSEC_PER_SEC);
  return ts;
}
static inline struct timeval ktime_to_timeval(ktime_t kt) {
  struct timeval tv;
  tv.tv_sec = (time_t)(kt.tv64 / NSEC_PER_SEC);
  // 1234567890 ns gives 1 s and 234567 us; the last 890 ns are dropped.
  tv.tv_usec = (suseconds_t)(kt.tv64 % NSEC_PER_SEC / NSEC_PER_USEC);
  return tv;
}
static inline ktime_t ktime_get_real(void) {
  struct timespec ts;
  getnstimeofday(&ts);
  return timespec_to_ktime(ts);
}
