// Board set-up: machine selection, identity, the SoC registers the board code
// touches, and the board's interrupt mappings.
#include <gtest/gtest.h>

#include "asm/irq.h"
#include "asm/machdep.h"
#include "asm/mpic.h"
#include "user/process.h"
#include "tova/board.h"

using namespace boardtest;

namespace {

// The tests start a simulated board from a hardware description and compare the kernel's globals,
// its log and the simulated device registers with that description. A test that needs different
// wiring or straps edits the description before booting, because the values are taken up during
// the boot. The first test calls sim_boot directly to see its error code, while the others go
// through the boot helper and work on a running board.
TEST(BoardSetup, RootNotCompatibleSelectsNoMachine) {
  hw::BoardDesc d = hw::BoardDesc::route_processor();
  d.root_compatible = "fsl,P2020RDB";
  EXPECT_EQ(sim_boot(d), -ENODEV);
  EXPECT_TRUE(klog_has("No suitable machine found!"));
  EXPECT_EQ(ppc_md_selected, nullptr);
}

TEST(BoardSetup, IdentityAndSocRegisters) {
  hw::Machine &m = boot();
  EXPECT_EQ(ppc_md_selected, &mach_p2020_ds);
  EXPECT_STREQ(ppc_md.name, "P2020 DS");
  EXPECT_EQ(qrsd_bdtype, 16);
  EXPECT_EQ(qrsd_gbdtype, 16);
  EXPECT_EQ(qrsd_fp_subtype, 0);
  EXPECT_EQ(qrsd_svr, m.desc().svr);
  EXPECT_NE(qrsd_guts, nullptr);
  EXPECT_NE(qrsd_cpldp, nullptr);
  // Only the top two bits are compared, and both must be set; the rest of the register may hold
  // anything.
  EXPECT_EQ(m.guts().regs().get(hw::GUTS_REG98) & 0xc0000000u, 0xc0000000u);
  EXPECT_EQ(tova_board_rev, 2);
  EXPECT_TRUE(klog_has("<1>Tova Board Rev from GPIO: 2\n"));
}

TEST(BoardSetup, GpioRevision10) {
  hw::BoardDesc d = hw::BoardDesc::route_processor();
  // The revision sits in the top byte of the GPIO data: 0x0a000000 gives 0x0a, which is 10.
  d.gpio_data = 0x0a000000;
  boot(d);
  EXPECT_EQ(tova_board_rev, 10);
  EXPECT_TRUE(klog_has("Tova Board Rev from GPIO: 10"));
}

TEST(BoardSetup, PciExclusionHidesNothing) {
  boot();
  ASSERT_NE(ppc_md.pci_exclude_device, nullptr);
  // A devfn packs slot and function as slot * 8 + function, so these are 0.0, 1.0 and the highest,
  // 31.7.
  for (unsigned devfn : {0u, 8u, 255u}) EXPECT_EQ(ppc_md.pci_exclude_device(nullptr, 0, (u_char)devfn), 0);
}

TEST(BoardSetup, BoardInterruptsAreMapped) {
  hw::BoardDesc d = hw::BoardDesc::route_processor();
  hw::Machine &m = boot(d);
  std::string log = klog();
  for (unsigned src = 0; src < 10; src++) {
    // The virtual number is looked up, not assumed, and the log line must then name the same one.
    unsigned virq = irq_find_mapping(mpic_primary->irqhost, src);
    EXPECT_NE(virq, 0u);
    std::string line = "<1>\n<1>ext irq: " + std::to_string(src) + " virq: " + std::to_string(virq);
    EXPECT_NE(log.find(line), std::string::npos) << line;
    // The sense the board's wiring gives.
    u32 sense = m.mpic().vecpri(src) & (hw::MPIC_VECPRI_SENSE | hw::MPIC_VECPRI_POLARITY);
    // Level-triggered sets the sense bit and active-high the polarity bit, so an edge-triggered,
    // active-low source expects 0.
    u32 want = (d.irq_senses[src].level ? hw::MPIC_VECPRI_SENSE : 0) |
               (d.irq_senses[src].active_high ? hw::MPIC_VECPRI_POLARITY : 0);
    EXPECT_EQ(sense, want) << "source " << src;
  }
  EXPECT_EQ(irq_find_mapping(mpic_primary->irqhost, 0), 16u);  // the first virtual number after the ISA range
  EXPECT_NE(irq_find_mapping(mpic_primary->irqhost, 18), 0u);
  EXPECT_EQ(m.mpic().vecpri(18) & (hw::MPIC_VECPRI_SENSE | hw::MPIC_VECPRI_POLARITY),
            hw::MPIC_VECPRI_SENSE | hw::MPIC_VECPRI_POLARITY);
  EXPECT_FALSE(klog_has("Failed to register Tova interrupt"));
}

// Prints to stderr because that is the stream EXPECT_EXIT matches its pattern against.
void report_reset() {
  fprintf(stderr, "hard reset requests: %u\n", sim_machine()->guts().hard_reset_requests());
}

TEST(BoardSetupDeathTest, RestartRequestsAHardReset) {
  // The child is forked from the booted board (re-executing the test is not
  // possible under qemu-user); the reset path takes no lock another thread holds.
  GTEST_FLAG_SET(death_test_style, "fast");
  boot();
  // Must be installed before the restart, since the handler's output is the evidence that the
  // reset was requested.
  sim_set_halt_handler(report_reset);
  EXPECT_EXIT(ppc_md.restart((char *)"ignored"), ::testing::ExitedWithCode(0), "hard reset requests: 1");
}

}  // namespace
