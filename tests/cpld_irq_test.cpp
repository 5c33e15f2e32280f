// CPLD interrupts from the board to the chassis process: MSI and power-fail
// line, the event queue behind "cpld", its poll, status and clear commands, the
// virtual carrier-card device, and the panic and reboot actions.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "cpld_fixture.h"
#include "linux/errno.h"
#include "linux/reboot.h"
#include "tova/board.h"

using namespace cpldtest;
using namespace std::chrono_literals;

namespace {

// A chassis process of its own that waits on "cpld" with poll on a thread.
struct Poller {
  UserProcess p{"chassis-poll"};
  int fd;
  std::future<long> res;
  ppc_pollfd got{};
  explicit Poller(const char *dev = "/dev/cpld") : fd((int)p.open(dev)) {
    EXPECT_GE(fd, 0);
    res = std::async(std::launch::async, [this] {
      std::vector<ppc_pollfd> fds{{fd, 0x41, 0}};
      long r = p.poll(fds, 60000);
      got = fds[0];
      return r;
    });
    sim_wait_asleep(p.task());
  }
  // True when the poll ended by itself; otherwise its timeout is run out.
  bool woken() {
    sim_settle();
    bool ok = !sim_task_sleeping(p.task());
    if (!ok) sim_clock_advance_ns(61ull * 1000000000ull);
    res.wait();
    return ok;
  }
};

TEST(CpldIrq, ChassisInterruptEndToEnd) {
  CpldBoard b;
  ASSERT_EQ(b.cmd(CPLD_IOCTRSPCHASSISINTERRUPTENABLE, 0x01), 0);
  EXPECT_EQ(b.r(reg::CHASSIS_INTERRUPT_MASK) & ((1u << 2) | (1u << 15)), 0u);
  EXPECT_FALSE(b.cpld_readable());
  Poller w;
  b.fpga->raise_chassis(1u << 2);  // a fan tray interrupts
  EXPECT_EQ(b.fpga->msi_sent(), 1u);
  ASSERT_TRUE(w.woken());
  EXPECT_EQ(w.res.get(), 1);
  EXPECT_EQ(w.got.revents, 0x41);
  // The handler masked the source; the queue holds one chassis event.
  EXPECT_EQ(b.r(reg::CHASSIS_INTERRUPT_MASK) & (1u << 2), 1u << 2);
  EXPECT_TRUE(b.cpld_readable());
  EXPECT_EQ(b.irq_type(), CPLD_IRQ_CHASSIS);
  EXPECT_EQ(b.irq_type(), CPLD_IRQ_CHASSIS);  // the same head until it is cleared
  // The captured status is reported even after the register changed.
  b.fpga->set(reg::CHASSIS_INTERRUPT_STATUS, 1u << 3);
  b.fpga->set(reg::CHASSIS_STATUS, 0x40);
  auto st = b.rec(CPLD_IOCGRSPCHASSISINTERRUPTSTATUS, 17);
  EXPECT_EQ(st[0], 1);
  EXPECT_EQ(st[1], 0);
  EXPECT_EQ(st[12], 1);
  EXPECT_EQ(b.r(reg::CP_LED_CONTROL) & 0x300, 0x200u);  // fan LED follows the chassis state
  b.fpga->set(reg::CHASSIS_INTERRUPT_STATUS, 1u << 2);
  ASSERT_EQ(b.cmd(CPLD_IOCTRSPCHASSISINTERRUPTCLEAR, 0x01), 0);
  EXPECT_EQ(b.r(reg::CHASSIS_INTERRUPT_STATUS), 0u);
  EXPECT_FALSE(b.cpld_readable());
  EXPECT_EQ(b.irq_type(), 0);
  ASSERT_EQ(b.cmd(CPLD_IOCTRSPCHASSISINTERRUPTENABLE, 0x01), 0);
  EXPECT_EQ(b.r(reg::CHASSIS_INTERRUPT_MASK) & (1u << 2), 0u);
  EXPECT_EQ(b.fpga->msi_sent(), 1u);
}

TEST(CpldIrq, QueueKeepsOrderAndOnlyTheSeenHeadClears) {
  CpldBoard b;
  b.fpga->power_fail();
  ASSERT_EQ(b.cmd(CPLD_IOCTRSPCHASSISINTERRUPTENABLE, 0x02), 0);
  b.fpga->raise_chassis(1u << 3);
  ASSERT_TRUE(b.cpld_readable());
  // Not seen yet: a clear leaves the head.
  ASSERT_EQ(b.cmd(CPLD_IOCTRSPLOCALINTERRUPTCLEAR, 0), 0);
  EXPECT_EQ(b.irq_type(), CPLD_IRQ_LOCAL);
  // Seen, but of another group: the chassis clear leaves both.
  ASSERT_EQ(b.cmd(CPLD_IOCTRSPCHASSISINTERRUPTCLEAR, 0x02), 0);
  EXPECT_EQ(b.irq_type(), CPLD_IRQ_LOCAL);
  auto st = b.rec(CPLD_IOCGRSPLOCALINTERRUPTSTATUS, 26);
  EXPECT_EQ(st[25], 1);  // the power failed
  EXPECT_EQ(b.rec(CPLD_IOCGRSPLOCALINTERRUPTSTATUS, 26)[25], 0);
  ASSERT_EQ(b.cmd(CPLD_IOCTRSPLOCALINTERRUPTCLEAR, 0), 0);
  EXPECT_EQ(b.irq_type(), CPLD_IRQ_CHASSIS);
  ASSERT_EQ(b.cmd(CPLD_IOCTRSPCHASSISINTERRUPTCLEAR, 0x02), 0);
  EXPECT_EQ(b.irq_type(), 0);
}

// A chassis status that user space has not cleared yet stays masked; later
// interrupts (here a local one) do not queue it again.
TEST(CpldIrq, StandingMaskedStatusIsNotQueuedAgain) {
  CpldBoard b;
  ASSERT_EQ(b.cmd(CPLD_IOCTRSPCHASSISINTERRUPTENABLE, 0x01), 0);
  ASSERT_EQ(b.cmd(CPLD_IOCTRSPLOCALINTERRUPTENABLE, 0x08), 0);
  b.fpga->raise_chassis(1u << 2);
  for (int i = 0; i < 3; i++) {
    b.fpga->raise_local(1u << 10);
    b.fpga->set(reg::RP_LOCINT_STATUS, 0);
    ASSERT_EQ(b.cmd(CPLD_IOCTRSPLOCALINTERRUPTENABLE, 0x08), 0);
  }
  std::vector<int> seen;
  for (int type; (type = b.irq_type());) {
    seen.push_back(type);
    ASSERT_EQ(b.cmd(type == CPLD_IRQ_CHASSIS ? CPLD_IOCTRSPCHASSISINTERRUPTCLEAR : CPLD_IOCTRSPLOCALINTERRUPTCLEAR, 0x01), 0);
  }
  EXPECT_EQ(seen, (std::vector<int>{CPLD_IRQ_CHASSIS, CPLD_IRQ_LOCAL, CPLD_IRQ_LOCAL, CPLD_IRQ_LOCAL}));
}

TEST(CpldIrq, PhyInterruptIsClearedAndItsMaskPutBack) {
  CpldBoard b;
  b.fpga->set(reg::RP_LOCINT_MASK, ~((1u << 20) | (1u << 10)));
  b.fpga->raise_local((1u << 20) | (1u << 10));
  sim_settle();  // the handler has run
  EXPECT_EQ(b.r(reg::RP_LOCINT_STATUS), 1u << 10);
  EXPECT_EQ(b.r(reg::RP_LOCINT_MASK) & (1u << 20), 0u);        // as before the interrupt
  EXPECT_EQ(b.r(reg::RP_LOCINT_MASK) & (1u << 10), 1u << 10);  // pending: masked for user space
  EXPECT_EQ(b.fpga->msi_sent(), 1u);
  EXPECT_EQ(b.irq_type(), CPLD_IRQ_LOCAL);
  auto st = b.rec(CPLD_IOCGRSPLOCALINTERRUPTSTATUS, 26);
  EXPECT_EQ(st[3], 1);
}

TEST(CpldIrq, CardEventFromForwardingProcessorReset) {
  CpldBoard b;
  Poller w;
  ASSERT_EQ(b.cmd(CPLD_IOCTRSPFPRESETENABLE), 0);
  ASSERT_TRUE(w.woken());
  EXPECT_EQ(w.res.get(), 1);
  EXPECT_EQ(b.irq_type(), CPLD_IRQ_CARD);
  auto st = b.rec(CPLD_IOCGRPCARDINTERRUPTSTATUS, 19);
  EXPECT_EQ(st[2], 1);  // bit 2 of the reset word
  EXPECT_EQ(b.rec(CPLD_IOCGRSPFPRESETSTATUS, 15)[0], 1);
  b.fpga->clear_log();
  ASSERT_EQ(b.cmd(CPLD_IOCTRPCARDINTERRUPTCLEAR, 0x01), 0);
  EXPECT_TRUE(b.fpga->writes().empty());
  EXPECT_FALSE(b.cpld_readable());
  ASSERT_EQ(b.cmd(CPLD_IOCTRSPFPRESETDISABLE), 0);
  EXPECT_EQ(b.rec(CPLD_IOCGRSPFPRESETSTATUS, 15)[0], 0);
}

TEST(CpldIrq, ChassisOnlyInterruptMakesCpldpcieReadableOnce) {
  CpldBoard b;
  int pcie = (int)b.chassis->open("/dev/cpldpcie");
  ASSERT_GE(pcie, 0);
  std::vector<ppc_pollfd> fds{{pcie, 0x41, 0}};
  EXPECT_EQ(b.chassis->poll(fds, 0), 0);
  ASSERT_EQ(b.cmd(CPLD_IOCTRSPCHASSISINTERRUPTENABLE, 0x80), 0);
  b.fpga->raise_chassis(1u << 0);
  EXPECT_EQ(b.chassis->poll(fds, 0), 1);
  EXPECT_EQ(fds[0].revents, 0x41);
  EXPECT_EQ(b.chassis->poll(fds, 0), 0);
  EXPECT_TRUE(b.cpld_readable());
}

TEST(CpldIrq, VirtualCarrierCard) {
  CpldBoard b;
  UserProcess cc("cc");
  int fd = (int)cc.open("/dev/cpld-virtual-cc");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(cc.open("/dev/cpld-virtual-cc"), -ENOSPC);
  int fp = (int)cc.open("/dev/cpld-virtual-fp");
  ASSERT_GE(fp, 0);
  ASSERT_EQ(b.cmd(CPLD_IOCTCCGPIOINTENABLE, 0x04), 0);
  b.fpga->raise_local(1u << 15);
  std::vector<ppc_pollfd> fds{{fd, 0x41, 0}, {fp, 0x41, 0}};
  EXPECT_EQ(cc.poll(fds, 0), 1);
  EXPECT_EQ(fds[0].revents, 0x41);
  EXPECT_EQ(fds[1].revents, 0);
  EXPECT_EQ(cc.poll(fds, 0), 0);
  EXPECT_FALSE(b.cpld_readable());  // nothing queued
  EXPECT_EQ(cc.close(fd), 0);
  fd = (int)cc.open("/dev/cpld-virtual-cc");
  EXPECT_GE(fd, 0);
}

// Owners come and go while the interrupt handler marks the owner's context.
TEST(CpldIrq, VirtualDeviceReleaseAgainstTheHandler) {
  CpldBoard b;
  std::atomic<bool> stop{false};
  std::thread opener([&] {
    UserProcess cc("cc");
    while (!stop) {
      long f = cc.open("/dev/cpld-virtual-cc");
      if (f >= 0) cc.close((int)f);
    }
  });
  for (int i = 0; i < 300; i++) {
    ASSERT_EQ(b.cmd(CPLD_IOCTCCGPIOINTENABLE, 0x04), 0);
    b.fpga->raise_local(1u << 15);
    ASSERT_EQ(b.cmd(CPLD_IOCTCCGPIOINTCLEAR, 0x04), 0);
  }
  stop = true;
  opener.join();
  EXPECT_EQ(b.fpga->msi_sent(), 300u);
}

// ---------------- panic and reboot ----------------

std::promise<void> *g_stopped;
[[noreturn]] void stop_here() {
  g_stopped->set_value();
  for (;;) pause();
}
void on_panic(const char *) { stop_here(); }
void on_halt() { stop_here(); }

TEST(CpldPanic, LeavesTheGroupWhileAnotherCpuHoldsTheLock) {
  CpldBoard b;
  b.fpga->set(reg::RP_PRYLINT_STATUS, 0x00180A05);
  b.fpga->set(reg::CP_RESET_CONTROL, 0xE1);
  std::promise<void> held, release;
  std::thread holder([&] {
    unsigned long flags = _raw_spin_lock_irqsave(&cpld_lock);
    held.set_value();
    release.get_future().wait();
    _raw_spin_unlock_irqrestore(&cpld_lock, flags);
  });
  held.get_future().wait();
  std::promise<void> stopped;
  g_stopped = &stopped;
  sim_set_panic_handler(on_panic);
  std::thread([] { panic("test"); }).detach();
  ASSERT_EQ(stopped.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(b.r(reg::RP_PRYLINT_STATUS), 0x03180A05u);  // Nonparticipate, pending causes kept
  EXPECT_EQ(b.r(reg::CP_RESET_CONTROL), 0xE0u);         // CP_READY down
  release.set_value();
  holder.join();
}

TEST(CpldPanic, RebootWithTheBypassKeepsCpReady) {
  CpldBoard b;
  auto *bypass = (uint32_t *)dlsym(RTLD_DEFAULT, "bypass_reboot_notification");
  ASSERT_NE(bypass, nullptr);
  *bypass = 0xB7A55ED0u;
  std::promise<void> stopped;
  g_stopped = &stopped;
  sim_set_halt_handler(on_halt);
  std::thread([] { kernel_restart(NULL); }).detach();
  ASSERT_EQ(stopped.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(b.r(reg::RP_PRYLINT_STATUS) & 0x03000000u, 0x03000000u);
  EXPECT_EQ(b.r(reg::CP_RESET_CONTROL) & 1u, 1u);
  EXPECT_TRUE(klog_has("<1>==PANIC/REBOOT ACTIONS BYPASSED AT USER REQUEST=="));
}

}  // namespace
