// The platform's side of the persistent clock: the system time, shifted by the
// board's time-zone offset and a second ahead (the RTC takes the write at the
// next second), handed to the machine description's set_rtc_time.
#include "asm/machdep.h"
#include "asm/time.h"
#include "linux/export.h"
#include "linux/rtc.h"

extern "C" {

SIM_API long timezone_offset;

// Calendar time of a count of seconds: full year, months from 1.
void to_tm(int tim, struct rtc_time *tm) {
  rtc_time_to_tm((unsigned long)(unsigned)tim, tm);
  tm->tm_year += 1900;
  tm->tm_mon += 1;
}

int update_persistent_clock(struct timespec now) {
  struct rtc_time tm;
  if (!ppc_md.set_rtc_time) return 0;
  to_tm((int)(now.tv_sec + 1 + timezone_offset), &tm);
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return ppc_md.set_rtc_time(&tm);
}

}  // extern "C"
