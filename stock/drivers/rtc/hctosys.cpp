// At the end of boot the system time is set from "rtc0".
#include "linux/init.h"
#include "linux/kernel.h"
#include "linux/rtc.h"
#include "linux/time.h"

namespace {

// Reads the clock, checks the result, converts it to seconds and sets the system time from it,
// holding a reference to the RTC device from open to close.
int rtc_hctosys(void) {
  struct rtc_time tm;
  struct rtc_device *rtc = rtc_class_open("rtc0");
  if (!rtc) {
    printk(KERN_ERR "%s: unable to open rtc device (%s)\n", "drivers/rtc/hctosys.c", "rtc0");
    return -ENODEV;
  }
  int err = rtc_read_time(rtc, &tm);
  if (err == 0) err = rtc_valid_tm(&tm);
  if (err == 0) {
    unsigned long secs;
    rtc_tm_to_time(&tm, &secs);
    // The clock gives whole seconds, so the true time lies anywhere within that second; starting
    // at its middle keeps the rounding error to half a second.
    struct timespec tv = {.tv_sec = (time_t)secs, .tv_nsec = NSEC_PER_SEC >> 1};
    do_settimeofday(&tv);
    dev_info(rtc->dev.parent, "setting system clock to %d-%02d-%02d %02d:%02d:%02d UTC (%u)\n", tm.tm_year + 1900,
             tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, (unsigned)secs);
  } else {
    dev_err(rtc->dev.parent, "hctosys: unable to read the hardware clock\n");
  }
  rtc_class_close(rtc);
  return 0;
}
late_initcall_sync(rtc_hctosys);

}  // namespace
