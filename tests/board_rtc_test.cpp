// The board's DS1307 as "rtc0", and the kernel keeping it in step with the
// system time.
#include <gtest/gtest.h>

#include "hw/peripherals.h"
#include "support/user.h"

using namespace rptest;

namespace {

TEST(Rtc0, ReadsTheClockOnBusZero) {
  hw::Machine &m = boot();
  hw::Ds1307 &rtc = m.peripherals().rtc();
  rtc.set_time(1781740800 + 3 * 3600 + 25 * 60 + 7);  // 2026-06-18 03:25:07 UTC
  UserProcess p;
  EXPECT_EQ(p.read_file("/sys/class/rtc/rtc0/name"), "ds1307\n");
  EXPECT_EQ(p.read_file("/sys/class/rtc/rtc0/date"), "2026-06-18\n");
  EXPECT_EQ(p.read_file("/sys/class/rtc/rtc0/time"), "03:25:07\n");
  sim_clock_advance_ns(61ull * 1000000000u);
  EXPECT_EQ(p.read_file("/sys/class/rtc/rtc0/time"), "03:26:08\n");
  EXPECT_EQ(p.read_file("/sys/class/rtc/rtc0/since_epoch"), std::to_string(1781740800 + 3 * 3600 + 26 * 60 + 8) + "\n");
  EXPECT_TRUE(klog_has("0-0068: rtc core: registered ds1307 as rtc0"));
}

}  // namespace
