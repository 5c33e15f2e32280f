// The chassis process: a program of the board that waits on "cpld" with
// poll, and serves a chassis interrupt (a fan tray) from the board end to
// end: event group, captured status, clear, unmask. It then stays resident,
// waiting in poll, until the runner ends it with SIGTERM.
#include <cstdio>
#include <thread>

#include "hw/cpld_fpga.h"
#include "hw/machine.h"

#include "cpldhvn/cpld_ioctl.h"
#include "uapi/asm/compat.h"
#include "shell.h"
#include "user/ulib.h"

namespace {

// A read command: its record, copied out of the process's memory.
long record(long fd, unsigned cmd, uint32_t buf, uint8_t *rec, size_t n) {
  long r = ulib::ioctl(fd, cmd, buf);
  ulib::load(buf, rec, n);
  return r;
}

long poll_one(long fd, uint32_t buf, long timeout_ms, short *revents) {
  ppc_pollfd p{(int)fd, 0x41, 0};
  ulib::store(buf, &p, sizeof p);
  long r = ulib::poll(buf, 1, timeout_ms);
  ulib::load(buf, &p, sizeof p);
  *revents = p.revents;
  return r;
}

// SIGTERM ends the chassis process's wait for the next event; a program is
// one thread, which runs its handler.
thread_local int t_stop;
void on_term(int, uint32_t, uint32_t) { t_stop = 1; }

const char *group_name(const uint8_t *r) {
  return r[0] ? "local" : r[1] ? "chassis" : r[2] ? "card" : r[3] ? "redundancy" : "none";
}

int chassis_main(const std::vector<std::string> &, const std::vector<std::string> &) {
  long fd = ulib::open(ulib::put_string("/dev/cpld"), PPC_O_RDWR, 0);
  if (fd < 0) {
    std::printf("chassis: open /dev/cpld: %ld\n", fd);
    return 1;
  }
  uint32_t buf = (uint32_t)ulib::mmap(0, 4096, PPC_PROT_READ | PPC_PROT_WRITE, PPC_MAP_PRIVATE | PPC_MAP_ANONYMOUS);
  t_stop = 0;
  ulib::sigaction(PPC_SIGTERM, on_term);
  std::printf("chassis: unmask fan tray 1 interrupts: %ld\n",
              ulib::ioctl(fd, CPLD_IOCTRSPCHASSISINTERRUPTENABLE, 0x01));
  short revents = 0;
  long r = poll_one(fd, buf, 60000, &revents);
  std::printf("chassis: poll returned %ld, revents 0x%x\n", r, revents);
  uint8_t irq[CPLD_REC_IRQ_STATUS] = {};
  record(fd, CPLD_IOCGRPIRQSTATUS, buf, irq, sizeof irq);
  std::printf("chassis: event group %s\n", group_name(irq));
  uint8_t st[CPLD_REC_CHASSIS_STATUS] = {};
  record(fd, CPLD_IOCGRSPCHASSISINTERRUPTSTATUS, buf, st, sizeof st);
  std::printf("chassis: fan tray 1 %s, tray 2 %s, tray 3 %s\n", st[0] ? "interrupting" : "quiet",
              st[1] ? "interrupting" : "quiet", st[2] ? "interrupting" : "quiet");
  std::printf("chassis: clear: %ld\n",
              ulib::ioctl(fd, CPLD_IOCTRSPCHASSISINTERRUPTCLEAR, 0x01));
  std::printf("chassis: unmask: %ld\n",
              ulib::ioctl(fd, CPLD_IOCTRSPCHASSISINTERRUPTENABLE, 0x01));
  std::printf("chassis: poll again: %ld (nothing pending)\n", poll_one(fd, buf, 0, &revents));
  // Resident until the runner ends: waiting for the next event, which does
  // not come here.
  while (!t_stop) poll_one(fd, buf, -1, &revents);
  ulib::close(fd);
  return 0;
}

void chassis_demo(Shell &sh) {
  hw::CpldFpga *fpga = sim_machine()->cpld();
  if (!fpga) return;
  std::printf("\n--- chassis process on /dev/cpld\n");
  ulib::register_program("chassis", chassis_main);
  long pid = sh.spawn("chassis");
  if (pid < 0) {
    std::printf("chassis: cannot start: %ld\n", pid);
    return;
  }
  // It waits in poll before the fan tray speaks.
  sh.wait_asleep(pid);
  std::printf("board: fan tray 1 raises its interrupt\n");
  fpga->raise_chassis(1u << 2);
  // Served, it waits in poll again, and stays until the runner ends.
  sim_settle();
  sh.wait_asleep(pid);
  sh.keep(pid);
  std::printf("board: chassis process %s served the event; chassis status 0x%08x, mask 0x%08x, %u MSI sent\n",
              sh.process_line(pid).c_str(), fpga->get(hw::cpld::CHASSIS_INTERRUPT_STATUS),
              fpga->get(hw::cpld::CHASSIS_INTERRUPT_MASK), fpga->msi_sent());
}

}  // namespace

RPBOARD_DEMO(chassis, "cpldhvn", chassis_demo);
