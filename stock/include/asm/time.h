#pragma once
#include "linux/time.h"
#include "linux/types.h"
#ifdef __cplusplus
extern "C" {
#endif
extern unsigned long ppc_tb_freq;
extern unsigned long tb_ticks_per_jiffy;
u64 get_tb(void);
// The persistent clock: the system time (a second ahead, shifted by the
// time-zone offset) to the machine description's set_rtc_time.
struct rtc_time;
extern long timezone_offset;
void to_tm(int tim, struct rtc_time *tm);
int update_persistent_clock(struct timespec now);
void generic_calibrate_decr(void);
#ifdef __cplusplus
}
#endif
