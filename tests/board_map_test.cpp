// The board's table as the processor and the kernel see it: every block the
// table fits answers on the bus at its address with its model, and the boot
// monitor's device tree carries each block's node with the row's compatible,
// reg and interrupt. A board without a block has neither its window nor its
// node. A machine comes apart cleanly with its wires connected.
#include <gtest/gtest.h>

#include <string>

#include "hw/board_map.h"
#include "hw/cpld_fpga.h"
#include "hw/machine.h"
#include "hw/marvell_phy.h"

extern "C" {
#include <libfdt.h>
}

namespace {

uint64_t bus_address(const hw::Machine &m, const hw::BoardBlock &b) { return b.in_ccsr ? m.ccsr() + b.base : b.base; }

bool fitted(const hw::BoardDesc &d, const hw::BoardBlock &b) { return !b.fitted || b.fitted(d); }

// The node whose reg starts at addr, with its path, or -1.
int node_at(const void *fdt, const char *compatible, uint32_t addr) {
  for (int off = fdt_node_offset_by_compatible(fdt, -1, compatible); off >= 0;
       off = fdt_node_offset_by_compatible(fdt, off, compatible)) {
    int len;
    auto *reg = static_cast<const fdt32_t *>(fdt_getprop(fdt, off, "reg", &len));
    if (reg && len >= 8 && fdt32_to_cpu(reg[0]) == addr) return off;
  }
  return -1;
}

struct Variant {
  const char *name;
  bool espi, cpld;
};

class BoardMap : public ::testing::TestWithParam<Variant> {};

TEST_P(BoardMap, EveryBlockAnswersAtItsAddressAndHasItsNode) {
  hw::BoardDesc d;
  d.espi.present = GetParam().espi;
  d.cpld.present = GetParam().cpld;
  hw::Machine m(d);
  const void *fdt = m.ram() + m.boot_monitor();
  ASSERT_EQ(fdt_check_header(fdt), 0);
  for (const hw::BoardBlock &b : hw::p2020_rp_blocks()) {
    SCOPED_TRACE(b.name);
    const uint64_t at = bus_address(m, b);
    hw::MmioDevice *dev = m.device_at(at);
    hw::MmioDevice *last = m.device_at(at + b.size - 1);
    if (!fitted(d, b)) {
      EXPECT_TRUE(!dev || std::string(dev->mmio_name()) != b.name);
      if (b.node) EXPECT_LT(node_at(fdt, b.compatible, (uint32_t)(at + b.reg_at)), 0);
      continue;
    }
    ASSERT_NE(dev, nullptr);
    EXPECT_STREQ(dev->mmio_name(), b.name);
    if (b.name != std::string("mpic")) EXPECT_EQ(last, dev);  // the MSI bank nests in the MPIC's block
    if (!b.node || (b.has_node && !b.has_node(m, b))) continue;
    // Inside the soc node a reg is an offset in CCSR.
    const uint32_t reg = (uint32_t)((b.in_ccsr && !b.node_at_root ? b.base : at) + b.reg_at);
    int off = node_at(fdt, b.compatible, reg);
    ASSERT_GE(off, 0) << "no node at 0x" << std::hex << reg;
    int len;
    auto *r = static_cast<const fdt32_t *>(fdt_getprop(fdt, off, "reg", &len));
    EXPECT_EQ(fdt32_to_cpu(r[1]), b.reg_size ? b.reg_size : (uint32_t)b.size);
    auto *irq = static_cast<const fdt32_t *>(fdt_getprop(fdt, off, "interrupts", &len));
    if (b.irq >= 0) {
      ASSERT_NE(irq, nullptr);
      EXPECT_EQ(fdt32_to_cpu(irq[0]), (uint32_t)b.irq);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, BoardMap,
                         ::testing::Values(Variant{"route_processor", true, true}, Variant{"no_espi", false, true},
                                           Variant{"no_cpld", true, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// The reset control register is found through the device tree: the global
// utilities' node says the block has one.
TEST(BoardMapTree, GlobalUtilitiesNodeOffersTheResetControlRegister) {
  hw::BoardDesc d;
  hw::Machine m(d);
  const void *fdt = m.ram() + m.boot_monitor();
  int off = fdt_node_offset_by_compatible(fdt, -1, "fsl,p2020-guts");
  ASSERT_GE(off, 0);
  EXPECT_NE(fdt_getprop(fdt, off, "fsl,has-rstcr", nullptr), nullptr);
  int msi = fdt_node_offset_by_compatible(fdt, -1, "fsl,mpic-msi");
  ASSERT_GE(msi, 0);
  int len;
  auto *irq = static_cast<const fdt32_t *>(fdt_getprop(fdt, msi, "interrupts", &len));
  ASSERT_NE(irq, nullptr);
  ASSERT_EQ(len, 8 * 8);
  for (int i = 0; i < 8; i++) EXPECT_EQ(fdt32_to_cpu(irq[2 * i]), hw::MPIC_MSI_SOURCE0 + (uint32_t)i);
}

// The PHY's interrupt goes through the CPLD to the MPIC, and the machine
// comes apart with those wires connected (twice, as a fuzz worker's does).
TEST(BoardMapWires, PhyInterruptReachesTheMpicAndTheMachineComesApart) {
  for (int round = 0; round < 2; round++) {
    hw::BoardDesc d;
    hw::Machine m(d);
    ASSERT_NE(m.cpld(), nullptr);
    m.cpld()->set(hw::cpld::RP_LOCINT_MASK, 0);  // the PHY's interrupt unmasked
    m.cpld()->set_phy_int(true);
    EXPECT_TRUE(m.mpic().pending(hw::PHY_IRQ_SOURCE) || m.mpic().delivered(hw::PHY_IRQ_SOURCE) > 0);
    m.cpld()->set_phy_int(false);
  }
}

}  // namespace
