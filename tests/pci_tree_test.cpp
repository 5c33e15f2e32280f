// The board's PCI Express tree: the bridge windows the board forces per board
// id, prefetchable BARs on the ASIC bus, and the interface-module slot table
// filled by resource assignment.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "asm/machdep.h"
#include "linux/pci.h"
#include "user/process.h"
#include "tova/board.h"
#include "tova/mchk.h"

using namespace boardtest;

namespace {

struct pci_dev *find_dev(unsigned bus, unsigned devfn) {
  struct pci_dev *d = NULL;
  while ((d = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, d)))
    if (d->bus->number == bus && d->devfn == devfn) {
      pci_dev_put(d);
      return d;
    }
  return NULL;
}

u32 cfg(unsigned bus, unsigned devfn, u32 off, unsigned size = 4) {
  return sim_machine()->pci().cfg_read(bus, devfn, off, size);
}

struct WindowCase {
  const char *name;
  u32 board_word;
  bool forced;
};

class BridgeWindows : public ::testing::TestWithParam<WindowCase> {};

// What the bridges read back: the type nibbles of the I/O and prefetchable
// windows read 1 (32-bit I/O, 64-bit prefetchable) whatever was written.
TEST_P(BridgeWindows, ForcedOnlyOnBoardsThatNeedThem) {
  hw::BoardDesc d = hw::BoardDesc::route_processor();
  d.bdinfo.board_word = GetParam().board_word;
  // Boards without the I2C mux wait for it at boot for 10 s of board time:
  // move the clock while the board boots.
  std::atomic<bool> booted{false};
  std::thread clock([&] {
    while (!booted) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!booted && klog_has("PCI: Probing PCI hardware")) sim_clock_advance_ns(500000000ull);
    }
  });
  boot(d);
  booted = true;
  clock.join();
  EXPECT_EQ(qrsd_subtype, 16);
  char line[64];
  snprintf(line, sizeof line, "<1>Board info %x\n", GetParam().board_word);
  EXPECT_TRUE(klog_has(line));
  EXPECT_TRUE(klog_has("<1>vatek found!! \n"));
  struct pci_dev *asic = find_dev(3, 0);
  ASSERT_NE(asic, nullptr);
  struct pci_dev *up = find_dev(1, 0x00);
  ASSERT_NE(up, nullptr);
  if (!GetParam().forced) {
    EXPECT_EQ(cfg(1, 0x00, 0x20), 0u);
    EXPECT_EQ(cfg(2, 0x20, 0x20), 0u);
    EXPECT_EQ(cfg(2, 0x08, 0x24), 0x00010001u);
    EXPECT_FALSE(asic->resource[0].flags & IORESOURCE_PREFETCH);
    return;
  }
  // 1:00.0: I/O off, the CPLD window and the ASICs' prefetchable window.
  EXPECT_EQ(cfg(1, 0x00, 0x1c, 2), 0x01f1u);
  EXPECT_EQ(cfg(1, 0x00, 0x30), 0x0000ffffu);
  EXPECT_EQ(cfg(1, 0x00, 0x20), 0xf7f0f000u);
  EXPECT_EQ(cfg(1, 0x00, 0x24), 0x7ff10001u);
  EXPECT_EQ(cfg(1, 0x00, 0x28), 4u);
  EXPECT_EQ(cfg(1, 0x00, 0x2c), 4u);
  // 2:01.0: only the prefetchable window.
  EXPECT_EQ(cfg(2, 0x08, 0x20), 0x0000fff0u);
  EXPECT_EQ(cfg(2, 0x08, 0x24), 0x7ff10001u);
  // 2:04.0: only the CPLD window; the prefetchable one is closed.
  EXPECT_EQ(cfg(2, 0x20, 0x20), 0xf7f0f000u);
  EXPECT_EQ(cfg(2, 0x20, 0x24), 0x0001fff1u);
  EXPECT_EQ(cfg(2, 0x20, 0x28), 0xffffffffu);
  EXPECT_EQ(cfg(2, 0x20, 0x2c), 0u);
  EXPECT_FALSE(sim_machine()->switch_port(0x20)->prefetch_window().enabled());
  EXPECT_EQ(sim_machine()->switch_port(0x20)->memory_window().base, 0xf0000000u);
  // The kernel's view of the same windows.
  const struct resource *w = &up->resource[PCI_BRIDGE_RESOURCES];
  EXPECT_EQ(w[0].flags, 0u);
  EXPECT_EQ(w[1].start, 0xf0000000u);
  EXPECT_EQ(w[1].end, 0xf7ffffffu);
  EXPECT_EQ(w[1].flags, (unsigned long)IORESOURCE_MEM);
  EXPECT_EQ(w[2].start, 0x400000000ull);
  EXPECT_EQ(w[2].end, 0x47fffffffull);
  EXPECT_EQ(w[2].flags, (unsigned long)(IORESOURCE_MEM | IORESOURCE_PREFETCH));
  // The ASIC's memory BAR on bus 3 is prefetchable now.
  EXPECT_TRUE(asic->resource[0].flags & IORESOURCE_PREFETCH);
  // Devices on other buses keep their flags.
  struct pci_dev *fpga = find_dev(4, 0);
  ASSERT_NE(fpga, nullptr);
  EXPECT_FALSE(fpga->resource[0].flags & IORESOURCE_PREFETCH);
}

const WindowCase kWindowCases[] = {
    {"RouteProcessor", 0x0b500003, true},
    {"Board0c4aIsForced", 0x0c4a0001, true},
    {"Board0b51", 0x0b510001, false},
    {"Board0b52", 0x0b520001, false},
    {"Board0c4b", 0x0c4b0002, false},
    {"Board0c4d", 0x0c4d0001, false},
    {"Board0c6b", 0x0c6b0001, false},
};
INSTANTIATE_TEST_SUITE_P(Boards, BridgeWindows, ::testing::ValuesIn(kWindowCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(PciTree, AbsentFunctionsReadAllOnesAndBridgesHaveType1Headers) {
  boot();
  EXPECT_EQ(cfg(2, 0x10, 0x00), 0xffffffffu);
  EXPECT_EQ(cfg(6, 0x00, 0x00, 2), 0xffffu);
  EXPECT_EQ(cfg(2, 0x08, 0x0e, 1), 1u);
  EXPECT_EQ(cfg(2, 0x08, 0x19, 1), 3u);
  // Read-only bits: the class code and the window type nibbles.
  sim_machine()->pci().cfg_write(2, 0x08, 0x08, 0, 4);
  EXPECT_EQ(cfg(2, 0x08, 0x08) >> 8, 0x060400u);
  sim_machine()->pci().cfg_write(2, 0x08, 0x24, 0, 4);
  EXPECT_EQ(cfg(2, 0x08, 0x24), 0x00010001u);
}

// Each module slot records the device the kernel placed behind it, with its
// BAR in the slot's window.
TEST(PciSlots, ModulesAreRecordedPerBus) {
  hw::BoardDesc d = hw::BoardDesc::route_processor();
  d.im_slots = 0x3f;
  boot(d);
  for (unsigned s = 0; s < TOVA_IM_SLOTS; s++) {
    SCOPED_TRACE(s);
    struct pci_dev *im = find_dev(6 + s, 0);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(tovapciarray[s], im);
    EXPECT_EQ(im->resource[0].start, hw::pcitree::IM_WINDOW[s]);
    EXPECT_EQ(sim_machine()->pci().function(6 + s, 0)->bar_address(0), hw::pcitree::IM_WINDOW[s]);
  }
}

TEST(PciSlots, AnUnassignedBarOnTheAsicBusCountsAsSlotZero) {
  hw::BoardDesc d = hw::BoardDesc::route_processor();
  d.asic_bars = {0};
  boot(d);
  struct pci_dev *asic = find_dev(3, 0);
  ASSERT_NE(asic, nullptr);
  EXPECT_EQ(tovapciarray[0], asic);
  for (unsigned s = 1; s < TOVA_IM_SLOTS; s++) EXPECT_EQ(tovapciarray[s], nullptr);
  // Its 32-bit BAR has no room in the prefetchable window above 4 GiB.
  EXPECT_TRUE(klog_has("PCI: Failed to allocate mem resource #0"));
}

TEST(PciSlots, SlotByBusNumber) {
  boot();
  struct pci_dev dev = {};
  const struct {
    unsigned bus;
    int slot;
  } cases[] = {{3, 0}, {5, -1}, {6, 0}, {7, 1}, {11, 5}, {12, -1}, {2, -1}};
  for (auto c : cases) {
    SCOPED_TRACE(c.bus);
    memset(tovapciarray, 0, sizeof tovapciarray);
    struct pci_bus bus = {};
    bus.number = (unsigned char)c.bus;
    tova_pci_assign_record(&dev, &bus);
    for (int s = 0; s < TOVA_IM_SLOTS; s++) EXPECT_EQ(tovapciarray[s] == &dev, s == c.slot);
  }
}

// A later scan (hot-plug, rescan) must not take back what the CPLD driver set.
TEST(PciSlots, LaterFixupsKeepTheSubtype) {
  boot();
  qrsd_subtype = 48;
  ppc_md.pcibios_fixup_resources(find_dev(3, 0));
  EXPECT_EQ(qrsd_subtype, 48);
}

// Hot-plug through sysfs: a removed module leaves its slot (the machine-check
// path must not reach a freed device); a rescan records the new one, with its
// BAR assigned again in the slot's window.
TEST(PciSlots, RemoveAndRescanFollowTheSlot) {
  hw::BoardDesc d = hw::BoardDesc::route_processor();
  d.im_slots = 0x4;
  boot(d);
  UserProcess root("hotplug");
  ASSERT_NE(tovapciarray[2], nullptr);
  ASSERT_EQ(root.write_file("/sys/bus/pci/devices/0000:08:00.0/remove", "1"), 1);
  sim_settle();  // the removal runs from the sysfs callback queue
  ASSERT_EQ(find_dev(8, 0), nullptr);
  EXPECT_EQ(tovapciarray[2], nullptr);
  tova_pci_restore_bars(2);  // nothing recorded, nothing touched
  sim_machine()->pci().cfg_write(8, 0, 0x10, 0, 4);
  sim_machine()->pci().cfg_write(8, 0, 0x14, 0, 4);
  ASSERT_EQ(root.write_file("/sys/bus/pci/rescan", "1"), 1);
  struct pci_dev *im = find_dev(8, 0);
  ASSERT_NE(im, nullptr);
  EXPECT_EQ(tovapciarray[2], im);
  EXPECT_EQ(sim_machine()->pci().function(8, 0)->bar_address(0), hw::pcitree::IM_WINDOW[2]);
}

TEST(PciLock, OutsideModulesHoldTheConfigurationLock) {
  boot();
  unsigned long flags = lock_globle_pci();
  EXPECT_TRUE(spin_is_locked(&pci_lock));
  unlock_globle_pci(flags);
  EXPECT_FALSE(spin_is_locked(&pci_lock));
  u16 vendor = 0;
  pci_read_config_word(find_dev(4, 0), PCI_VENDOR_ID, &vendor);
  EXPECT_NE(vendor, 0xffff);
}

}  // namespace
