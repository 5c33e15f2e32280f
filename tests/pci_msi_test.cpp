// A PCI function with MSI, from the bus scan to its driver's interrupt handler.
#include <gtest/gtest.h>

#include "linux/pci.h"
#include "support/user.h"
#include "tova/board.h"

using namespace rptest;

namespace {

// A minimal function: BAR0 of 4 KiB with a write-1-to-clear status word at 0.
class TestFunction : public hw::PciFunction {
 public:
  TestFunction() : PciFunction(0x1234, 0x5678, 0x058000, 1) {
    declare_bar(0, 4096);
    add_msi_capability();
  }
  void fire(uint32_t bits) {
    status_ |= bits;
    raise_msi();
  }
  uint64_t bar_read(unsigned, uint64_t off, unsigned) override { return off == 0 ? status_ : 0; }
  void bar_write(unsigned, uint64_t off, uint64_t val, unsigned) override {
    if (off == 0) status_ &= ~(uint32_t)val;
  }
  const char *name() const override { return "test-function"; }
  uint32_t status_ = 0;
};

TestFunction *fn;

hw::BoardDesc board_with_function() {
  hw::BoardDesc d = hw::BoardDesc::route_processor();
  d.populate = [](hw::Machine &m) {
    auto f = std::make_unique<TestFunction>();
    fn = f.get();
    m.pci().attach(1, 0, 0, std::move(f), {0xc0000000});
  };
  return d;
}

TEST(PciMsi, DriverGetsItsMessages) {
  boot(board_with_function());
  UserProcess p("insmod");
  const std::string dir = "/sys/bus/pci/devices/0000:01:00.0/";
  ASSERT_EQ(p.insmod("tmod_pci"), 0);
  // Bound again: its regions and its MSI were given back at the remove.
  EXPECT_TRUE(klog_has("tmod_pci: 0000:01:00.0 bound"));
  EXPECT_TRUE(fn->msi_enabled());
  EXPECT_TRUE(fn->bus_master());
  EXPECT_EQ(p.read_file(dir + "irq_count"), "0\n");
  fn->fire(1);
  fn->fire(2);
  EXPECT_EQ(p.read_file(dir + "irq_count"), "2\n");
  EXPECT_EQ(fn->status_, 0u);
  ASSERT_EQ(p.rmmod("tmod_pci"), 0);
  EXPECT_FALSE(fn->msi_enabled());
  EXPECT_LT(p.open(dir + "irq_count", O_RDONLY_), 0);
  // A message with MSI off goes nowhere.
  fn->fire(4);
  EXPECT_EQ(sim_machine()->msi().messages(), 2u);
  // Loading again binds again.
  ASSERT_EQ(p.insmod("tmod_pci"), 0);
  EXPECT_EQ(p.read_file(dir + "irq_count"), "0\n");
}

// Hot-plug through sysfs: "remove" unbinds the driver and takes the function
// away with its files and regions; "rescan" finds it, runs the machine's
// fix-ups on it as at boot, and binds the driver again.
TEST(PciHotplug, RemoveUnbindsAndRescanBindsAgain) {
  boot(board_with_function());
  UserProcess root("hotplug");
  UserProcess user("daemon", 1000, 1000, 0);
  const std::string dir = "/sys/bus/pci/devices/0000:01:00.0/";
  ASSERT_EQ(root.insmod("tmod_pci"), 0);
  EXPECT_EQ(user.write_file(dir + "remove", "1"), -EACCES);
  EXPECT_EQ(root.write_file(dir + "remove", "yes"), -EINVAL);
  EXPECT_EQ(root.write_file(dir + "remove", "0"), 1);
  sim_settle();
  EXPECT_EQ(root.read_file(dir + "irq_count"), "0\n");

  ASSERT_EQ(root.write_file(dir + "remove", "1"), 1);
  sim_settle();
  EXPECT_FALSE(fn->msi_enabled());
  EXPECT_LT(root.open(dir + "irq_count", O_RDONLY_), 0);
  EXPECT_EQ(pci_get_device(0x1234, 0x5678, NULL), nullptr);

  qrsd_subtype = 0;
  sim_klog_clear();
  EXPECT_EQ(user.write_file("/sys/bus/pci/rescan", "1"), -EACCES);
  ASSERT_EQ(root.write_file("/sys/bus/pci/rescan", "1"), 1);
  EXPECT_EQ(qrsd_subtype, 16);  // the board's fix-up ran on the new function
  // Bound again: its regions and its MSI were given back at the remove.
  EXPECT_TRUE(klog_has("tmod_pci: 0000:01:00.0 bound"));
  EXPECT_TRUE(fn->msi_enabled());
  fn->fire(1);
  EXPECT_EQ(root.read_file(dir + "irq_count"), "1\n");
  ASSERT_EQ(root.rmmod("tmod_pci"), 0);
}

}  // namespace
