// The crash and panic path as a process and the hardware meet it: a reason
// written to /proc/sysrq-crash takes the board through the oops into the
// crash kernel that kexec_load put in place, or, with none, through the panic
// (the CPLD module leaving its redundancy group) into a restart one second of
// board time later. The next board boots in the standby process with what the
// hardware kept, and reads the hand-over again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "user/process.h"
#include "uapi/asm/unistd.h"
#include "uapi/linux/kexec.h"

#include "hw/cpld_fpga.h"
#include "hw/machine.h"
#include "platform/sysrq_crash.h"
#include "tova/board.h"
#include "linux/kexec.h"

using namespace boardtest;

namespace {

constexpr uint32_t kCrashBase = 0x02000000, kCrashSize = 16u << 20;
constexpr uint32_t PERIOD_FIELDS = 0xc01e0000u;

hw::BoardDesc crash_board() {
  hw::BoardDesc d = hw::BoardDesc::route_processor();
  d.crashkernel_base = kCrashBase;
  d.crashkernel_size = kCrashSize;
  return d;
}

[[noreturn]] void end_standby() {
  fflush(stdout);
  std::exit(::testing::Test::HasFailure() ? 1 : 0);
}

// The lines in this order in the log.
void expect_in_order(const std::string &log, std::initializer_list<const char *> lines) {
  size_t at = 0;
  for (const char *l : lines) {
    size_t f = log.find(l, at);
    EXPECT_NE(f, std::string::npos) << "missing in order: " << l << "\n" << log;
    if (f != std::string::npos) at = f + std::strlen(l);
  }
}

// A crash image of one page at the reservation's start, loaded by p.
long load_crash_image(UserProcess &p, uint32_t entry, uint32_t mem, uint32_t memsz, uint32_t bufsz,
                      unsigned long flags = PPC_KEXEC_ON_CRASH, unsigned nsegs = 1, uint32_t segs = 0) {
  uint32_t image = p.alloc(8192);
  p.poke(image, "rpboard crash kernel", 21);
  if (!segs) {
    segs = p.alloc(4096);
    ppc_kexec_segment s{};
    s.buf = uptr(image);
    s.bufsz = bufsz;
    s.mem = mem;
    s.memsz = memsz;
    p.put(segs, s);
  }
  return p.sys(PPC_NR_kexec_load, entry, nsegs, segs, flags);
}

// The hostile cases of kexec_load, as root and as a user.
TEST(KexecLoad, RefusesWhatTheStockCallRefuses) {
  boot(crash_board());
  sim_settle();
  Leftovers before = Leftovers::now();
  {
    UserProcess user("nobody", 1000, 1000, 0);
    EXPECT_EQ(load_crash_image(user, kCrashBase, kCrashBase, 4096, 21), -EPERM);
  }
  {
    UserProcess p("kexec");
    struct Case {
      const char *what;
      uint32_t entry, mem, memsz, bufsz;
      unsigned long flags;
      unsigned nsegs;
      uint32_t segs;
      long ret;
    } cases[] = {
        {"entry outside the reservation", 0x01000000, kCrashBase, 4096, 21, PPC_KEXEC_ON_CRASH, 1, 0, -EADDRNOTAVAIL},
        {"segment outside it", kCrashBase, kCrashBase + kCrashSize, 4096, 21, PPC_KEXEC_ON_CRASH, 1, 0,
         -EADDRNOTAVAIL},
        {"unaligned segment", kCrashBase, kCrashBase + 8, 4096, 21, PPC_KEXEC_ON_CRASH, 1, 0, -EADDRNOTAVAIL},
        {"buffer past its segment", kCrashBase, kCrashBase, 4096, 8192, PPC_KEXEC_ON_CRASH, 1, 0, -EINVAL},
        {"too many segments", kCrashBase, kCrashBase, 4096, 21, PPC_KEXEC_ON_CRASH, 17, 0, -EINVAL},
        {"unknown flag", kCrashBase, kCrashBase, 4096, 21, 0x4 | PPC_KEXEC_ON_CRASH, 1, 0, -EINVAL},
        {"another architecture", kCrashBase, kCrashBase, 4096, 21, (3 << 16) | PPC_KEXEC_ON_CRASH, 1, 0, -EINVAL},
        {"a reboot image", kCrashBase, kCrashBase, 4096, 21, 0, 1, 0, -EINVAL},
        {"segments from nowhere", kCrashBase, kCrashBase, 4096, 21, PPC_KEXEC_ON_CRASH, 1, 0x10, -EFAULT},
        {"segments from the kernel", kCrashBase, kCrashBase, 4096, 21, PPC_KEXEC_ON_CRASH, 1, 0xc0000000u, -EFAULT},
        {"the architecture's own", kCrashBase, kCrashBase, 4096, 21, PPC_KEXEC_ARCH_PPC | PPC_KEXEC_ON_CRASH, 1, 0, 0},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(load_crash_image(p, c.entry, c.mem, c.memsz, c.bufsz, c.flags, c.nsegs, c.segs), c.ret);
    }
    // A buffer that cannot be read fails the load.
    uint32_t segs = p.alloc(4096);
    ppc_kexec_segment s{};
    s.buf = uptr(0x10);
    s.bufsz = 64;
    s.mem = kCrashBase;
    s.memsz = 4096;
    p.put(segs, s);
    EXPECT_EQ(p.sys(PPC_NR_kexec_load, kCrashBase, 1, segs, PPC_KEXEC_ON_CRASH), -EFAULT);
    // The bytes are in place at once, the rest of the segment zeroed.
    ASSERT_EQ(load_crash_image(p, kCrashBase, kCrashBase, 8192, 21), 0);
    const uint8_t *ram = sim_machine()->ram();
    EXPECT_STREQ((const char *)ram + kCrashBase, "rpboard crash kernel");
    EXPECT_EQ(ram[kCrashBase + 4096], 0);
    // No segments: the image goes.
    EXPECT_EQ(p.sys(PPC_NR_kexec_load, 0, 0, 0, PPC_KEXEC_ON_CRASH), 0);
  }
  sim_settle();
  Leftovers after = Leftovers::now();
  EXPECT_EQ(after.pages, before.pages);
  EXPECT_EQ(after.files, before.files);
  EXPECT_EQ(after.processes, before.processes);
}

struct CrashCase {
  const char *name;
  bool hang_cpu1;
};

class SysrqCrash : public ::testing::TestWithParam<CrashCase> {};

// The reason is kept, the oops goes to the crash kernel: the other core
// answers the crash IPI, or, hung with interrupts off, is forced off through
// DEVDISR after 10 s; the watchdog of the crashing core is parked, and the
// relocation stub's r3 and r4 are the device tree and the board-information
// block the next kernel reads again.
TEST_P(SysrqCrash, HandsOverToTheCrashKernel) {
  const CrashCase &c = GetParam();
  long standby = sim_restart_standby();
  ASSERT_GE(standby, 0);
  if (standby == 0) {
    boot(crash_board());
    const hw::ResetRecord &r = sim_machine()->what_reset();
    EXPECT_EQ(r.cause, (uint32_t)hw::ResetCause::CRASH_KERNEL);
    EXPECT_EQ(r.entry, kCrashBase);
    // The crash kernel started from the first kernel's tree at r3, found
    // "linux,bdinfo" there, and copied the same block: the one at r4.
    EXPECT_EQ(sim_machine()->fdt_phys(), r.r3);
    EXPECT_EQ(std::memcmp(sim_machine()->ram() + r.r4, __res, sizeof(bd_t)), 0);
    EXPECT_NE(std::string(ferrik_bver).find("ferrik"), std::string::npos);
    // The crash image is where kexec_load left it.
    EXPECT_STREQ((const char *)sim_machine()->ram() + kCrashBase, "rpboard crash kernel");
    sim_settle();
    Leftovers before = Leftovers::now();
    { UserProcess q("after"); EXPECT_EQ(q.read_file("/proc/sys/kernel/panic"), "1\n"); }
    sim_settle();
    EXPECT_EQ(Leftovers::now().processes, before.processes);
    end_standby();
  }
  boot(crash_board());
  UserProcess p("crasher");
  ASSERT_EQ(load_crash_image(p, kCrashBase, kCrashBase, 4096, 21), 0);
  sim_settle();
  if (c.hang_cpu1) ASSERT_EQ(sim_cpu_hang(1), 0);
  const uint64_t t0 = sim_clock_ns();
  long fd = p.open("/proc/sysrq-crash", PPC_O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(p.write((int)fd, "disk full"), -EIO);  // the board has stopped
  ASSERT_EQ(sim_board_reset_cause(), (int)hw::ResetCause::CRASH_KERNEL);
  EXPECT_EQ(std::string(sysrq_crash_buf), "disk full");
  std::string log = klog();
  expect_in_order(log, {"Unable to handle kernel paging request for data at address 0x00000000\n",
                        "Oops: Kernel access of bad area, sig: 11 [#1]\n", "Call Trace:\n",
                        "<0>Sending IPI to other cpus...\n", "<6>Bye!\n"});
  // die hands over before it would panic.
  EXPECT_EQ(log.find("KVR. panic on oops."), std::string::npos);
  hw::Machine &m = *sim_machine();
  const uint32_t devdisr = m.guts().regs().get(hw::GUTS_DEVDISR);
  if (c.hang_cpu1) {
    expect_in_order(log, {"<0>Sending IPI to other cpus...\n", "<0>done waiting: 1 cpu(s) not responding\n",
                          "<0>Stopping other cpu(s) Forcibly\n", "<6>Bye!\n"});
    EXPECT_EQ(devdisr, 0x3000u);
    EXPECT_TRUE(m.cores().disabled(1));
    EXPECT_GE(sim_clock_ns() - t0, 10000000000ull - 2000000);
  } else {
    EXPECT_EQ(log.find("done waiting"), std::string::npos);
    EXPECT_EQ(devdisr, 0u);
    EXPECT_LT(sim_clock_ns() - t0, 1000000000ull);
  }
  // The crashing core's watchdog was parked: longest period, status clear.
  EXPECT_EQ(m.cores().mfspr(0, hw::SPR_TCR) & PERIOD_FIELDS, 0u);
  EXPECT_EQ(m.cores().mfspr(0, hw::SPR_TSR), 0u);
  const hw::ResetRecord r = m.reset_record();
  EXPECT_EQ(r.r3, m.fdt_phys());
  EXPECT_EQ(r.r5, kCrashBase);
  EXPECT_EQ(std::memcmp(m.ram() + r.r4, __res, sizeof(bd_t)), 0);
  ASSERT_EQ(sim_restart_handover(), 0);
  EXPECT_EQ(sim_restart_wait(), 0);
}

const CrashCase kCrashes[] = {{"OtherCpuAnswers", false}, {"OtherCpuHungWithInterruptsOff", true}};
INSTANTIATE_TEST_SUITE_P(Cpus, SysrqCrash, ::testing::ValuesIn(kCrashes),
                         [](const auto &i) { return std::string(i.param.name); });

// With no crash kernel: the oops, "KVR. panic on oops.", the panic line,
// the CPLD module leaving its group from the panic notifiers, the redundancy
// hook, then the restart one second of board time later; the next board
// comes up from the hard reset.
TEST(SysrqCrashNoKernel, PanicsAndRestartsAfterOneSecond) {
  static int pryl_calls;
  long standby = sim_restart_standby();
  ASSERT_GE(standby, 0);
  if (standby == 0) {
    boot();
    EXPECT_EQ(sim_boot_reset_cause(), (int)hw::ResetCause::HARD_RESET_REQUEST);
    end_standby();
  }
  boot();
  UserProcess p("crasher");
  ASSERT_EQ(p.insmod("hasync"), 0);
  ASSERT_EQ(p.insmod("cpldhvn"), 0);
  set_pryl_state_non_participant = [](struct pt_regs *) { pryl_calls++; };
  sim_settle();
  hw::CpldFpga *fpga = sim_machine()->cpld();
  fpga->set(hw::cpld::CP_RESET_CONTROL, 0xE1);
  const uint64_t t0 = sim_clock_ns();
  // An empty write keeps the stock reason.
  long fd = p.open("/proc/sysrq-crash", PPC_O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(p.write((int)fd, ""), -EIO);
  EXPECT_EQ(std::string(sysrq_crash_buf), "Unknown Crash Request");
  ASSERT_EQ(sim_board_reset_cause(), (int)hw::ResetCause::HARD_RESET_REQUEST);
  ASSERT_TRUE(sim_board_panicked());
  EXPECT_STREQ(sim_panic_message(), "Fatal exception");
  expect_in_order(klog(), {"Oops: Kernel access of bad area, sig: 11 [#1]\n", "<0>KVR. panic on oops.\n",
                           "<0>Kernel panic - not syncing: Fatal exception\n", "<0>Rebooting in 1 seconds.."});
  EXPECT_EQ(pryl_calls, 2);  // every crash_kexec calls it: die's and the panic's
  EXPECT_EQ(fpga->get(hw::cpld::RP_PRYLINT_STATUS) & 0x03000000u, 0x03000000u);
  EXPECT_EQ(fpga->get(hw::cpld::CP_RESET_CONTROL) & 1u, 0u);
  EXPECT_GE(sim_clock_ns() - t0, 1000000000ull);
  EXPECT_LT(sim_clock_ns() - t0, 1100000000ull);
  EXPECT_EQ(sim_machine()->guts().hard_reset_requests(), 1u);
  set_pryl_state_non_participant = nullptr;
  ASSERT_EQ(sim_restart_handover(), 0);
  EXPECT_EQ(sim_restart_wait(), 0);
}

// The reason is cut to 1023 bytes and a NUL; one that cannot be read is
// replaced. With panic_timeout 0 the board stays halted.
TEST(SysrqCrashNoKernel, LongReasonIsCutAndNoTimeoutStaysHalted) {
  boot();
  UserProcess p("crasher");
  ASSERT_EQ(p.write_file("/proc/sys/kernel/panic", "0\n"), 2);
  long fd = p.open("/proc/sysrq-crash", PPC_O_WRONLY);
  ASSERT_GE(fd, 0);
  uint32_t buf = p.alloc(4096);
  std::string reason(3000, 'r');
  for (size_t i = 0; i < reason.size(); i++) reason[i] = (char)('a' + i % 26);
  p.poke(buf, reason.data(), reason.size());
  EXPECT_EQ(p.write((int)fd, buf, 3000), -EIO);
  EXPECT_EQ(std::string(sysrq_crash_buf), reason.substr(0, 1023));
  EXPECT_EQ(sim_board_reset_cause(), -1);  // halted, not restarted
  EXPECT_TRUE(sim_board_panicked());
  EXPECT_FALSE(klog_has("Rebooting in"));
}

TEST(SysrqCrashNoKernel, UnreadableReasonIsReplaced) {
  boot();
  UserProcess p("crasher");
  ASSERT_EQ(p.write_file("/proc/sys/kernel/panic", "0\n"), 2);
  long fd = p.open("/proc/sysrq-crash", PPC_O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(p.write((int)fd, 0x10, 3000), -EIO);
  EXPECT_EQ(std::string(sysrq_crash_buf), "Unable to copy data from user");
  EXPECT_TRUE(sim_board_panicked());
}

}  // namespace
