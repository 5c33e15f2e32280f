// A PCI function with MSI, from the bus scan to its driver's interrupt handler.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "linux/irqflags.h"
#include "linux/pci.h"
#include "user/process.h"
#include "tova/board.h"

using namespace boardtest;

namespace {

// A minimal function: BAR0 of 4 KiB with a write-1-to-clear status word at 0
// and a hold word at 4 (its driver's handler waits while it is set).
class TestFunction : public hw::PciFunction {
 public:
  TestFunction() : PciFunction(0x1234, 0x5678, 0x058000, 1) {
    declare_bar(0, 4096);
    add_msi_capability();
  }
  // A cause: its status bit, then a message.
  void fire(uint32_t bits) {
    status_ |= bits;
    raise_msi();
  }
  uint64_t bar_read(unsigned, uint64_t off, unsigned) override {
    if (off == 4) {
      entered_ = true;
      return hold_;
    }
    return off == 0 ? status_.load() : 0;
  }
  void bar_write(unsigned, uint64_t off, uint64_t val, unsigned) override {
    if (off == 0) status_ &= ~(uint32_t)val;
  }
  const char *name() const override { return "test-function"; }
  std::atomic<uint32_t> status_{0};
  std::atomic<uint32_t> hold_{0};
  std::atomic<bool> entered_{false};
};

TestFunction *fn;

hw::BoardDesc board_with_function() {
  hw::BoardDesc d = hw::BoardDesc::route_processor();
  d.populate = [](hw::Machine &m) {
    auto f = std::make_unique<TestFunction>();
    fn = f.get();
    m.pci().attach(5, 0, 0, std::move(f), {0xc0000000});
  };
  return d;
}

TEST(PciMsi, DriverGetsItsMessages) {
  boot(board_with_function());
  UserProcess p("insmod");
  const std::string dir = "/sys/bus/pci/devices/0000:05:00.0/";
  ASSERT_EQ(p.insmod("tmod_pci"), 0);
  // Bound again: its regions and its MSI were given back at the remove.
  EXPECT_TRUE(klog_has("tmod_pci: 0000:05:00.0 bound"));
  EXPECT_TRUE(fn->msi_enabled());
  EXPECT_TRUE(fn->bus_master());
  EXPECT_EQ(p.read_file(dir + "irq_count"), "0\n");
  fn->fire(1);
  fn->fire(2);
  EXPECT_EQ(p.read_file(dir + "irq_count"), "2\n");
  EXPECT_EQ(fn->status_, 0u);
  ASSERT_EQ(p.rmmod("tmod_pci"), 0);
  EXPECT_FALSE(fn->msi_enabled());
  EXPECT_LT(p.open(dir + "irq_count", PPC_O_RDONLY), 0);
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
  const std::string dir = "/sys/bus/pci/devices/0000:05:00.0/";
  ASSERT_EQ(root.insmod("tmod_pci"), 0);
  EXPECT_EQ(user.write_file(dir + "remove", "1"), -EACCES);
  EXPECT_EQ(root.write_file(dir + "remove", "yes"), -EINVAL);
  EXPECT_EQ(root.write_file(dir + "remove", "0"), 1);
  sim_settle();
  EXPECT_EQ(root.read_file(dir + "irq_count"), "0\n");

  ASSERT_EQ(root.write_file(dir + "remove", "1"), 1);
  sim_settle();
  EXPECT_FALSE(fn->msi_enabled());
  EXPECT_LT(root.open(dir + "irq_count", PPC_O_RDONLY), 0);
  EXPECT_EQ(pci_get_device(0x1234, 0x5678, NULL), nullptr);

  qrsd_subtype = 48;  // what the CPLD driver found since boot
  sim_klog_clear();
  EXPECT_EQ(user.write_file("/sys/bus/pci/rescan", "1"), -EACCES);
  ASSERT_EQ(root.write_file("/sys/bus/pci/rescan", "1"), 1);
  // The board's fix-up ran on the new function and left the subtype alone.
  EXPECT_TRUE(klog_has("<1>Board info "));
  EXPECT_EQ(qrsd_subtype, 48);
  // Bound again: its regions and its MSI were given back at the remove.
  EXPECT_TRUE(klog_has("tmod_pci: 0000:05:00.0 bound"));
  EXPECT_TRUE(fn->msi_enabled());
  fn->fire(1);
  EXPECT_EQ(root.read_file(dir + "irq_count"), "1\n");
  ASSERT_EQ(root.rmmod("tmod_pci"), 0);
}

// Several causes behind the bank's one MPIC source: messages that wait in the
// MSI bank together are served by one interrupt, and none is lost.
TestFunction *second;

hw::BoardDesc board_with_two_functions() {
  hw::BoardDesc d = board_with_function();
  auto first = d.populate;
  d.populate = [first](hw::Machine &m) {
    first(m);
    auto f = std::make_unique<TestFunction>();
    second = f.get();
    m.pci().attach(2, 0, 0, std::move(f), {0xc0100000});
  };
  return d;
}

class MsiCauses : public ::testing::Test {
 protected:
  void SetUp() override {
    boot(board_with_two_functions());
    p = std::make_unique<UserProcess>("insmod");
    ASSERT_EQ(p->insmod("tmod_pci"), 0);
  }
  std::string count(const char *bus, const char *file) {
    return p->read_file(std::string("/sys/bus/pci/devices/0000:") + bus + ":00.0/" + file);
  }
  unsigned bank_interrupts() { return sim_machine()->mpic().delivered(hw::MPIC_MSI_SOURCE0); }
  std::unique_ptr<UserProcess> p;
};

TEST_F(MsiCauses, SourcesWaitingTogetherAreServedInOneInterrupt) {
  unsigned before = bank_interrupts();
  unsigned long flags;
  local_irq_save(flags);  // the CPU holds its interrupts while the messages come
  fn->fire(1);
  second->fire(1);
  fn->fire(2);  // a second cause of the first function, the same vector
  fn->fire(4);
  local_irq_restore(flags);
  EXPECT_EQ(bank_interrupts() - before, 1u);
  EXPECT_EQ(count("05", "irq_count"), "1\n");
  EXPECT_EQ(count("05", "cause_count"), "3\n");
  EXPECT_EQ(count("02", "irq_count"), "1\n");
  EXPECT_EQ(fn->status_, 0u);
  EXPECT_EQ(second->status_, 0u);
}

// Messages that come while the handler runs on the other CPU, of the same
// function and of another one behind the same bank register: that CPU only
// notes them, and the running one reads the bank again before it leaves. No
// handler runs twice at once, and every cause is served.
TEST_F(MsiCauses, MessagesDuringTheHandlerAreServedByTheRunningCpu) {
  // The bank's source may go to either CPU.
  sim_machine()->mpic().mmio_write(0x10010 + hw::MPIC_MSI_SOURCE0 * 0x20, 3, 4);
  fn->hold_ = 1;
  std::thread cpu0([] { fn->fire(1); });
  while (!fn->entered_) std::this_thread::yield();
  // Taken on this thread, as the other CPU; each returns at once.
  fn->fire(2);
  second->fire(1);
  EXPECT_EQ(count("05", "irq_count"), "0\n");
  EXPECT_EQ(count("02", "irq_count"), "0\n");
  fn->hold_ = 0;
  cpu0.join();
  EXPECT_EQ(count("05", "cause_count"), "2\n");
  EXPECT_EQ(count("02", "cause_count"), "1\n");
  EXPECT_EQ(fn->status_, 0u);
  EXPECT_EQ(second->status_, 0u);
  EXPECT_FALSE(sim_machine()->mpic().pending(hw::MPIC_MSI_SOURCE0));
  // A later message is served as usual.
  fn->fire(8);
  EXPECT_EQ(count("05", "cause_count"), "3\n");
}

}  // namespace
