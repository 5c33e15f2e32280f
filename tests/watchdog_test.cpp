// /dev/watchdog as the board's user space meets it, and the e500 cores'
// watchdogs behind it as the hardware behaves: the boot options, the ioctl
// table with hostile arguments, the absorbed first interrupt and the TIMEHOG
// that calls the core dumper once per boot, and the reset three silent
// periods later, which the next board reports through GETBOOTSTATUS.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "user/process.h"
#include "uapi/linux/watchdog.h"

#include "../tests/modules/tmod.h"
#include "hw/machine.h"

using namespace boardtest;

namespace {

constexpr uint32_t kUnmapped = 0x10, kSyspage = 0xbfffe000u, kKernel = 0xc0000000u;
constexpr uint32_t TCR_WIE = 0x08000000u, TCR_WRC = 0x30000000u, PERIOD_FIELDS = 0xc01e0000u;

hw::BoardDesc board(const std::string &args) {
  hw::BoardDesc d = hw::BoardDesc::route_processor();
  d.bootargs += " " + args;
  return d;
}

uint32_t tcr(unsigned cpu) { return sim_machine()->cores().mfspr(cpu, hw::SPR_TCR); }

// The period field of index p, as the driver writes it.
constexpr uint32_t field_of(unsigned p) {
  unsigned v = 64 - p;
  return ((v & 3u) << 30) | ((v & 0x3cu) << 15);
}

// Moves the board's clock as the hardware's time passes, then lets every
// thread of the board take what came meanwhile (a core held by a thread
// takes its interrupt when that thread enables them).
void advance(uint64_t ns) {
  sim_clock_advance_ns(ns);
  sim_settle();
}

// Ends the standby's run of the test: its result is the process's.
[[noreturn]] void end_standby() {
  fflush(stdout);
  std::exit(::testing::Test::HasFailure() ? 1 : 0);
}

struct BootCase {
  const char *name;
  const char *args;
  uint32_t timeout;
};

class WatchdogBoot : public ::testing::TestWithParam<BootCase> {};

// The index, not seconds; the watchdog is never armed at boot, whatever the
// command line says.
TEST_P(WatchdogBoot, OptionsSetThePeriodIndexAndNeverArm) {
  const BootCase &c = GetParam();
  boot(board(c.args));
  EXPECT_TRUE(klog_has("<6>PowerPC Book-E Watchdog Timer Loaded\n"));
  EXPECT_EQ(tcr(0), 0u);
  EXPECT_EQ(tcr(1), 0u);
  UserProcess p("wdt");
  uint32_t buf = p.alloc(4096);
  long fd = p.open("/dev/watchdog", PPC_O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(p.ioctl((int)fd, PPC_WDIOC_GETTIMEOUT, buf), 0);
  EXPECT_EQ(p.peek32(buf), c.timeout);
  // Open armed every core with that period, reset control 01 and the interrupt.
  for (unsigned cpu = 0; cpu < 2; cpu++) EXPECT_EQ(tcr(cpu), field_of(c.timeout) | 0x18000000u) << cpu;
  EXPECT_TRUE(klog_has("PowerPC Book-E Watchdog Timer Enabled (wdt_period=" + std::to_string(c.timeout) + ")\n"));
  EXPECT_EQ(p.close((int)fd), 0);
  EXPECT_TRUE(klog_has("<6>PowerPC Book-E Watchdog Timer Disabled\n"));
}

const BootCase kBoots[] = {
    {"Default", "", 33},
    {"HexPeriod", "wdt_period=0x20", 32},
    {"WdtOneDoesNotArm", "wdt=1", 33},
    {"WdtZero", "wdt=0 wdt_period=35", 35},
};
INSTANTIATE_TEST_SUITE_P(Options, WatchdogBoot, ::testing::ValuesIn(kBoots),
                         [](const auto &i) { return std::string(i.param.name); });

// Each command with good and hostile arguments, as an ordinary process of
// root's would make them (the device is root's alone).
TEST(WatchdogIoctl, TableWithBadPointersAndValues) {
  boot();
  sim_settle();
  Leftovers before = Leftovers::now();
  {
    UserProcess user("nobody", 1000, 1000, 0);
    EXPECT_EQ(user.open("/dev/watchdog", PPC_O_WRONLY), -EACCES);
  }
  UserProcess p("wdt");
  long fd = p.open("/dev/watchdog", PPC_O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(p.open("/dev/watchdog", PPC_O_WRONLY), -EBUSY);
  uint32_t buf = p.alloc(4096);
  int w = (int)fd;

  ppc_watchdog_info info{};
  ASSERT_EQ(p.ioctl_rec(w, PPC_WDIOC_GETSUPPORT, &info), 0);
  EXPECT_EQ((uint32_t)info.options, 0x00008080u);
  EXPECT_EQ((uint32_t)info.firmware_version, 0x80210000u);  // the kernel's table entry for the e500v2
  EXPECT_STREQ((const char *)info.identity, "PowerPC Book-E Watchdog");

  struct Case {
    const char *what;
    unsigned cmd;
    uint32_t arg;
    uint32_t in;  // the word at arg first
    long ret;
    long out;  // the word at arg after, -1: not looked at
  } cases[] = {
      {"status", PPC_WDIOC_GETSTATUS, buf, 0, 0, 0x8080},
      {"status to nowhere", PPC_WDIOC_GETSTATUS, kUnmapped, 0, -EFAULT, -1},
      {"status to the syspage", PPC_WDIOC_GETSTATUS, kSyspage, 0, -EFAULT, -1},
      {"support to the kernel", PPC_WDIOC_GETSUPPORT, kKernel, 0, -EFAULT, -1},
      {"boot status through the pointer", PPC_WDIOC_GETBOOTSTATUS, buf, 0x55, 0, 0},
      {"boot status to nowhere", PPC_WDIOC_GETBOOTSTATUS, kUnmapped, 0, -EFAULT, -1},
      {"enable card", PPC_WDIOC_SETOPTIONS, buf, PPC_WDIOS_ENABLECARD, 0, -1},
      {"disable card", PPC_WDIOC_SETOPTIONS, buf, PPC_WDIOS_DISABLECARD, -EINVAL, -1},
      {"options from nowhere", PPC_WDIOC_SETOPTIONS, kUnmapped, 0, -EINVAL, -1},
      {"keepalive", PPC_WDIOC_KEEPALIVE, 0, 0, 0, -1},
      {"timeout from nowhere", PPC_WDIOC_SETTIMEOUT, kUnmapped, 0, -EFAULT, -1},
      {"timeout to nowhere", PPC_WDIOC_GETTIMEOUT, kKernel, 0, -EFAULT, -1},
      {"unknown", 0x40045708u, buf, 0, -ENOTTY, -1},
      {"another type's", 0x40047401u, buf, 0, -ENOTTY, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    p.poke32(buf, c.in);
    EXPECT_EQ(p.ioctl(w, c.cmd, c.arg), c.ret);
    if (c.out >= 0) EXPECT_EQ(p.peek32(buf), (uint32_t)c.out);
  }
  // A refused timeout changed nothing.
  ASSERT_EQ(p.ioctl(w, PPC_WDIOC_GETTIMEOUT, buf), 0);
  EXPECT_EQ(p.peek32(buf), 33u);

  // Seconds become the smallest index whose real period (2^p ticks of the
  // 75 MHz time base) covers them: a longer timeout never gets a shorter period.
  struct Timeout {
    uint32_t seconds, index;
  } timeouts[] = {{1, 27}, {2, 28}, {60, 33}, {114, 33}, {115, 34}, {0xffffffffu, 59}, {3600, 38}};
  uint32_t last = 0;
  for (const Timeout &t : timeouts) {
    SCOPED_TRACE(t.seconds);
    p.poke32(buf, t.seconds);
    ASSERT_EQ(p.ioctl(w, PPC_WDIOC_SETTIMEOUT, buf), 0);
    ASSERT_EQ(p.ioctl(w, PPC_WDIOC_GETTIMEOUT, buf), 0);
    EXPECT_EQ(p.peek32(buf), t.index);
    if (t.seconds != 3600) EXPECT_GE(p.peek32(buf), last);
    last = p.peek32(buf);
    // Every core took the period, its other bits kept.
    for (unsigned cpu = 0; cpu < 2; cpu++) EXPECT_EQ(tcr(cpu) & PERIOD_FIELDS, field_of(t.index)) << cpu;
  }
  EXPECT_TRUE(klog_has("<6>PowerPC Book-E Watchdog time base bit set  to 38 at syspage time "));
  // A write strokes: its data is ignored, its count returned.
  EXPECT_EQ(p.write(w, "V"), 1);
  EXPECT_EQ(p.close(w), 0);
  // Closed, it opens again, and the enable masks the period fields before
  // it sets them: the index set last (38) is what every core holds now.
  fd = p.open("/dev/watchdog", PPC_O_WRONLY);
  ASSERT_GE(fd, 0);
  for (unsigned cpu = 0; cpu < 2; cpu++) EXPECT_EQ(tcr(cpu) & (PERIOD_FIELDS | TCR_WIE | TCR_WRC), field_of(38) | 0x18000000u);
  EXPECT_EQ(p.close((int)fd), 0);
  // Closing clears WIE, but the cores keep their reset control: software
  // cannot clear TCR[WRC] once set (only a reset does).
  for (unsigned cpu = 0; cpu < 2; cpu++) {
    EXPECT_EQ(tcr(cpu) & TCR_WIE, 0u);
    EXPECT_EQ(tcr(cpu) & TCR_WRC, 0x10000000u);
  }
  p.munmap(buf, 4096);
  sim_settle();
  Leftovers after = Leftovers::now();
  EXPECT_EQ(after.files, before.files);
  EXPECT_EQ(after.processes, before.processes + 1);  // p
}

// Open and never stroke: the first interrupt of each core is absorbed
// ("unmonitored mode": no timeout was set), the second is a TIMEHOG that
// moves the core to index 35 with its interrupt off and calls the core
// dumper, once per boot; three silent periods of the new period later the
// watchdog resets the board, and the next board reports it.
TEST(WatchdogTimehog, DumperOnceThenResetAndTheNextBootReportsIt) {
  const hw::BoardDesc desc = board("wdt_period=26");  // 2^26 ticks: about 0.9 s
  long standby = sim_restart_standby();
  ASSERT_GE(standby, 0);
  if (standby == 0) {
    boot(desc);
    EXPECT_EQ(sim_boot_reset_cause(), (int)hw::ResetCause::WATCHDOG);
    sim_settle();
    Leftovers before = Leftovers::now();
    {
      UserProcess p("wdt");
      uint32_t buf = p.alloc(4096);
      long fd = p.open("/dev/watchdog", PPC_O_WRONLY);
      EXPECT_GE(fd, 0);
      p.poke32(buf, 0x55);
      EXPECT_EQ(p.ioctl((int)fd, PPC_WDIOC_GETBOOTSTATUS, buf), 0);
      EXPECT_EQ(p.peek32(buf), 1u);
      EXPECT_EQ(p.close((int)fd), 0);
      EXPECT_EQ(p.munmap(buf, 4096), 0);
    }
    sim_settle();
    Leftovers after = Leftovers::now();
    EXPECT_EQ(after.files, before.files);
    EXPECT_EQ(after.processes, before.processes);
    end_standby();
  }
  boot(desc);
  UserProcess p("wdt");
  ASSERT_EQ(p.insmod("tmod_wdump"), 0);
  long dump = p.open("/dev/tmod_wdump");
  ASSERT_GE(dump, 0);
  long fd = p.open("/dev/watchdog", PPC_O_WRONLY);
  ASSERT_GE(fd, 0);
  tmod_wdump_rec rec{};
  // 40/3 ns per tick of the 75 MHz time base.
  const uint64_t period_ns = (1ull << 26) * 40 / 3 + 1;

  // Two periods: ENW, then WIS with the first interrupt, absorbed.
  advance(2 * period_ns);
  EXPECT_TRUE(klog_has("<6>PowerPC Book-E Watchdog is in unmonitored mode\n"));
  EXPECT_FALSE(klog_has("TIMEHOG"));
  ASSERT_EQ(p.ioctl_rec((int)dump, TMOD_WDUMP_GET, &rec), 0);
  EXPECT_EQ((uint32_t)rec.calls, 0u);
  // Two more: the second interrupt with no stroke between is a TIMEHOG, on
  // both cores at the same boundary; the dumper hears of the first only.
  advance(2 * period_ns);
  std::string log = klog();
  size_t first = log.find("<6>PowerPC Book-E Watchdog TIMEHOG event\n");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find("<6>PowerPC Book-E Watchdog TIMEHOG event\n", first + 1), std::string::npos);
  EXPECT_NE(log.find("<0>PowerPC Book-E Watchdog exception handler invoking core dumper\n"), std::string::npos);
  for (unsigned cpu = 0; cpu < 2; cpu++) {
    SCOPED_TRACE(cpu);
    EXPECT_EQ(tcr(cpu) & PERIOD_FIELDS, 0x400e0000u);  // index 35
    EXPECT_EQ(tcr(cpu) & TCR_WIE, 0u);
    EXPECT_EQ(tcr(cpu) & TCR_WRC, 0x10000000u);
  }
  ASSERT_EQ(p.ioctl_rec((int)dump, TMOD_WDUMP_GET, &rec), 0);
  EXPECT_EQ((uint32_t)rec.calls, 1u);
  EXPECT_EQ((uint32_t)rec.flags, 0x80000000u);
  EXPECT_EQ((uint32_t)rec.trap, 0x3200u);
  // GETTIMEOUT still gives what user space set.
  uint32_t buf = p.alloc(4096);
  ASSERT_EQ(p.ioctl((int)fd, PPC_WDIOC_GETTIMEOUT, buf), 0);
  EXPECT_EQ(p.peek32(buf), 26u);

  // Three silent periods of index 35 (about 458 s each): ENW, WIS with no
  // interrupt, then the reset WRC selects. The board stops; its calls fail.
  const uint64_t long_ns = (1ull << 35) * 40 / 3 + 1;
  sim_clock_advance_ns(3 * long_ns + period_ns);
  ASSERT_EQ(sim_board_reset_cause(), (int)hw::ResetCause::WATCHDOG);
  EXPECT_EQ(p.ioctl((int)fd, PPC_WDIOC_KEEPALIVE, 0), -EIO);
  ASSERT_EQ(sim_restart_handover(), 0);
  EXPECT_EQ(sim_restart_wait(), 0);
}

}  // namespace
