// The board's DS1307 as "rtc0", and the kernel keeping it in step with the
// system time: after every time setting and every 659 s.
#include <gtest/gtest.h>

#include "asm/machdep.h"
#include "hw/peripherals.h"
#include "linux/rtc.h"
#include "linux/time.h"
#include "linux/timer.h"
#include "user/process.h"

using namespace boardtest;

extern "C" long timezone_offset;

namespace {

constexpr long long kJune18 = 1781740800;  // 2026-06-18 00:00:00 UTC

TEST(Rtc0, ReadsTheClockOnBusZero) {
  hw::Machine &m = boot();
  sim_clock_discrete(0);
  hw::Ds1307 &rtc = m.peripherals().rtc();
  rtc.set_time(kJune18 + 3 * 3600 + 25 * 60 + 7);
  UserProcess p;
  EXPECT_EQ(p.read_file("/sys/class/rtc/rtc0/name"), "ds1307\n");
  EXPECT_EQ(p.read_file("/sys/class/rtc/rtc0/date"), "2026-06-18\n");
  EXPECT_EQ(p.read_file("/sys/class/rtc/rtc0/time"), "03:25:07\n");
  EXPECT_EQ(p.read_file("/sys/class/rtc/rtc0/since_epoch"), std::to_string(kJune18 + 3 * 3600 + 25 * 60 + 7) + "\n");
  EXPECT_TRUE(klog_has("0-0068: rtc core: registered ds1307 as rtc0"));
}

// Moves the clock a jiffy at a time, letting the RTC workqueue run, until the
// DS1307 has been written `writes` times; the wall clock at that moment.
struct timespec run_until_write(hw::Ds1307 &rtc, unsigned writes, unsigned max_jiffies) {
  struct timespec now = {};
  for (unsigned i = 0; i < max_jiffies && rtc.time_writes() < writes; i++) {
    sim_clock_advance_jiffies(1);
    sim_settle();
  }
  getnstimeofday(&now);
  return now;
}

class RtcSync : public ::testing::Test {
 protected:
  void SetUp() override {
    hw::BoardDesc d = hw::BoardDesc::route_processor();
    d.populate = [](hw::Machine &m) { m.peripherals().rtc().set_time(kJune18 + 12 * 3600); };
    m_ = &boot(d);
    // The test moves the clock itself, a jiffy at a time.
    sim_clock_discrete(0);
    rtc_ = &m_->peripherals().rtc();
  }
  hw::Machine *m_ = nullptr;
  hw::Ds1307 *rtc_ = nullptr;
};

TEST_F(RtcSync, BootTakesTheTimeFromRtc0AndWritesItBack) {
  // The system time is the RTC's, set at the half second.
  struct timespec now;
  getnstimeofday(&now);
  long long boot_rtc = rtc_->time();
  EXPECT_TRUE(klog_has("0-0068: setting system clock to 2026-06-18 12:00:"));
  EXPECT_LE(now.tv_sec, boot_rtc);
  EXPECT_GE(now.tv_sec, boot_rtc - 1);
  // The setting armed the update: within about a second the RTC is written,
  // at the half second, with the second to come.
  struct timespec at = run_until_write(*rtc_, 1, 2 * HZ);
  ASSERT_EQ(rtc_->time_writes(), 1u);
  EXPECT_NEAR(at.tv_nsec, 500000000L, 10000000L);
  EXPECT_EQ(rtc_->time(), at.tv_sec + 1);
}

TEST_F(RtcSync, SettimeofdayReachesTheRtcWithTheTimeZoneOffset) {
  run_until_write(*rtc_, 1, 2 * HZ);
  timezone_offset = 3600;
  UserProcess p;
  uint32_t tv = p.alloc(8);
  const long long noon = kJune18 + 86400 + 12 * 3600;  // 2026-06-19 12:00:00.4
  const uint8_t rec[8] = {(uint8_t)(noon >> 24), (uint8_t)(noon >> 16), (uint8_t)(noon >> 8), (uint8_t)noon,
                          0x00, 0x06, 0x1a, 0x80};  // 400000 us
  p.poke(tv, rec, sizeof rec);
  u64 t0 = sim_clock_ns();
  EXPECT_EQ(p.call(ulib::settimeofday, tv, 0), 0);
  struct timespec at = run_until_write(*rtc_, 2, HZ);
  ASSERT_EQ(rtc_->time_writes(), 2u);
  // One jiffy to the update timer, then the wait for the half second.
  EXPECT_LE(sim_clock_ns() - t0, 110000000ull);
  EXPECT_EQ(at.tv_sec, noon);
  EXPECT_EQ(rtc_->time(), noon + 3600 + 1);  // 13:00:01
  EXPECT_EQ(rtc_->reg(2), 0x13);
  EXPECT_EQ(rtc_->reg(1), 0x00);
  EXPECT_EQ(rtc_->reg(0), 0x01);
}

TEST_F(RtcSync, EverySixHundredFiftyNineSeconds) {
  struct timespec first = run_until_write(*rtc_, 1, 2 * HZ);
  ASSERT_EQ(rtc_->time_writes(), 1u);
  sim_clock_advance_ns(658ull * 1000000000u);
  sim_settle();
  EXPECT_EQ(rtc_->time_writes(), 1u);
  struct timespec second = run_until_write(*rtc_, 2, 2 * HZ);
  ASSERT_EQ(rtc_->time_writes(), 2u);
  // 659 s, then on to the next half second.
  EXPECT_EQ(second.tv_sec - first.tv_sec, 660);
  EXPECT_NEAR(second.tv_nsec, 500000000L, 10000000L);
  EXPECT_EQ(rtc_->time(), second.tv_sec + 1);
}

TEST_F(RtcSync, SettingTheTimeNeedsTheCapability) {
  run_until_write(*rtc_, 1, 2 * HZ);
  UserProcess p("date", 1000, 1000, 0);
  uint32_t tv = p.alloc(8);
  const uint8_t rec[8] = {0x70, 0, 0, 0, 0, 0, 0, 0};
  p.poke(tv, rec, sizeof rec);
  EXPECT_EQ(p.call(ulib::settimeofday, tv, 0), -EPERM);
  EXPECT_EQ(p.call(ulib::settimeofday, 0x10, 0), -EFAULT);
}

// Reading the RTC needs I2C transfers: from a timer it is refused, with one warning.
struct timer_list reader;
struct rtc_time read_tm;
void read_rtc(unsigned long) { ppc_md.get_rtc_time(&read_tm); }

TEST_F(RtcSync, GetRtcTimeFromATimerIsRefused) {
  ASSERT_NE(ppc_md.get_rtc_time, nullptr);
  read_tm.tm_year = -1;
  for (int i = 0; i < 2; i++) {
    setup_timer(&reader, read_rtc, 0);
    mod_timer(&reader, jiffies + 1);
    sim_clock_advance_jiffies(2);
    sim_settle();
  }
  EXPECT_EQ(read_tm.tm_year, -1);
  std::string log = klog();
  const std::string msg = "KVR: qel_get_rtc_time called from incorrect context\n";
  size_t first = log.find(msg);
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(log.find(msg, first + 1), std::string::npos);
  size_t warn = log.find("WARNING: at ");
  ASSERT_NE(warn, std::string::npos);
  EXPECT_EQ(log.find("WARNING: at ", warn + 1), std::string::npos);
  // From process context it reads the clock.
  struct rtc_time tm;
  ppc_md.get_rtc_time(&tm);
  EXPECT_EQ(tm.tm_year, 126);
}

}  // namespace
