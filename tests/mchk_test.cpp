// Machine checks: the outside hook sees each one first; in user mode its
// answer picks the signal, in kernel mode it can ask for the interface module
// behind the faulting address to be re-programmed, for the task's end, or let
// the kernel die as in stock.
#include <gtest/gtest.h>

#include "asm/reg.h"
#include "linux/pci.h"
#include "linux/sched.h"
#include "user/process.h"
#include "tova/mchk.h"

using namespace boardtest;

namespace {

int g_result;
unsigned g_calls;
unsigned g_flags;
int hook(struct pt_regs *regs, unsigned int flags) {
  g_calls++;
  g_flags = flags;
  return g_result;
}

constexpr u32 kNip = 0x10001234;

bool pending(struct task_struct *t, int sig) { return t->pending.signal.sig & (1ULL << (sig - 1)); }

struct UserCase {
  const char *name;
  bool hooked;
  int result;
  int signal;  // 0: none
};

class UserMachineCheck : public ::testing::TestWithParam<UserCase> {};

TEST_P(UserMachineCheck, HookPicksTheSignal) {
  boot();
  g_result = GetParam().result;
  g_calls = 0;
  qel_mchk = GetParam().hooked ? hook : nullptr;
  UserProcess p("app");
  {
    AsTask as(p.task());
    sim_machine()->cores().machine_check(0, 0x4e0000010ull, true, kNip);
  }
  EXPECT_EQ(g_calls, GetParam().hooked ? 1u : 0u);
  EXPECT_EQ(g_flags, 0u);
  for (int sig : {PPC_SIGBUS, PPC_SIGUSR1}) EXPECT_EQ(pending(p.task(), sig), sig == GetParam().signal) << sig;
  if (GetParam().signal) {
    EXPECT_EQ(p.task()->last_fault_code, BUS_ADRERR);
    EXPECT_EQ(p.task()->last_fault_addr, kNip);
  }
  // No kernel-mode report for a user-mode machine check.
  EXPECT_FALSE(klog_has("qel_mchk_ret"));
  EXPECT_FALSE(klog_has("Machine check in kernel mode"));
  EXPECT_EQ(p.task()->state, TASK_RUNNING);
}

const UserCase kUserCases[] = {
    {"NoHook", false, 0, PPC_SIGBUS},
    {"NotHandled", true, 0, PPC_SIGBUS},
    {"Sigusr1WithoutHandledIsSigbus", true, 0x1, PPC_SIGBUS},
    {"Handled", true, 0x8, 0},
    {"HandledWithSigusr1", true, 0x9, PPC_SIGUSR1},
    {"RestoreIsIgnoredInUserMode", true, 0xc, 0},
};
INSTANTIATE_TEST_SUITE_P(Results, UserMachineCheck, ::testing::ValuesIn(kUserCases),
                         [](const auto &i) { return std::string(i.param.name); });

struct KernelCase {
  const char *name;
  bool hooked;
  int result;
  u64 address;
  int restored_slot;  // -1: none
  const char *lines;  // in order in the log
  int exit_code;      // -1: the handler returns
};

class KernelMachineCheck : public ::testing::TestWithParam<KernelCase> {};

// Every module slot holds a module whose BAR and command register the test
// clears before the machine check; a restored module gets both back.
TEST_P(KernelMachineCheck, Table) {
  const KernelCase &c = GetParam();
  hw::BoardDesc d = hw::BoardDesc::route_processor();
  d.im_slots = 0x3f;
  boot(d);
  hw::PciHost &pci = sim_machine()->pci();
  for (unsigned s = 0; s < TOVA_IM_SLOTS; s++) {
    pci.cfg_write(6 + s, 0, 0x10, 0, 4);
    pci.cfg_write(6 + s, 0, 0x14, 0, 4);
    pci.cfg_write(6 + s, 0, 0x04, 0, 2);
  }
  g_result = c.result;
  qel_mchk = c.hooked ? hook : nullptr;
  UserProcess p("app");
  // The stock death, an oops that ends the task: with panic_on_oops off
  // (the board boots with it on, and an oops then panics).
  if (c.exit_code == 7) ASSERT_EQ(p.write_file("/proc/sys/kernel/panic_on_oops", "0\n"), 2);
  sim_klog_clear();
  {
    AsTask as(p.task());
    sim_machine()->cores().machine_check(1, c.address, false, 0xc0012340, hw::MCSR_READ_ADDR_ERR | 0x8);
  }
  std::string log = klog();
  size_t at = 0;
  for (std::string want : {std::string(c.lines)}) {
    size_t pos = 0;
    while (pos < want.size()) {
      size_t nl = want.find('|', pos);
      std::string piece = want.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      size_t found = log.find(piece, at);
      EXPECT_NE(found, std::string::npos) << "missing in order: " << piece << "\n" << log;
      if (found != std::string::npos) at = found + piece.size();
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
  }
  for (unsigned s = 0; s < TOVA_IM_SLOTS; s++) {
    SCOPED_TRACE(s);
    bool restored = (int)s == c.restored_slot;
    EXPECT_EQ(pci.function(6 + s, 0)->bar_address(0), restored ? hw::pcitree::IM_WINDOW[s] : 0);
    EXPECT_EQ(pci.cfg_read(6 + s, 0, 0x04, 2), restored ? 0x0406u : 0u);
  }
  if ((c.result & 0xc) == 0xc)
    EXPECT_EQ(sim_machine()->cores().mfspr(1, hw::SPR_MCSR), 0x8u);  // written back but for 0x10008
  else
    EXPECT_EQ(sim_machine()->cores().mfspr(1, hw::SPR_MCSR), hw::MCSR_READ_ADDR_ERR | 0x8);
  if (c.exit_code < 0) {
    EXPECT_EQ(p.task()->state, TASK_RUNNING);
  } else {
    EXPECT_EQ(p.task()->state, TASK_DEAD);
    EXPECT_EQ(p.task()->exit_code, c.exit_code);
  }
}

const KernelCase kKernelCases[] = {
    {"RestoreSlot3", true, 0xc, 0x5e0012345ull, 3,
     "Machine check in kernel mode.|MCAR 0x00000005e0012345\n|qel_mchk_ret 0xc\n", -1},
    {"RestoreSlot0", true, 0xc, 0x460000000ull, 0, "MCAR 0x0000000460000000\n|qel_mchk_ret 0xc\n", -1},
    {"RestoreSlot5", true, 0xc, 0x6e00fffffull, 5, "qel_mchk_ret 0xc\n", -1},
    // Only the first MiB above 0xe0000000 belongs to slot 3; nothing else is touched.
    {"PastTheSlotWindowRestoresNothing", true, 0xc, 0x5e0112345ull, -1,
     "MCAR 0x00000005e0112345\n|qel_mchk_ret 0xc\n", -1},
    {"OtherGigabyteRestoresNothing", true, 0xc, 0x7e0000000ull, -1, "qel_mchk_ret 0xc\n", -1},
    {"BelowFourGigabytesRestoresNothing", true, 0xc, 0xe0000000ull, -1, "MCAR 0x00000000e0000000\n", -1},
    {"HandledWithoutRestore", true, 0x8, 0x5e0012345ull, -1, "qel_mchk_ret 0x8\n", -1},
    {"RestoreWithoutHandledDies", true, 0x4, 0x5e0012345ull, -1,
     "qel_mchk_ret 0x4\n|MCAR 0x0000000000000000 MCHKRET 0x4 MCSR 0x0 MSR 0x29002 \n|Oops: Machine check, sig: 7", 7},
    {"KillEndsTheTask", true, 0xa, 0x5e0012345ull, -1, "qel_mchk_ret 0xa\n", 10},
    {"NoHookDies", false, 0, 0x5e0012345ull, -1,
     "MCAR 0x0000000000000000 MCHKRET 0x0 MCSR 0x0 MSR 0x29000 \n|Oops: Machine check, sig: 7", 7},
};
INSTANTIATE_TEST_SUITE_P(Results, KernelMachineCheck, ::testing::ValuesIn(kKernelCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(KernelMachineCheckRestore, AbsentModuleIsReportedNotRestored) {
  hw::BoardDesc d = hw::BoardDesc::route_processor();
  d.im_slots = 0x2;
  boot(d);
  sim_machine()->pci().unplug(7, 0);
  g_result = 0xc;
  qel_mchk = hook;
  UserProcess p("app");
  {
    AsTask as(p.task());
    sim_machine()->cores().machine_check(0, 0x4e0000040ull, false, 0xc0012340);
  }
  EXPECT_TRUE(klog_has("Kernel:IM in slot 1 is not accessible\n"));
  EXPECT_EQ(p.task()->state, TASK_RUNNING);
}

}  // namespace
