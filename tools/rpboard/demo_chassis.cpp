// The chassis process: it waits on "cpld" with poll, and serves a chassis
// interrupt (a fan tray) from the board end to end: event group, captured
// status, clear, unmask.
#include <cstdio>
#include <thread>

#include "hw/cpld_fpga.h"
#include "hw/machine.h"

#include "../../modules/cpldhvn/cpld_ioctl.h"
#include "shell.h"

namespace {

// The chassis process's system calls, on whichever thread runs them.
struct Chassis {
  Shell &sh;
  int fd = -1;
  long ioctl(unsigned cmd, unsigned long arg) {
    struct task_struct *old = sim_set_current(sh.t);
    long r = sys_ioctl((unsigned)fd, cmd, arg);
    sim_set_current(old);
    return r;
  }
  // A read command: its record, copied out of the process's memory.
  long record(unsigned cmd, uint8_t *rec, size_t n) {
    long r = ioctl(cmd, sh.buf + 8192);
    sim_user_access(sh.t, sh.buf + 8192, rec, n, 0);
    return r;
  }
  long poll(long timeout_ms, short *revents) {
    struct task_struct *old = sim_set_current(sh.t);
    pollfd_k p{fd, 0x41, 0};
    sim_user_access(sh.t, sh.buf + 12288, &p, sizeof p, 1);
    long r = sys_poll((pollfd_k *)UPTR(sh.buf + 12288), 1, timeout_ms);
    sim_user_access(sh.t, sh.buf + 12288, &p, sizeof p, 0);
    sim_set_current(old);
    *revents = p.revents;
    return r;
  }
};

const char *group_name(const uint8_t *r) {
  return r[0] ? "local" : r[1] ? "chassis" : r[2] ? "card" : r[3] ? "redundancy" : "none";
}

void chassis_demo(Shell &sh) {
  hw::CpldFpga *fpga = sim_machine()->cpld();
  if (!fpga) return;
  std::printf("\n--- chassis process on /dev/cpld\n");
  Chassis c{sh};
  struct task_struct *old = sim_set_current(sh.t);
  c.fd = (int)sys_open((const char *)UPTR(sh.put("/dev/cpld")), 2, 0);
  sim_set_current(old);
  if (c.fd < 0) {
    std::printf("chassis: open /dev/cpld: %d\n", c.fd);
    return;
  }
  std::printf("chassis: unmask fan tray 1 interrupts: %ld\n", c.ioctl(CPLD_IOCTRSPCHASSISINTERRUPTENABLE, 0x01));
  std::thread waiter([&] {
    short revents = 0;
    long r = c.poll(60000, &revents);
    std::printf("chassis: poll returned %ld, revents 0x%x\n", r, revents);
    uint8_t irq[CPLD_REC_IRQ_STATUS] = {};
    c.record(CPLD_IOCGRPIRQSTATUS, irq, sizeof irq);
    std::printf("chassis: event group %s\n", group_name(irq));
    uint8_t st[CPLD_REC_CHASSIS_STATUS] = {};
    c.record(CPLD_IOCGRSPCHASSISINTERRUPTSTATUS, st, sizeof st);
    std::printf("chassis: fan tray 1 %s, tray 2 %s, tray 3 %s\n", st[0] ? "interrupting" : "quiet",
                st[1] ? "interrupting" : "quiet", st[2] ? "interrupting" : "quiet");
    std::printf("chassis: clear: %ld\n", c.ioctl(CPLD_IOCTRSPCHASSISINTERRUPTCLEAR, 0x01));
    std::printf("chassis: unmask: %ld\n", c.ioctl(CPLD_IOCTRSPCHASSISINTERRUPTENABLE, 0x01));
    std::printf("chassis: poll again: %ld (nothing pending)\n", c.poll(0, &revents));
  });
  sim_wait_asleep(sh.t);
  std::printf("board: fan tray 1 raises its interrupt\n");
  fpga->raise_chassis(1u << 2);
  waiter.join();
  std::printf("board: chassis status 0x%08x, mask 0x%08x, %u MSI sent\n",
              fpga->get(hw::cpld::CHASSIS_INTERRUPT_STATUS), fpga->get(hw::cpld::CHASSIS_INTERRUPT_MASK),
              fpga->msi_sent());
}

}  // namespace

RPBOARD_DEMO(chassis, "cpldhvn", chassis_demo);
