// The syspage as the board's programs see it: the read-only page at
// 0xbfffe000 that every exec maps, its fields, the uptime the tick keeps, and
// its entries under /proc/sys/vm, as text and through the binary _sysctl call.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/process_fixture.h"
#include "user/process.h"
#include "user/ulib.h"

#include "asm/time.h"
#include "platform/syspage.h"
#include "uapi/linux/sysctl.h"

using namespace boardtest;

namespace {

constexpr uint32_t SP = 0xbfffe000u;

#define CHECK_OR(cond, step)    \
  do {                          \
    if (!(cond)) return (step); \
  } while (0)

uint64_t uptime_ms() { return ((uint64_t)ulib::load32(SP + 8) << 32) | ulib::load32(SP + 12); }

// The stable reading of the uptime: high, low, high again until the high word stays.
uint64_t uptime_stable() {
  for (;;) {
    uint32_t hi = ulib::load32(SP + 8), lo = ulib::load32(SP + 12);
    if (ulib::load32(SP + 8) == hi) return ((uint64_t)hi << 32) | lo;
  }
}

// argv: time-base frequency, log-level byte, chassis-type byte, time zone.
// Checks every field and every byte that nothing writes.
int prog_reader(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  CHECK_OR(argv.size() == 5, 1);
  CHECK_OR(ulib::load32(SP) == 0x20080214u, 2);
  CHECK_OR(ulib::load32(SP + 0x10) == std::stoul(argv[1]), 3);
  CHECK_OR(ulib::load8(SP + 4) == 0, 4);
  CHECK_OR(ulib::load8(SP + 5) == (uint8_t)std::stoul(argv[2]), 5);
  CHECK_OR(ulib::load8(SP + 6) == (uint8_t)std::stoul(argv[3]), 6);
  CHECK_OR(ulib::load8(SP + 7) == 0, 7);
  CHECK_OR(uptime_stable() % 4 == 0, 8);
  std::vector<uint8_t> page(4096);
  ulib::load(SP, page.data(), page.size());
  for (uint32_t off = 0x14; off < 0x618; off++) CHECK_OR(page[off] == 0, 9);  // no slot claimed
  CHECK_OR(std::string((const char *)&page[0x618]) == argv[4], 10);
  for (uint32_t off = 0x6e0; off < 4096; off++) CHECK_OR(page[off] == 0, 11);
  // A forked child has the page too.
  long pid = ulib::fork([] { return ulib::load32(SP) == 0x20080214u ? 0 : 1; });
  int status = -1;
  CHECK_OR(ulib::wait4(pid, &status) == pid && ulib::wifexited(status) && ulib::wexitstatus(status) == 0, 12);
  return 0;
}

// Reads the uptime, stops until the test has moved the clock, reads again:
// exits 0 when it grew by argv[1] ms.
int prog_uptime(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  uint64_t before = uptime_ms();
  ulib::kill(ulib::getpid(), PPC_SIGSTOP);
  uint64_t after = uptime_ms();
  return after - before == std::stoull(argv[1]) ? 0 : 1;
}

// The page is read-only for good; the stack ends below it, nothing above it.
std::atomic<uint32_t> g_segv_addr;
void on_segv(int, uint32_t info, uint32_t) {
  g_segv_addr = ulib::load32(info + 12);
  ulib::exit(g_segv_addr == SP ? 42 : 43);
}

int prog_protect(const std::vector<std::string> &, const std::vector<std::string> &) {
  CHECK_OR(ulib::mprotect(SP, 4096, PPC_PROT_READ | PPC_PROT_WRITE) == -EACCES, 1);
  CHECK_OR(ulib::mprotect(SP, 4096, PPC_PROT_READ | PPC_PROT_EXEC) == -EACCES, 2);
  CHECK_OR(ulib::mprotect(SP, 4096, PPC_PROT_READ) == 0, 3);
  CHECK_OR(ulib::load32(SP) == 0x20080214u, 4);
  uint32_t sp = ulib::get_reg(ulib::REG_R1);
  CHECK_OR(sp < SP, 5);
  CHECK_OR(ulib::sigaction(PPC_SIGSEGV, on_segv) == 0, 6);
  ulib::store32(SP, 0);
  return 7;  // not reached
}

// A plain store to the page, no handler.
int prog_store(const std::vector<std::string> &, const std::vector<std::string> &) {
  ulib::store8(SP + 5, 1);
  return 1;
}

// Touching the page above the syspage.
int prog_above(const std::vector<std::string> &, const std::vector<std::string> &) {
  (void)ulib::load32(SP + 4096);
  return 1;
}

int prog_touch(const std::vector<std::string> &, const std::vector<std::string> &) {
  (void)ulib::load32(SP);
  return 1;
}

// Stops so that the test looks at it as it stands.
int prog_stop(const std::vector<std::string> &, const std::vector<std::string> &) {
  ulib::kill(ulib::getpid(), PPC_SIGSTOP);
  return 0;
}

int prog_nothing(const std::vector<std::string> &, const std::vector<std::string> &) { return 0; }

void register_programs() {
  ASSERT_EQ(ulib::register_program("sp_reader", prog_reader), 0);
  ASSERT_EQ(ulib::register_program("sp_uptime", prog_uptime), 0);
  ASSERT_EQ(ulib::register_program("sp_protect", prog_protect), 0);
  ASSERT_EQ(ulib::register_program("sp_above", prog_above), 0);
  ASSERT_EQ(ulib::register_program("sp_store", prog_store), 0);
  ASSERT_EQ(ulib::register_program("sp_touch", prog_touch), 0);
  ASSERT_EQ(ulib::register_program("sp_stop", prog_stop), 0);
  ASSERT_EQ(ulib::register_program("sp_nothing", prog_nothing), 0);
}

class Syspage : public ProcessFixture {
 protected:
  void SetUp() override {
    boot();
    register_programs();
    start("sp_nothing");
  }
  int run(const std::string &prog, const std::vector<std::string> &argv = {}) { return parent->run(prog, argv); }
  // /proc/<pid>/maps of a fresh program.
  std::string maps_of_a_program() {
    long pid = parent->spawn("sp_stop");
    EXPECT_GT(pid, 0);
    int status = -1;
    EXPECT_EQ(parent->wait(pid, &status, PPC_WUNTRACED), pid);
    std::string maps = parent->read_file("/proc/" + std::to_string(pid) + "/maps");
    EXPECT_EQ(parent->kill(pid, PPC_SIGKILL), 0);
    EXPECT_EQ(parent->wait(pid, &status), pid);
    return maps;
  }
};

TEST_F(Syspage, ProgramReadsEveryField) {
  // Settings first, as user space makes them.
  ASSERT_EQ(parent->write_file("/proc/sys/vm/syspage_log_level", "300\n"), 4);
  ASSERT_EQ(parent->write_file("/proc/sys/vm/syspage_chassis_type", "-1"), 2);
  ASSERT_EQ(parent->write_file("/proc/sys/vm/syspage_tz_string", "PST8PDT\n"), 8);
  EXPECT_EQ(parent->read_file("/proc/sys/vm/syspage_log_level"), "300\n");
  EXPECT_EQ(parent->read_file("/proc/sys/vm/syspage_chassis_type"), "-1\n");
  EXPECT_EQ(parent->read_file("/proc/sys/vm/syspage_tz_string"), "PST8PDT\n");
  EXPECT_EQ(run("sp_reader", {std::to_string(ppc_tb_freq), "44", "255", "PST8PDT"}), 0);
  // A long time zone keeps its first 199 characters.
  std::string tz(250, 'z');
  ASSERT_EQ(parent->write_file("/proc/sys/vm/syspage_tz_string", tz), 250);
  EXPECT_EQ(run("sp_reader", {std::to_string(ppc_tb_freq), "44", "255", tz.substr(0, 199)}), 0);
}

TEST_F(Syspage, UptimeGrowsFourMillisecondsATick) {
  sim_clock_discrete(0);  // the test moves the clock itself
  long pid = parent->spawn("sp_uptime", {"1000"});
  ASSERT_GT(pid, 0);
  int status = -1;
  ASSERT_EQ(parent->wait(pid, &status, PPC_WUNTRACED), pid);
  ASSERT_TRUE(stopped(status));
  sim_clock_advance_jiffies(250);
  ASSERT_EQ(parent->kill(pid, PPC_SIGCONT), 0);
  ASSERT_EQ(parent->wait(pid, &status), pid);
  EXPECT_TRUE(exited(status) && exit_status(status) == 0) << std::hex << status;
  sim_clock_discrete(1);
}

TEST_F(Syspage, ReadOnlyForGoodAndAStoreIsSigsegvAtItsAddress) {
  EXPECT_EQ(run("sp_protect"), 42 << 8);
  for (const char *prog : {"sp_store", "sp_above"}) {
    int status = run(prog);
    EXPECT_TRUE(signaled(status) && term_sig(status) == PPC_SIGSEGV) << prog << " " << std::hex << status;
  }
}

TEST_F(Syspage, MapsShowThePageAboveTheStackAndNothingAbove) {
  std::string maps = maps_of_a_program();
  EXPECT_NE(maps.find("bfffe000-bffff000 r--p 00000000 00:00 0"), std::string::npos) << maps;
  size_t stack = maps.find("[stack]");
  ASSERT_NE(stack, std::string::npos) << maps;
  size_t line = maps.rfind('\n', stack);
  line = line == std::string::npos ? 0 : line + 1;
  uint32_t end = (uint32_t)std::stoul(maps.substr(line + 9, 8), nullptr, 16);
  EXPECT_LE(end, SP);
  EXPECT_EQ(maps.find("bffff000-"), std::string::npos);
}

TEST_F(Syspage, StackTopMovesWhileRandomisedAndIsTheSyspageWithout) {
  ASSERT_EQ(parent->read_file("/proc/sys/kernel/randomize_va_space"), "2\n");
  // Randomised: the stack ends at most 0x7ff pages below the syspage, and two
  // programs do not share one top.
  std::vector<uint32_t> tops;
  for (int i = 0; i < 2; i++) {
    std::string maps = maps_of_a_program();
    size_t stack = maps.find("[stack]");
    ASSERT_NE(stack, std::string::npos);
    size_t line = maps.rfind('\n', stack) + 1;
    tops.push_back((uint32_t)std::stoul(maps.substr(line + 9, 8), nullptr, 16));
    EXPECT_LE(tops.back(), SP);
    EXPECT_GE(tops.back(), SP - 0x7ffu * 4096);
  }
  EXPECT_NE(tops[0], tops[1]);
  ASSERT_EQ(parent->write_file("/proc/sys/kernel/randomize_va_space", "0"), 1);
  std::string maps = maps_of_a_program();
  EXPECT_NE(maps.find("bffde000-bfffe000 rw-p bffde000 00:00 0"), std::string::npos) << maps;
}

TEST_F(Syspage, UaddrEntryReadsTwoWordsAndIsNotWritable) {
  EXPECT_EQ(parent->read_file("/proc/sys/vm/syspage_uaddr"), "0\t-1073750016\n");
  EXPECT_EQ(parent->open("/proc/sys/vm/syspage_uaddr", PPC_O_WRONLY), -EACCES);
  UserProcess user("user", 1000, 1000, 0);
  EXPECT_EQ(user.write_file("/proc/sys/vm/syspage_log_level", "1"), -EACCES);
  EXPECT_EQ(user.read_file("/proc/sys/vm/syspage_log_level"), "0\n");
}

// ---- the binary interface ----

struct BinaryCall {
  std::vector<int> name;
  long oldroom;  // the room at oldval; -1: no oldval
  std::vector<uint8_t> newval;
  bool with_new;
};

// One _sysctl call from p: the result, and the old value and its length.
long sysctl_call(UserProcess &p, const BinaryCall &c, std::vector<uint8_t> *old = nullptr, uint32_t *oldlen = nullptr) {
  uint32_t mem = p.alloc(4096);
  uint32_t name = mem, oldval = mem + 64, lenp = mem + 512, newval = mem + 1024, args = mem + 2048;
  for (size_t i = 0; i < c.name.size(); i++) p.put(name + 4 * (uint32_t)i, compat_int_t(c.name[i]));
  if (c.oldroom >= 0) p.put(lenp, compat_size_t((size_t)c.oldroom));
  if (!c.newval.empty()) p.poke(newval, c.newval.data(), c.newval.size());
  struct ppc_sysctl_args a = {};
  a.name = uptr(name);
  a.nlen = (int)c.name.size();
  a.oldval = uptr(c.oldroom >= 0 ? oldval : 0);
  a.oldlenp = uptr(c.oldroom >= 0 ? lenp : 0);
  a.newval = uptr(c.with_new ? newval : 0);
  a.newlen = c.newval.size();
  p.put(args, a);
  long r = p.call(ulib::sysctl, args);
  if (old) *old = p.peek_bytes(oldval, 200);
  if (oldlen) *oldlen = p.peek32(lenp);
  p.munmap(mem, 4096);
  return r;
}

std::vector<uint8_t> be32(uint32_t v) { return {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v}; }

TEST_F(Syspage, BinaryUaddrGivesItsEightBytesOnly) {
  std::vector<uint8_t> old;
  uint32_t len = 0;
  ASSERT_EQ(sysctl_call(*parent, {{PPC_CTL_VM, PPC_VM_SYSPAGE_UADDR}, 8, {}, false}, &old, &len), 0);
  EXPECT_EQ(std::vector<uint8_t>(old.begin(), old.begin() + 8),
            (std::vector<uint8_t>{0, 0, 0, 0, 0xbf, 0xff, 0xe0, 0}));
  EXPECT_EQ(len, 8u);
  EXPECT_EQ(sysctl_call(*parent, {{PPC_CTL_VM, PPC_VM_SYSPAGE_UADDR}, 4, {}, false}), -EINVAL);
  EXPECT_EQ(sysctl_call(*parent, {{PPC_CTL_VM, PPC_VM_SYSPAGE_UADDR}, -1, {}, false}), -EINVAL);
}

TEST_F(Syspage, BinaryWritesReachThePage) {
  // Log level: 4 bytes only; a 2-byte value changes nothing.
  EXPECT_EQ(sysctl_call(*parent, {{PPC_CTL_VM, PPC_VM_SYSPAGE_LOG_LEVEL}, -1, {0, 7}, true}), -EINVAL);
  EXPECT_EQ(parent->read_file("/proc/sys/vm/syspage_log_level"), "0\n");
  EXPECT_EQ(sysctl_call(*parent, {{PPC_CTL_VM, PPC_VM_SYSPAGE_LOG_LEVEL}, -1, be32(300), true}), 0);
  EXPECT_EQ(sysctl_call(*parent, {{PPC_CTL_VM, PPC_VM_SYSPAGE_CHASSIS_TYPE}, -1, be32(0xffffffffu), true}), 0);
  EXPECT_EQ(parent->read_file("/proc/sys/vm/syspage_log_level"), "300\n");
  EXPECT_EQ(parent->read_file("/proc/sys/vm/syspage_chassis_type"), "-1\n");
  // A read gives the int in the board's order.
  std::vector<uint8_t> old;
  uint32_t len = 0;
  ASSERT_EQ(sysctl_call(*parent, {{PPC_CTL_VM, PPC_VM_SYSPAGE_LOG_LEVEL}, 4, {}, false}, &old, &len), 0);
  EXPECT_EQ(std::vector<uint8_t>(old.begin(), old.begin() + 4), be32(300));
  EXPECT_EQ(len, 4u);
  // The time zone: terminated within the entry, old value within the room.
  std::string tz = "UTC0";
  EXPECT_EQ(sysctl_call(*parent, {{PPC_CTL_VM, PPC_VM_SYSPAGE_TZ_STRING}, 3, std::vector<uint8_t>(tz.begin(), tz.end()), true},
                        &old, &len),
            0);
  EXPECT_EQ(len, 0u);  // the old value was empty
  ASSERT_EQ(sysctl_call(*parent, {{PPC_CTL_VM, PPC_VM_SYSPAGE_TZ_STRING}, 3, {}, false}, &old, &len), 0);
  EXPECT_EQ(std::string((const char *)old.data()), "UT");
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(run("sp_reader", {std::to_string(ppc_tb_freq), "44", "255", "UTC0"}), 0);
}

TEST_F(Syspage, BinaryRefusalsLoseNothing) {
  struct Case {
    const char *what;
    BinaryCall call;
    long result;
  };
  const Case cases[] = {
      {"no name", {{}, -1, {}, false}, -ENOTDIR},
      {"a name too long", {std::vector<int>(10, PPC_CTL_VM), -1, {}, false}, -ENOTDIR},
      {"no such entry", {{PPC_CTL_VM, 35}, 8, {}, false}, -ENOTDIR},
      {"no such directory", {{99, 1}, 8, {}, false}, -ENOTDIR},
      {"a directory", {{PPC_CTL_VM}, 8, {}, false}, -ENOTDIR},
      {"an unnumbered entry", {{PPC_CTL_KERN, 68}, 8, {}, false}, -ENOTDIR},
      {"uaddr is read-only", {{PPC_CTL_VM, PPC_VM_SYSPAGE_UADDR}, 8, be32(1), true}, -EPERM},
  };
  for (const Case &c : cases) EXPECT_EQ(sysctl_call(*parent, c.call), c.result) << c.what;
  // Bad addresses: the record, the name, the length.
  EXPECT_EQ(parent->call(ulib::sysctl, 0x1000), -EFAULT);
  uint32_t mem = parent->alloc(4096);
  struct ppc_sysctl_args a = {};
  a.name = uptr(0x1000);
  a.nlen = 2;
  parent->put(mem, a);
  EXPECT_EQ(parent->call(ulib::sysctl, mem), -EFAULT);
  parent->munmap(mem, 4096);
  // A user that may not write.
  UserProcess user("user", 1000, 1000, 0);
  EXPECT_EQ(sysctl_call(user, {{PPC_CTL_VM, PPC_VM_SYSPAGE_LOG_LEVEL}, -1, be32(5), true}), -EPERM);
  EXPECT_EQ(parent->read_file("/proc/sys/vm/syspage_log_level"), "0\n");
}

// ---- a board whose page could not be had at boot ----

class NoSyspage : public Syspage {
 protected:
  void SetUp() override {
    Syspage::SetUp();
    kaddr_ = syspage_kaddr;
    page_ = syspage_pagelist[0];
    syspage_kaddr = nullptr;
    syspage_pagelist[0] = nullptr;
  }
  void TearDown() override {
    syspage_kaddr = kaddr_;
    syspage_pagelist[0] = page_;
    Syspage::TearDown();
  }
  void *kaddr_ = nullptr;
  struct page *page_ = nullptr;
};

TEST_F(NoSyspage, TouchIsSigbusAndTheSettingsAnswerEfault) {
  int status = run("sp_touch");
  EXPECT_TRUE(signaled(status) && term_sig(status) == PPC_SIGBUS) << std::hex << status;
  EXPECT_EQ(parent->write_file("/proc/sys/vm/syspage_log_level", "3"), -EFAULT);
  std::string out;
  EXPECT_EQ(parent->try_read_file("/proc/sys/vm/syspage_tz_string", &out), -EFAULT);
  EXPECT_EQ(sysctl_call(*parent, {{PPC_CTL_VM, PPC_VM_SYSPAGE_CHASSIS_TYPE}, -1, be32(1), true}), -EFAULT);
  // The address needs no page.
  EXPECT_EQ(parent->read_file("/proc/sys/vm/syspage_uaddr"), "0\t-1073750016\n");
  EXPECT_EQ(parent->call([] { return ulib::prctl(PPC_PR_EXPORT_TASK_USTIME); }), -1);
}

}  // namespace
