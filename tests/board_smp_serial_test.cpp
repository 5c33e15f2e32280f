// The second core's spin-table start, and the console's modem lines through
// the CPLD.
#include <gtest/gtest.h>

#include "asm/smp.h"
#include "hw/cpld_fpga.h"
#include "linux/of.h"
#include "linux/serial_core.h"
#include "user/process.h"
#include "tova/board.h"
#include "tova/smp.h"

using namespace boardtest;

namespace {

u64 release_addr(int cpu) {
  struct device_node *np = of_get_cpu_node(cpu, NULL);
  int len = 0;
  const u8 *p = np ? (const u8 *)of_get_property(np, "cpu-release-addr", &len) : NULL;
  of_node_put(np);
  if (!p || len != 8) return 0;
  u64 v = 0;
  for (int i = 0; i < 8; i++) v = (v << 8) | p[i];
  return v;
}

std::string prop(int cpu, const char *name) {
  struct device_node *np = of_get_cpu_node(cpu, NULL);
  const char *p = np ? (const char *)of_get_property(np, name, NULL) : NULL;
  of_node_put(np);
  return p ? p : "";
}

struct SpinCase {
  const char *name;
  u32 ncpus;
  bool dt_release;  // the monitor's tree carries the release address itself
  u32 spin_base;    // 0: the monitor's own place
};

class SpinTable : public ::testing::TestWithParam<SpinCase> {};

TEST_P(SpinTable, PropertiesAndFirstStart) {
  const SpinCase &c = GetParam();
  hw::BoardDesc d = hw::BoardDesc::route_processor();
  d.bdinfo.ncpus = c.ncpus;
  d.bdinfo.cpu_release_addr = c.dt_release;
  d.bdinfo.spin_table = c.spin_base;
  hw::Machine &m = boot(d);
  u32 base = m.spin_table_phys();
  EXPECT_EQ(prop(0, "status"), "okay");
  if (c.ncpus < 2) {
    EXPECT_EQ(prop(1, "status"), "");
    EXPECT_FALSE(m.cores().running(1));
    EXPECT_TRUE(klog_has("Brought up 1 CPUs"));
    return;
  }
  EXPECT_EQ(release_addr(1), (u64)base + 0x20);
  EXPECT_EQ(cpu_spin_addr, c.dt_release ? 0 : (u64)base + 0x20);
  EXPECT_EQ(prop(1, "enable-method"), "spin-table");
  EXPECT_EQ(prop(1, "status"), "disabled");
  // The core took the kernel's entry from its spin entry, and BPTR is back to 0.
  EXPECT_TRUE(m.cores().running(1));
  EXPECT_EQ(m.cores().starts(1), 1u);
  EXPECT_EQ(m.bus_read(base + 0x20 + 0x04, 4), 0x24u);
  EXPECT_EQ(m.bus_read(base + 0x20 + 0x14, 4), 1u);
  EXPECT_EQ(m.cores().law().get(hw::BPTR), 0u);
  EXPECT_EQ(epapr_tbl[1], (u64)base + 0x20);
  EXPECT_EQ(__secondary_hold_acknowledge, -1);
  EXPECT_TRUE(klog_has("Brought up 2 CPUs"));
}

const SpinCase kSpinCases[] = {
    {"Synthesised", 2, false, 0},
    {"FromTheDeviceTree", 2, true, 0},
    {"TableAtFfff000", 2, false, 0x0ffff000},
    {"OneCpu", 1, false, 0},
};
INSTANTIATE_TEST_SUITE_P(Boards, SpinTable, ::testing::ValuesIn(kSpinCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(SpinTableKick, BaseAt0fffF000GivesItsReleaseAddress) {
  hw::BoardDesc d = hw::BoardDesc::route_processor();
  d.bdinfo.spin_table = 0x0ffff000;
  boot(d);
  EXPECT_EQ(release_addr(1), 0x0ffff020u);
}

// Only CPUs 0 and 1 have an entry: a kick of CPU 2 warns and touches nothing.
TEST(SpinTableKick, CpuAboveOneIsRefused) {
  boot();
  u64 before[2] = {epapr_tbl[0], epapr_tbl[1]};
  smp_85xx_kick_cpu(2);
  EXPECT_EQ(epapr_tbl[0], before[0]);
  EXPECT_EQ(epapr_tbl[1], before[1]);
  EXPECT_EQ(sim_machine()->cores().starts(1), 1u);
}

// A restart late in the system's life goes through the monitor's boot page:
// BPTR points there while the core is reset and released, then goes back.
TEST(SpinTableKick, LaterKickRestartsThroughTheBootPage) {
  hw::Machine &m = boot();
  system_state = SYSTEM_RESTART;
  smp_85xx_kick_cpu(1);
  system_state = SYSTEM_RUNNING;
  EXPECT_EQ(epapr_tbl[1], 0xfffff1a0u);
  EXPECT_EQ(m.cores().starts(1), 2u);
  EXPECT_EQ(m.bus_read(0x1b000 + 0x1a0 + 0x04, 4), 0x24u);  // the monitor's entry in its page
  EXPECT_TRUE(m.cores().ecm().get(hw::EEBPCR) & hw::EEBPCR_CPU_EN(1));
  EXPECT_EQ(m.cores().law().get(hw::BPTR), 0u);
  // Again: the core runs now, so it is reset through the MPIC.
  system_state = SYSTEM_RESTART;
  smp_85xx_kick_cpu(1);
  system_state = SYSTEM_RUNNING;
  EXPECT_EQ(m.cores().starts(1), 3u);
}

struct McrCase {
  const char *name;
  int line;
  unsigned mctrl;
  bool dtr_bit;
};

class ConsoleDtr : public ::testing::TestWithParam<McrCase> {};

TEST_P(ConsoleDtr, MirroredIntoTheCpld) {
  boot();
  hw::CpldFpga *cpld = sim_machine()->cpld();
  cpld->set(hw::cpld::RP_CONTROL_0, 0x100 | 0x1);
  if (GetParam().line == 1) cpld->set(hw::cpld::RP_CONTROL_0, 0x1);
  struct uart_port *port = serial8250_get_port(GetParam().line);
  ASSERT_NE(port, nullptr);
  serial8250_set_mctrl(port, GetParam().mctrl);
  EXPECT_EQ(cpld->get(hw::cpld::RP_CONTROL_0), (GetParam().dtr_bit ? 0x100u : 0u) | 0x1u);
  // The UART's own register still holds what was written.
  EXPECT_EQ(sim_machine()->duart(GetParam().line).mcr() & 0x03,
            ((GetParam().mctrl & TIOCM_DTR) ? 1 : 0) | ((GetParam().mctrl & TIOCM_RTS) ? 2 : 0));
}

const McrCase kMcrCases[] = {
    {"DtrAndRts", 0, TIOCM_DTR | TIOCM_RTS, true},
    {"RtsOnly", 0, TIOCM_RTS, false},
    {"SecondChannelLeavesTheCpldAlone", 1, TIOCM_DTR, false},
};
INSTANTIATE_TEST_SUITE_P(Lines, ConsoleDtr, ::testing::ValuesIn(kMcrCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(ConsoleModemInputs, DsrAndRiComeFromTheCpld) {
  boot();
  sim_machine()->cpld()->set(hw::cpld::RP_LOCINT_STATUS, 0x03000000);
  sim_machine()->duart(0).set_modem_inputs(hw::uart::CTS);
  sim_machine()->duart(1).set_modem_inputs(hw::uart::CTS);
  struct uart_port *con = serial8250_get_port(0), *other = serial8250_get_port(1);
  EXPECT_EQ(con->serial_in(con, 6) & 0xf0, 0x70u);
  EXPECT_EQ(serial8250_get_mctrl(con), (unsigned)(TIOCM_CTS | TIOCM_DSR | TIOCM_RNG));
  EXPECT_EQ(serial8250_get_mctrl(other), (unsigned)TIOCM_CTS);
  sim_machine()->cpld()->set(hw::cpld::RP_LOCINT_STATUS, 0);
  EXPECT_EQ(serial8250_get_mctrl(con), (unsigned)TIOCM_CTS);
}

}  // namespace
