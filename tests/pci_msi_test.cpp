// A PCI function with MSI, from the bus scan to its driver's interrupt handler.
#include <gtest/gtest.h>

#include "support/user.h"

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

}  // namespace
