// The e500 cores' Book-E timer and watchdog as the hardware behaves, and what
// a reset keeps for the next board: driven through the cores' registers and
// the machine's clock, with no kernel.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "hw/machine.h"

namespace {

constexpr hw::u32 WRC01 = 0x10000000, WRC10 = 0x20000000;

// The TCR period field for a period of 2^p ticks.
constexpr hw::u32 period_field(unsigned p) {
  unsigned v = 64 - p;
  return ((v & 3u) << 30) | ((v & 0x3cu) << 15);
}

struct Board {
  hw::BoardDesc desc = hw::BoardDesc::route_processor();
  std::unique_ptr<hw::Machine> m;
  unsigned interrupts[2] = {};
  std::vector<hw::ResetRecord> resets;
  static Board *self;
  Board() {
    m = std::make_unique<hw::Machine>(desc);
    self = this;
    m->cores().set_watchdog_vector([](unsigned cpu) { self->interrupts[cpu]++; });
    m->set_reset_hook([](const hw::ResetRecord &r) { self->resets.push_back(r); });
  }
  ~Board() {
    m->cores().set_watchdog_vector(nullptr);
    m->set_reset_hook(nullptr);
  }
  hw::Cores &cores() { return m->cores(); }
  // Board time of the n-th period boundary of 2^p ticks.
  hw::u64 ns_at(unsigned p, hw::u64 n) const {
    const hw::u64 ticks = n << p, f = desc.tb_freq;
    return ticks / f * 1000000000u + ((ticks % f) * 1000000000u + f - 1) / f;
  }
  void run_to(hw::u64 ns) { m->events().run_until(ns); }
};
Board *Board::self;

// One period of 2^p ticks per step: ENW, then WIS with the interrupt when
// WIE is on, then the reset that WRC selects, with TSR[WRS] holding WRC.
TEST(BookeWatchdog, TimesOutOnTheTimeBaseBitThroughEnwWisAndReset) {
  struct Case {
    bool wie;
    hw::u32 wrc;
  } cases[] = {{true, WRC01}, {false, WRC10}, {true, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.wrc);
    Board b;
    const unsigned p = 20;  // 2^20 ticks at 75 MHz: about 14 ms
    b.cores().mtspr(1, hw::SPR_TCR, period_field(p) | c.wrc | (c.wie ? hw::TCR_WIE : 0));
    EXPECT_EQ(b.cores().mfspr(1, hw::SPR_TCR), period_field(p) | c.wrc | (c.wie ? hw::TCR_WIE : 0));
    b.run_to(b.ns_at(p, 1) - 1);
    EXPECT_EQ(b.cores().mfspr(1, hw::SPR_TSR), 0u);
    b.run_to(b.ns_at(p, 1));
    EXPECT_EQ(b.cores().mfspr(1, hw::SPR_TSR), hw::TSR_ENW);
    b.run_to(b.ns_at(p, 2));
    EXPECT_EQ(b.cores().mfspr(1, hw::SPR_TSR), hw::TSR_ENW | hw::TSR_WIS);
    EXPECT_EQ(b.interrupts[1], c.wie ? 1u : 0u);
    EXPECT_EQ(b.interrupts[0], 0u);
    b.run_to(b.ns_at(p, 3));
    EXPECT_EQ(b.cores().watchdog_timeouts(1), 3u);
    EXPECT_EQ(b.cores().watchdog_timeouts(0), 0u);  // core 0's period field is 0: never
    if (!c.wrc) {
      EXPECT_TRUE(b.resets.empty());
      EXPECT_FALSE(b.m->in_reset());
      b.run_to(b.ns_at(p, 4));
      EXPECT_EQ(b.cores().watchdog_timeouts(1), 4u);  // it goes on timing out, harmlessly
      continue;
    }
    ASSERT_EQ(b.resets.size(), 1u);
    EXPECT_EQ(b.resets[0].cause, (hw::u32)hw::ResetCause::WATCHDOG);
    EXPECT_EQ(b.resets[0].cpu, 1u);
    EXPECT_EQ(b.resets[0].tsr_wrs[1], c.wrc);
    EXPECT_EQ(b.resets[0].tsr_wrs[0], 0u);
    EXPECT_TRUE(b.m->in_reset());
    // The reset clears TCR and the status but WRS, and the watchdog stops.
    EXPECT_EQ(b.cores().mfspr(1, hw::SPR_TCR), 0u);
    EXPECT_EQ(b.cores().mfspr(1, hw::SPR_TSR), c.wrc);
    b.run_to(b.ns_at(p, 10));
    EXPECT_EQ(b.cores().watchdog_timeouts(1), 3u);
  }
}

// Software clears ENW and WIS by writing ones (a stroke keeps the core from
// its reset), writes of zeros change nothing, and WRC cannot be cleared once
// set: the reset it selects stays armed whatever TCR is given later.
TEST(BookeWatchdog, StatusIsWriteOneToClearAndResetControlSticks) {
  Board b;
  const unsigned p = 20;
  b.cores().mtspr(0, hw::SPR_TCR, period_field(p) | WRC01 | hw::TCR_WIE);
  for (hw::u64 n = 1; n <= 6; n++) {
    b.run_to(b.ns_at(p, n));
    if (n % 2 == 0) {
      EXPECT_EQ(b.cores().mfspr(0, hw::SPR_TSR), hw::TSR_ENW | hw::TSR_WIS);
      b.cores().mtspr(0, hw::SPR_TSR, 0);  // no bit cleared
      EXPECT_EQ(b.cores().mfspr(0, hw::SPR_TSR), hw::TSR_ENW | hw::TSR_WIS);
      b.cores().mtspr(0, hw::SPR_TSR, hw::TSR_ENW | hw::TSR_WIS);
      EXPECT_EQ(b.cores().mfspr(0, hw::SPR_TSR), 0u);
    }
  }
  EXPECT_TRUE(b.resets.empty());
  EXPECT_EQ(b.interrupts[0], 3u);
  // The driver's disable: WIE, WRC and the low WP bit cleared. WRC stays.
  b.cores().mtspr(0, hw::SPR_TCR, b.cores().mfspr(0, hw::SPR_TCR) & 0x87ffffffu);
  EXPECT_EQ(b.cores().mfspr(0, hw::SPR_TCR) & (hw::TCR_WRC | hw::TCR_WIE), WRC01);
  EXPECT_EQ(hw::tcr_wdt_field(b.cores().mfspr(0, hw::SPR_TCR)), 64u - p);  // WP's low bit was 0
  for (hw::u64 n = 7; n <= 9; n++) b.run_to(b.ns_at(p, n));
  ASSERT_EQ(b.resets.size(), 1u);
  EXPECT_EQ(b.interrupts[0], 3u);  // no interrupt with WIE off
  EXPECT_EQ(b.resets[0].tsr_wrs[0], WRC01);
}

// The time base a core writes moves its watchdog's next time-out with it.
TEST(BookeWatchdog, TimeBaseWriteMovesTheNextTimeOut) {
  Board b;
  const unsigned p = 24;
  b.run_to(1000000);
  const hw::u64 tb = b.cores().time_base(0);
  EXPECT_EQ(tb, (hw::u64)b.desc.tb_freq / 1000);
  b.cores().mtspr(0, hw::SPR_TBL_W, 0);
  b.cores().mtspr(0, hw::SPR_TBU_W, 0);
  EXPECT_EQ(b.cores().time_base(0), 0u);
  EXPECT_EQ(b.cores().time_base(1), tb);  // each core has its own
  b.cores().mtspr(0, hw::SPR_TCR, period_field(p));
  b.run_to(1000000 + b.ns_at(p, 1) - 1);
  EXPECT_EQ(b.cores().watchdog_timeouts(0), 0u);
  b.run_to(1000000 + b.ns_at(p, 1));
  EXPECT_EQ(b.cores().watchdog_timeouts(0), 1u);
}

// DEVDISR's core bits hold a core: its watchdog times out no more.
TEST(BookeWatchdog, DevdisrStopsTheCore) {
  Board b;
  const unsigned p = 20;
  for (unsigned cpu = 0; cpu < 2; cpu++) b.cores().mtspr(cpu, hw::SPR_TCR, period_field(p));
  b.m->bus_write(b.m->ccsr() + hw::GUTS_OFFSET + hw::GUTS_DEVDISR, hw::DEVDISR_CORE1, 4);
  EXPECT_TRUE(b.cores().disabled(1));
  EXPECT_FALSE(b.cores().disabled(0));
  b.run_to(b.ns_at(p, 2));
  EXPECT_EQ(b.cores().watchdog_timeouts(0), 2u);
  EXPECT_EQ(b.cores().watchdog_timeouts(1), 0u);
  EXPECT_EQ(b.m->bus_read(b.m->ccsr() + hw::GUTS_OFFSET + hw::GUTS_DEVDISR, 4), hw::DEVDISR_CORE1);
}

// The state file carries what DRAM and the cores keep across the reset: the
// written pages, the record and TSR[WRS]; the next machine maps that RAM and
// reads it as the last one left it, and its own writes stay its own.
TEST(MachineReset, StateFileCarriesRamRecordAndWrs) {
  int fd = memfd_create("state", 0);
  ASSERT_GE(fd, 0);
  {
    Board b;
    std::memcpy(b.m->ram() + 0x123456, "kept across", 12);
    b.m->ram()[b.desc.ram_size - 1] = 0x5a;
    b.cores().mtspr(0, hw::SPR_TCR, period_field(20) | WRC01);
    b.run_to(b.ns_at(20, 3));
    ASSERT_TRUE(b.m->in_reset());
    ASSERT_EQ(b.m->save_state(fd), 0);
  }
  Board b;
  EXPECT_EQ(b.m->what_reset().cause, (hw::u32)hw::ResetCause::POWER_ON);
  ASSERT_EQ(b.m->restore_state(fd), 0);
  EXPECT_STREQ((const char *)b.m->ram() + 0x123456, "kept across");
  EXPECT_EQ(b.m->ram()[b.desc.ram_size - 1], 0x5a);
  EXPECT_EQ(b.m->ram()[0x200000], 0);
  EXPECT_EQ(b.m->what_reset().cause, (hw::u32)hw::ResetCause::WATCHDOG);
  EXPECT_EQ(b.cores().mfspr(0, hw::SPR_TSR), WRC01);
  EXPECT_EQ(b.cores().mfspr(1, hw::SPR_TSR), 0u);
  b.m->ram()[0x123456] = 'K';
  char first = 0;
  ASSERT_EQ(pread(fd, &first, 1, 4096 + 0x123456), 1);
  EXPECT_EQ(first, 'k');
  // The monitor reports the cause in its console log.
  b.m->boot_monitor();
  const char *log = (const char *)b.m->ram() + b.m->bdinfo_phys() + 0x4000;
  EXPECT_NE(std::strstr(log, "ferrik: reset cause: watchdog\n"), nullptr) << log;
  // A file of another RAM size is not this machine's.
  hw::BoardDesc small = b.desc;
  small.ram_size = 256u << 20;
  hw::Machine other(small);
  EXPECT_EQ(other.restore_state(fd), -EINVAL);
  close(fd);
}

}  // namespace
