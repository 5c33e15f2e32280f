// The board's Ethernet PHYs through the boot path, the device models and what
// a user process sees: the PHYs on the MDIO bus (the management port's PHY
// read by its id, the link at address 2 made without reading it), the link
// followed by the PHY state machine into /sys/class/net, PHY power, the link
// LED and the PHY interrupt mask through the CPLD, the board's PHY settings.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "hw/cpld_fpga.h"
#include "hw/machine.h"
#include "linux/sched.h"
#include "sim/sim.h"
#include "user/process.h"

using namespace boardtest;

namespace {

constexpr u32 LED_OFF = 0x00000400;   // cp_led_control: the PHY link LED, set = off
constexpr u32 PHY_MASK = 0x00100000;  // rp_locint_mask: the PHY interrupt
const std::string kEth0 = "/sys/class/net/eth0/";
const std::string kEth1 = "/sys/class/net/eth1/";
const std::string kEth2 = "/sys/class/net/eth2/";
const std::string kMdio = "/sys/bus/mdio_bus/devices/mdio@ffe24520:";

// The PHY state machine runs once a second from the kernel's workqueue.
void run_seconds(unsigned n) {
  for (unsigned i = 0; i < n; i++) {
    sim_clock_advance_jiffies(250);
    sim_settle();
  }
}

std::string read_or_errno(UserProcess &p, const std::string &path) {
  std::string s;
  long r = p.try_read_file(path, &s);
  return r < 0 ? "errno " + std::to_string(-r) : s;
}

hw::BoardDesc board_with_phys(std::vector<hw::PhyDesc> phys) {
  hw::BoardDesc d = hw::BoardDesc::route_processor();
  d.eth.phys = std::move(phys);
  return d;
}

const hw::PhyDesc kMgmt = {.addr = 1, .id = hw::PHY_ID_88E1112, .mac = 0, .irq = true};

class Phy : public ::testing::Test {
 protected:
  void boot_board(const hw::BoardDesc &d = hw::BoardDesc::route_processor()) {
    m_ = &boot(d);
    cpld_ = m_->cpld();
  }
  u32 led() { return cpld_->get(hw::cpld::CP_LED_CONTROL) & LED_OFF; }
  u32 phy_mask() { return cpld_->get(hw::cpld::RP_LOCINT_MASK) & PHY_MASK; }
  void up(UserProcess &p, const std::string &eth) { ASSERT_EQ(p.write_file(eth + "flags", "0x1003"), 6); }
  void down(UserProcess &p, const std::string &eth) { ASSERT_EQ(p.write_file(eth + "flags", "0x1002"), 6); }
  hw::Machine *m_ = nullptr;
  hw::CpldFpga *cpld_ = nullptr;
};

TEST_F(Phy, BusAndDevicesAtBoot) {
  boot_board();
  UserProcess p;
  EXPECT_EQ(p.read_file(kMdio + "01/phy_id"), "0x01410c92\n");
  EXPECT_EQ(p.read_file(kMdio + "02/phy_id"), "0x01410cc1\n");
  // Address 2 was made without a single management frame.
  EXPECT_EQ(m_->mdio().frames(2), 0u);
  EXPECT_TRUE(klog_has("<6>Freescale PowerQUICC MII Bus: probed\n"));
  EXPECT_TRUE(klog_has("<6>QEL: phy 1 feat 000002ff supported 000002ff advert 000002ff\n"));
  EXPECT_TRUE(klog_has("<6>QEL: phy 2 feat 000002ff supported 000002f0 advert 000002f0\n"));
  for (const std::string &eth : {kEth0, kEth1}) {
    EXPECT_EQ(p.read_file(eth + "flags"), "0x1002\n");
    EXPECT_EQ(read_or_errno(p, eth + "carrier"), "errno 22");
    EXPECT_EQ(read_or_errno(p, eth + "speed"), "errno 22");
    EXPECT_EQ(p.read_file(eth + "operstate"), "down\n");
  }
  // Nothing runs the PHYs before an interface comes up.
  EXPECT_EQ(phy_mask(), PHY_MASK);
}

// ---- the management port: link, LED, power, interrupt ----

struct LinkCase {
  const char *name;
  unsigned speed;
  bool full;
  bool link;  // the MAC takes no 1000 Mb/s half duplex, so nothing is negotiated then
  bool led_on;
};

class PhyLink : public Phy, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(PhyLink, SysfsAndLedFollowThePartner) {
  const LinkCase &c = GetParam();
  boot_board();
  // Other LEDs of the register are the CPLD module's: they stay as they are.
  cpld_->set(hw::cpld::CP_LED_CONTROL, 0x000001a5);
  hw::MarvellPhy &phy = *m_->phy(1);
  UserProcess p;
  phy.set_partner(true, c.speed, c.full);
  up(p, kEth0);
  run_seconds(3);
  EXPECT_EQ(p.read_file(kEth0 + "carrier"), c.link ? "1\n" : "0\n");
  EXPECT_EQ(p.read_file(kEth0 + "operstate"), c.link ? "up\n" : "down\n");
  if (c.link) {
    EXPECT_EQ(p.read_file(kEth0 + "speed"), std::to_string(c.speed) + "\n");
    EXPECT_EQ(p.read_file(kEth0 + "duplex"), c.full ? "full\n" : "half\n");
  }
  EXPECT_EQ(led(), c.led_on ? 0u : LED_OFF);
  EXPECT_EQ(cpld_->get(hw::cpld::CP_LED_CONTROL) & ~LED_OFF, 0x000001a5u);
}

INSTANTIATE_TEST_SUITE_P(Partners, PhyLink,
                         ::testing::Values(LinkCase{"Gig_Full", 1000, true, true, true},
                                           LinkCase{"Gig_Half", 1000, false, false, false},
                                           LinkCase{"Fast_Full", 100, true, true, true},
                                           LinkCase{"Fast_Half", 100, false, true, false},
                                           LinkCase{"Ten_Full", 10, true, true, true},
                                           LinkCase{"Ten_Half", 10, false, true, false}),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(Phy, CableChangesArriveByInterrupt) {
  boot_board();
  hw::MarvellPhy &phy = *m_->phy(1);
  UserProcess p;
  phy.set_partner(true, 1000, true);
  up(p, kEth0);
  EXPECT_EQ(phy_mask(), 0u);
  run_seconds(3);
  ASSERT_EQ(p.read_file(kEth0 + "carrier"), "1\n");
  unsigned delivered = m_->mpic().delivered(hw::PHY_IRQ_SOURCE);
  // No clock moves: only the PHY's interrupt can tell the kernel.
  phy.set_partner(false);
  sim_settle();
  EXPECT_EQ(p.read_file(kEth0 + "carrier"), "0\n");
  EXPECT_EQ(led(), LED_OFF);
  phy.set_partner(true, 100, true);
  sim_settle();
  EXPECT_EQ(p.read_file(kEth0 + "carrier"), "1\n");
  EXPECT_EQ(p.read_file(kEth0 + "speed"), "100\n");
  EXPECT_EQ(led(), 0u);
  EXPECT_EQ(m_->mpic().delivered(hw::PHY_IRQ_SOURCE), delivered + 2);
  // Acknowledged in the PHY; the CPLD latched it for its own module as well.
  EXPECT_FALSE(phy.int_asserted());
  EXPECT_TRUE(cpld_->get(hw::cpld::RP_LOCINT_STATUS) & PHY_MASK);
}

// An interface that is up keeps the PHY state machine's timer coming back
// every second, yet it wakes no process: a board whose processes all wait is
// still reported stuck, once, with every wait named, and its clock stays.
TEST_F(Phy, StuckBoardIsReportedWhileThePhyIsPolled) {
  boot_board();
  UserProcess p, waiter("waiter");
  m_->phy(1)->set_partner(true, 1000, true);
  up(p, kEth0);
  long fd = waiter.open(kEth0 + "carrier", PPC_O_RDONLY);
  ASSERT_GE(fd, 0);
  u64 start = sim_clock_ns();
  // The test steps outside the board first: the waiter is the last of it to
  // sleep, and the clock moves from there.
  struct task_struct *me = sim_set_current(NULL);
  std::atomic<long> result{1};
  std::thread t([&] {
    std::vector<ppc_pollfd> fds = {{(int)fd, 0, 0}};  // nothing to wait for, and no timeout
    result = waiter.poll(fds, -1);
  });
  sim_wait_asleep(waiter.task());
  sim_settle();  // the clock jumps from poll to poll of the PHY until the board is found stuck
  std::string log = klog();
  size_t first = log.find("sim: board stuck");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("sim: board stuck", first + 1), std::string::npos);  // once
  EXPECT_NE(log.find("sim: only timers that re-arm themselves are due and they wake no task"), std::string::npos);
  EXPECT_GE(sim_clock_ns() - start, 30 * 1000000000ull);  // a few dozen polls of the PHY first
  EXPECT_NE(log.find("sim:   waiter/" + std::to_string(waiter.task()->pid) + " S in "), std::string::npos) << log;
  u64 t0 = sim_clock_ns();
  sim_settle();
  EXPECT_EQ(sim_clock_ns(), t0);
  sim_signal(waiter.task(), 9);
  t.join();
  sim_set_current(me);
  EXPECT_EQ(result.load(), -EINTR);
  EXPECT_EQ(p.read_file(kEth0 + "carrier"), "1\n");  // the PHY machine ran meanwhile
}

TEST_F(Phy, InterfaceDownPowersThePhyDownAndUpAgain) {
  boot_board();
  hw::MarvellPhy &phy = *m_->phy(1);
  UserProcess p;
  phy.set_partner(true, 1000, true);
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    up(p, kEth0);
    EXPECT_FALSE(phy.powered_down());
    EXPECT_EQ(phy_mask(), 0u);
    run_seconds(3);
    EXPECT_EQ(p.read_file(kEth0 + "carrier"), "1\n");
    EXPECT_EQ(led(), 0u);
    down(p, kEth0);
    EXPECT_TRUE(phy.powered_down());
    EXPECT_FALSE(phy.link_up());
    EXPECT_EQ(led(), LED_OFF);
    EXPECT_EQ(phy_mask(), PHY_MASK);
    EXPECT_EQ(p.read_file(kEth0 + "operstate"), "down\n");
    EXPECT_EQ(read_or_errno(p, kEth0 + "carrier"), "errno 22");
    run_seconds(2);
  }
}

TEST_F(Phy, BoardSettingsInsteadOfTheErrataSequence) {
  boot_board();
  hw::MarvellPhy &phy = *m_->phy(1);
  UserProcess p;
  phy.set_partner(true, 1000, true);
  up(p, kEth0);
  run_seconds(2);
  EXPECT_EQ(phy.reg(0x10, 3) & 0x0f00, 0x0e00);  // LED modes, page 3
  EXPECT_EQ(phy.reg(0x16), 0);                    // back on page 0
  EXPECT_EQ(phy.reg(0x10) & 0x0060, 0x0060);      // automatic crossover
  EXPECT_EQ(phy.reg(0x18), 0x4100);               // LEDs under direct control
  for (const hw::PhyWrite &w : phy.writes()) {
    EXPECT_NE(w.reg, 0x1d) << "errata sequence";
    EXPECT_NE(w.reg, 0x1e) << "errata sequence";
  }
  // No link messages.
  EXPECT_FALSE(klog_has("Link is Up"));
}

// ---- addresses: only the management port keeps 10 and 100 Mb/s ----

TEST_F(Phy, TenAndHundredOnlyAtAddressOne) {
  hw::PhyDesc third = {.addr = 3, .id = hw::PHY_ID_88E1112, .mac = 2, .irq = false};
  boot_board(board_with_phys({kMgmt, {.addr = 2, .id = 0, .mac = 1, .irq = false}, third}));
  EXPECT_TRUE(klog_has("QEL: phy 1 feat 000002ff supported 000002ff advert 000002ff\n"));
  EXPECT_TRUE(klog_has("QEL: phy 3 feat 000002ff supported 000002f0 advert 000002f0\n"));
  UserProcess p;
  m_->phy(3)->set_partner(true, 100, true);
  m_->phy(1)->set_partner(true, 100, true);
  up(p, kEth0);
  up(p, kEth2);
  run_seconds(3);
  // What each PHY advertises on the wire: 10/100 at address 1 only.
  EXPECT_EQ(m_->phy(1)->reg(4) & 0x01e0, 0x01e0);
  EXPECT_EQ(m_->phy(3)->reg(4) & 0x01e0, 0);
  EXPECT_EQ(p.read_file(kEth0 + "carrier"), "1\n");
  EXPECT_EQ(p.read_file(kEth2 + "carrier"), "0\n");
}

// ---- the forced link at address 2 ----

struct ForcedCase {
  const char *name;
  u32 id;           // 0: nothing answers at address 2
  bool partner;
  unsigned speed;
  bool full;
  const char *carrier_first;  // after the first run that reads the PHY
};

class ForcedLink : public Phy, public ::testing::WithParamInterface<ForcedCase> {};

TEST_P(ForcedLink, UpAtGigabitFullWithTheMacLeftAlone) {
  const ForcedCase &c = GetParam();
  boot_board(board_with_phys({kMgmt, {.addr = 2, .id = c.id, .mac = 1, .irq = false}}));
  if (c.id) m_->phy(2)->set_partner(c.partner, c.speed, c.full);
  EXPECT_EQ(m_->mdio().frames(2), 0u);
  UserProcess p;
  m_->etsec(1).regs().clear_log();
  up(p, kEth1);
  // First run: auto-negotiation is started. Second: the status is read.
  run_seconds(2);
  EXPECT_EQ(p.read_file(kEth1 + "carrier"), c.carrier_first);
  // A link found down (NOLINK) is forced up at the next run.
  run_seconds(1);
  EXPECT_EQ(p.read_file(kEth1 + "carrier"), "1\n");
  EXPECT_EQ(p.read_file(kEth1 + "operstate"), "up\n");
  EXPECT_EQ(p.read_file(kEth1 + "speed"), "1000\n");
  EXPECT_EQ(p.read_file(kEth1 + "duplex"), "full\n");
  // It stays up, polled or not.
  run_seconds(3);
  EXPECT_EQ(p.read_file(kEth1 + "carrier"), "1\n");
  EXPECT_TRUE(m_->etsec(1).regs().writes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    AddressTwo, ForcedLink,
    ::testing::Values(ForcedCase{"NothingAnswers", 0, false, 0, false, "1\n"},
                      ForcedCase{"PhyWithoutPartner", hw::PHY_ID_88E1111, false, 0, false, "0\n"},
                      ForcedCase{"PartnerAtFastHalfOnly", hw::PHY_ID_88E1111, true, 100, false, "0\n"}),
    [](const auto &i) { return std::string(i.param.name); });

TEST_F(Phy, ManagementMacFollowsTheLink) {
  boot_board();
  UserProcess p;
  m_->phy(1)->set_partner(true, 100, true);
  up(p, kEth0);
  run_seconds(3);
  // MII interface, full duplex; the reduced-mode 100 bit.
  EXPECT_EQ(m_->etsec(0).regs().get(hw::etsec::MACCFG2) & 0x301, 0x101u);
  EXPECT_EQ(m_->etsec(0).regs().get(hw::etsec::ECNTRL) & 0x8, 0x8u);
}

// ---- the flags file ----

struct FlagsCase {
  const char *name;
  const char *text;
  uint64_t caps;
  long result;
};

class PhyFlags : public Phy, public ::testing::WithParamInterface<FlagsCase> {};

TEST_P(PhyFlags, WriteChecksCallerAndText) {
  const FlagsCase &c = GetParam();
  boot_board();
  UserProcess p("ip", 0, 0, c.caps);
  EXPECT_EQ(p.write_file(kEth0 + "flags", c.text), c.result);
  EXPECT_EQ(p.read_file(kEth0 + "flags"), c.result > 0 ? "0x1003\n" : "0x1002\n");
}

INSTANTIATE_TEST_SUITE_P(Writes, PhyFlags,
                         ::testing::Values(FlagsCase{"Up", "0x1003", ALL_CAPS, 6},
                                           FlagsCase{"Decimal", "4099\n", ALL_CAPS, 5},
                                           FlagsCase{"NoNumber", "up", ALL_CAPS, -22},
                                           FlagsCase{"NoNetAdmin", "0x1003", 0, -1}),
                         [](const auto &i) { return std::string(i.param.name); });

}  // namespace
