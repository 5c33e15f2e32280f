#pragma once
#include "linux/types.h"
#define HZ 250
#define USER_HZ 100
#ifdef __cplusplus
extern "C" {
#endif
extern volatile unsigned long jiffies;
extern u64 jiffies_64;
u64 get_jiffies_64(void);
unsigned long msecs_to_jiffies(unsigned int m);
unsigned long usecs_to_jiffies(unsigned int u);
unsigned int jiffies_to_msecs(unsigned long j);
unsigned int jiffies_to_usecs(unsigned long j);
#ifdef __cplusplus
}
#endif
// The boot CPU moves jiffies while the other reads it without a lock: every
// read is one whole-word load (READ_ONCE), as a volatile read is on the board.
#define jiffies (READ_ONCE(jiffies))
#define time_after(a, b) ((long)(b) - (long)(a) < 0)
#define time_before(a, b) time_after(b, a)
#define time_after_eq(a, b) ((long)(a) - (long)(b) >= 0)
#define time_before_eq(a, b) time_after_eq(b, a)
#define INITIAL_JIFFIES ((unsigned long)(unsigned int)(-300 * HZ))
