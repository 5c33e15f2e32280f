// Tracing, core-dump stops and resource limits as the board's programs meet
// them: a child that asks to be traced and a tracer that is not the parent,
// each seeing the stops, the registers and the end of the traced process; a
// core dump that finds every other thread of its process parked; the limits a
// process reads, sets, and hands to its children.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/process_fixture.h"
#include "user/process.h"
#include "user/ulib.h"

#include "linux/binfmts.h"
#include "linux/mm_types.h"
#include "linux/sched.h"
#include "linux/signal.h"

using namespace boardtest;

namespace {

constexpr unsigned long PROT_RW = PPC_PROT_READ | PPC_PROT_WRITE, MAP_PRIV_ANON = PPC_MAP_PRIVATE | PPC_MAP_ANONYMOUS;
// Word offsets of pt_regs.
constexpr uint32_t REG_NIP = ulib::REG_NIP, REG_RESULT = 43;
constexpr uint32_t INF = PPC_RLIM_INFINITY;

// A check inside a program: the program ends with `step` when it fails.
#define CHECK_OR(cond, step) \
  do {                       \
    if (!(cond)) return (step); \
  } while (0)

long ptrace(long req, long pid, uint32_t addr = 0, uint32_t data = 0) {
  return ulib::ptrace(req, pid, addr, data);
}

uint32_t scratch() { return (uint32_t)ulib::mmap(0, 4096, PROT_RW, MAP_PRIV_ANON); }

// ---- programs ----

// Counts of the handled signals, in the process's own memory.
uint32_t g_counts;
void on_count(int sig, uint32_t, uint32_t) {
  uint32_t at = g_counts + (sig == PPC_SIGUSR2 ? 4 : 0);
  ulib::store32(at, ulib::load32(at) + 1);
}

constexpr uint32_t kMarker = 0xc0de0014;

// The text of /proc/<pid>/status, read as the program would.
std::string proc_status(long pid) {
  long fd = ulib::open(ulib::put_string("/proc/" + std::to_string(pid) + "/status"), 0, 0);
  if (fd < 0) return {};
  uint32_t buf = ulib::put_string(std::string(1024, ' '));
  long n = ulib::read(fd, buf, 1024);
  ulib::close(fd);
  return n > 0 ? ulib::load_string(buf, (size_t)n) : std::string();
}

// A child asks to be traced and raises SIGUSR1 then SIGUSR2 at itself; its
// parent sees each stop, reads the registers there and continues it with
// SIGUSR1 (its handler runs) and without SIGUSR2 (swallowed).
int prog_traceme(const std::vector<std::string> &, const std::vector<std::string> &) {
  g_counts = scratch();
  long pid = ulib::fork([] {
    ulib::sigaction(PPC_SIGUSR1, on_count);
    ulib::sigaction(PPC_SIGUSR2, on_count);
    CHECK_OR(ptrace(PPC_PTRACE_TRACEME, 0) == 0, 20);
    CHECK_OR(ptrace(PPC_PTRACE_TRACEME, 0) == -EPERM, 21);
    ulib::set_reg(14, kMarker);
    ulib::kill(ulib::getpid(), PPC_SIGUSR1);
    ulib::kill(ulib::getpid(), PPC_SIGUSR2);
    CHECK_OR(ulib::get_reg(14) == kMarker, 22);
    return (int)(10 * ulib::load32(g_counts) + ulib::load32(g_counts + 4));
  });
  CHECK_OR(pid > 0, 1);
  int st = -1;
  CHECK_OR(ulib::wait4(pid, &st) == pid, 2);
  CHECK_OR(ulib::wifstopped(st) && ulib::wstopsig(st) == PPC_SIGUSR1, 3);
  CHECK_OR(proc_status(pid).find("State:\tT (tracing stop)\n") != std::string::npos, 16);
  // The registers of the stop: those of the kill call's return.
  uint32_t buf = scratch();
  CHECK_OR(ptrace(PPC_PTRACE_PEEKUSR, pid, 4 * 14, buf) == 0 && ulib::load32(buf) == kMarker, 4);
  CHECK_OR(ptrace(PPC_PTRACE_PEEKUSR, pid, 4 * REG_NIP, buf) == 0, 5);
  uint32_t nip = ulib::load32(buf);
  CHECK_OR(ptrace(PPC_PTRACE_GETREGS, pid, 0, buf) == 0, 6);
  CHECK_OR(ulib::load32(buf + 4 * 14) == kMarker && ulib::load32(buf + 4 * REG_NIP) == nip, 7);
  CHECK_OR(ulib::load32(buf) == PPC_NR_kill && ulib::load32(buf + 4 * REG_RESULT) == 0, 8);
  CHECK_OR(ptrace(PPC_PTRACE_CONT, pid, 0, 65) == -EIO, 9);
  CHECK_OR(ptrace(PPC_PTRACE_CONT, pid, 0, PPC_SIGUSR1) == 0, 10);
  CHECK_OR(ulib::wait4(pid, &st) == pid, 11);
  CHECK_OR(ulib::wifstopped(st) && ulib::wstopsig(st) == PPC_SIGUSR2, 12);
  CHECK_OR(ptrace(PPC_PTRACE_CONT, pid, 0, 0) == 0, 13);
  CHECK_OR(ulib::wait4(pid, &st) == pid, 14);
  CHECK_OR(ulib::wifexited(st), 15);
  // The handler ran once for SIGUSR1, never for SIGUSR2.
  return ulib::wexitstatus(st) == 10 ? 0 : 100 + ulib::wexitstatus(st);
}

// Attaches to a process that is not its child, waits for its stop, reads its
// registers and memory, then lets it go as argv[2] says.
int prog_tracer(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  CHECK_OR(argv.size() == 3, 1);
  long pid = std::stol(argv[1]);
  const std::string &mode = argv[2];
  uint32_t buf = scratch();
  // Not traced yet: no requests but attach.
  CHECK_OR(ptrace(PPC_PTRACE_PEEKUSR, pid, 4 * REG_NIP, buf) == -ESRCH, 2);
  CHECK_OR(ptrace(PPC_PTRACE_ATTACH, pid) == 0, 3);
  CHECK_OR(ptrace(PPC_PTRACE_ATTACH, pid) == -EPERM, 4);
  int st = -1;
  CHECK_OR(ulib::wait4(pid, &st) == pid, 5);
  CHECK_OR(ulib::wifstopped(st) && ulib::wstopsig(st) == PPC_SIGSTOP, 6);
  CHECK_OR(ulib::wait4(pid, &st, PPC_WNOHANG) == 0, 7);
  CHECK_OR(ptrace(PPC_PTRACE_GETREGS, pid, 0, buf) == 0, 8);
  uint32_t sp = ulib::load32(buf + 4 * 1);
  CHECK_OR(ptrace(PPC_PTRACE_PEEKUSR, pid, 4 * 1, buf + 256) == 0 && ulib::load32(buf + 256) == sp, 9);
  // In the stack, whose top lies up to 0x7ff pages below 0xbfffe000 (randomised).
  CHECK_OR(sp > 0xbfffe000u - 0x800000u - 0x100000u && sp < 0xbfffe000u, 10);
  CHECK_OR(ptrace(PPC_PTRACE_PEEKDATA, pid, sp, buf + 260) == 0, 11);
  if (mode == "detach") {
    CHECK_OR(ptrace(PPC_PTRACE_DETACH, pid, 0, 65) == -EIO, 12);
    CHECK_OR(ptrace(PPC_PTRACE_DETACH, pid) == 0, 13);
    CHECK_OR(ptrace(PPC_PTRACE_PEEKUSR, pid, 4 * REG_NIP, buf) == -ESRCH, 14);
    CHECK_OR(ulib::wait4(pid, &st, 1) == -ECHILD, 15);
  } else if (mode == "cont") {
    CHECK_OR(ptrace(PPC_PTRACE_CONT, pid) == 0, 12);
  } else if (mode == "kill") {
    CHECK_OR(ptrace(PPC_PTRACE_KILL, pid) == 0, 12);
    // The tracer sees the end first; the real parent reaps it.
    CHECK_OR(ulib::wait4(pid, &st) == pid, 13);
    CHECK_OR(ulib::wifsignaled(st) && ulib::wtermsig(st) == PPC_SIGKILL, 14);
    CHECK_OR(ulib::wait4(pid, &st, 1) == -ECHILD, 15);
  }
  // "exit": ends with the process still stopped for it.
  return 0;
}

// Runs until it is signalled, passing through the kernel all the time.
int prog_busy(const std::vector<std::string> &, const std::vector<std::string> &) {
  for (;;) ulib::getpid();
}

// Three threads, each with its own mark in r14, run on while the first
// thread stores to a read-only page: it dies of SIGSEGV and dumps core.
// argv: the core limit to set (or "-" for none), "undumpable" to clear the
// dumpable flag first.
std::atomic<int> g_started;
int prog_dump4(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  uint32_t page = (uint32_t)ulib::mmap(0, 4096, PPC_PROT_READ, MAP_PRIV_ANON);
  if (argv.size() > 1 && argv[1] != "-") {
    uint32_t rl = scratch();
    ulib::store32(rl, (uint32_t)std::stoul(argv[1]));
    ulib::store32(rl + 4, INF);
    CHECK_OR(ulib::setrlimit(PPC_RLIMIT_CORE, rl) == 0, 1);
  }
  if (argv.size() > 2 && argv[2] == "undumpable") ulib::prctl(PPC_PR_SET_DUMPABLE, 0);
  g_started = 0;
  for (uint32_t i = 1; i <= 3; i++) {
    ulib::spawn_thread([i] {
      ulib::set_reg(14, 0x1000 + i);
      g_started++;
      // One waits in the kernel, the others keep calling it.
      if (i == 3)
        for (;;) ulib::pause();
      for (;;) ulib::getpid();
      return 0;
    });
  }
  while (g_started < 3) ulib::getpid();
  ulib::store32(page, 1);
  return 2;  // not reached
}

// The limits a child gets from its parent over fork and keeps over exec.
int prog_rlimit_child(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  uint32_t rl = scratch();
  CHECK_OR(ulib::getrlimit(PPC_RLIMIT_CORE, rl) == 0, 1);
  CHECK_OR(argv.size() == 3, 2);
  CHECK_OR(ulib::load32(rl) == std::stoul(argv[1]) && ulib::load32(rl + 4) == std::stoul(argv[2]), 3);
  return 0;
}

int prog_rlimit_parent(const std::vector<std::string> &, const std::vector<std::string> &) {
  uint32_t rl = scratch();
  ulib::store32(rl, 1234);
  ulib::store32(rl + 4, 5678);
  CHECK_OR(ulib::setrlimit(PPC_RLIMIT_CORE, rl) == 0, 1);
  long pid = ulib::fork([] {
    uint32_t r = scratch();
    CHECK_OR(ulib::getrlimit(PPC_RLIMIT_CORE, r) == 0, 1);
    CHECK_OR(ulib::load32(r) == 1234 && ulib::load32(r + 4) == 5678, 2);
    // The child's own change stays its own.
    ulib::store32(r, 0);
    CHECK_OR(ulib::setrlimit(PPC_RLIMIT_CORE, r) == 0, 3);
    return ulib::execve("rlimit_child", {"rlimit_child", "0", "5678"}) ? 4 : 0;
  });
  int st = -1;
  CHECK_OR(ulib::wait4(pid, &st) == pid && ulib::wifexited(st), 2);
  CHECK_OR(ulib::wexitstatus(st) == 0, 10 + ulib::wexitstatus(st));
  CHECK_OR(ulib::getrlimit(PPC_RLIMIT_CORE, rl) == 0, 3);
  CHECK_OR(ulib::load32(rl) == 1234 && ulib::load32(rl + 4) == 5678, 4);
  return 0;
}

void register_programs() {
  struct {
    const char *name;
    ulib::main_fn fn;
  } const table[] = {
      {"traceme", prog_traceme}, {"tracer", prog_tracer}, {"busy", prog_busy}, {"dump4", prog_dump4},
      {"rlimit_child", prog_rlimit_child}, {"rlimit_parent", prog_rlimit_parent},
  };
  for (auto &p : table) ASSERT_EQ(ulib::register_program(p.name, p.fn), 0);
}

class Tracing : public ProcessFixture {
 protected:
  void SetUp() override {
    boot();
    register_programs();
    start("rlimit_child", {"0", "4294967295"});
  }
};

TEST_F(Tracing, TracemeChildStopsAtEachSignalForItsParent) {
  int status = parent->run("traceme");
  EXPECT_TRUE(exited(status)) << std::hex << status;
  EXPECT_EQ(exit_status(status), 0);
}

// A tracer that is not the parent, and how the traced process goes on after it.
struct TracerCase {
  const char *name;
  const char *mode;
  bool killed;         // the tracer killed it
};

void PrintTo(const TracerCase &c, std::ostream *os) { *os << c.name; }

class Tracer : public Tracing, public ::testing::WithParamInterface<TracerCase> {};

TEST_P(Tracer, NonParentTracerSeesTheStopAndLetsGo) {
  const TracerCase &c = GetParam();
  long pid = parent->spawn("busy");
  ASSERT_GT(pid, 0);
  int status = parent->run("tracer", {std::to_string(pid), c.mode});
  ASSERT_TRUE(exited(status)) << std::hex << status;
  ASSERT_EQ(exit_status(status), 0);
  // The tracer is gone: the process is its real parent's alone.
  struct task_struct *t = find_task_by_vpid((pid_t)pid);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->ptrace, 0u);
  EXPECT_EQ(t->parent, parent->task());
  if (c.killed) {
    ASSERT_EQ(parent->wait(pid, &status), pid);
    EXPECT_TRUE(signaled(status)) << std::hex << status;
    EXPECT_EQ(term_sig(status), PPC_SIGKILL);
    return;
  }
  // The trace stop was never the real parent's to see, and it runs on: the
  // SIGSTOP of the attach was the tracer's, seen in its wait.
  EXPECT_EQ(parent->wait(pid, &status, PPC_WNOHANG | PPC_WUNTRACED), 0);
  // Untraced, SIGTERM ends it rather than stopping it for a tracer.
  ASSERT_EQ(parent->kill(pid, PPC_SIGTERM), 0);
  ASSERT_EQ(parent->wait(pid, &status), pid);
  EXPECT_TRUE(signaled(status)) << std::hex << status;
  EXPECT_EQ(term_sig(status), PPC_SIGTERM);
}

const TracerCase kTracerCases[] = {
    {"Detach", "detach", false},
    {"ContinueThenTracerExits", "cont", false},
    {"TracerExitsWhileStopped", "exit", false},
    {"Kill", "kill", true},
};
INSTANTIATE_TEST_SUITE_P(Modes, Tracer, ::testing::ValuesIn(kTracerCases),
                         [](const auto &i) { return std::string(i.param.name); });

// The parent tracing its own child by attach: the child's end reaches it once.
TEST_F(Tracing, ParentTracerReapsItsTracedChild) {
  long pid = parent->spawn("busy");
  ASSERT_GT(pid, 0);
  ASSERT_EQ(parent->call(ulib::ptrace, PPC_PTRACE_ATTACH, pid, 0, 0), 0);
  int status = -1;
  ASSERT_EQ(parent->wait(pid, &status), pid);
  EXPECT_TRUE(stopped(status)) << std::hex << status;
  // SIGTERM is the tracer's to see first; delivered, it ends the child.
  ASSERT_EQ(parent->kill(pid, PPC_SIGTERM), 0);
  ASSERT_EQ(parent->call(ulib::ptrace, PPC_PTRACE_CONT, pid, 0, 0), 0);
  ASSERT_EQ(parent->wait(pid, &status), pid);
  EXPECT_TRUE(stopped(status)) << std::hex << status;
  EXPECT_EQ((status >> 8) & 0xff, PPC_SIGTERM);
  ASSERT_EQ(parent->call(ulib::ptrace, PPC_PTRACE_CONT, pid, 0, PPC_SIGTERM), 0);
  ASSERT_EQ(parent->wait(pid, &status), pid);
  EXPECT_TRUE(signaled(status)) << std::hex << status;
  EXPECT_EQ(term_sig(status), PPC_SIGTERM);
  EXPECT_EQ(parent->wait(-1, &status, PPC_WNOHANG), -ECHILD);
}

// ---- core dumps ----

// What the core writer saw of the process when it was called.
struct DumpSeen {
  int calls = 0;
  long signr = 0;
  unsigned long limit = 0;
  int others = 0;    // other threads of the process
  int parked = 0;    // of them, in exit, holding the address space, on the dump's list
  uint32_t marks = 0;  // their r14 marks, or'ed
  bool regs = false;   // the writer got the dumping thread's registers
};
DumpSeen g_seen;
int g_writer_result;

int test_core_dump(long signr, struct pt_regs *regs, struct file *, unsigned long limit) {
  struct task_struct *me = current, *leader = me->group_leader, *t = leader;
  struct mm_struct *mm = me->mm;
  g_seen.calls++;
  g_seen.signr = signr;
  g_seen.limit = limit;
  g_seen.regs = regs == me->thread.regs;
  do {
    if (t != me) {
      g_seen.others++;
      bool listed = false;
      for (struct core_thread *c = mm->core_state->dumper.next; c; c = c->next) listed |= c->task == t;
      if (listed && (t->flags & PF_EXITING) && t->mm == mm) g_seen.parked++;
      g_seen.marks |= (uint32_t)((const compat_ulong_t *)t->thread.regs)[14];
    }
    t = list_entry(t->thread_group.next, struct task_struct, thread_group);
  } while (t != leader);
  return g_writer_result;
}

struct DumpCase {
  const char *name;
  std::vector<std::string> argv;  // the core limit, and "undumpable"
  int writer_result;
  bool written;  // the writer is called
};

void PrintTo(const DumpCase &c, std::ostream *os) { *os << c.name; }

class CoreDump : public Tracing, public ::testing::WithParamInterface<DumpCase> {
 protected:
  void SetUp() override {
    Tracing::SetUp();
    g_seen = DumpSeen{};
    ASSERT_EQ(insert_binfmt(&fmt_), 0);
  }
  void TearDown() override {
    unregister_binfmt(&fmt_);
    Tracing::TearDown();
  }
  struct linux_binfmt fmt_ = {.lh = {}, .core_dump = test_core_dump, .min_coredump = 4096};
};

TEST_P(CoreDump, OtherThreadsAreParkedBeforeTheWriterRuns) {
  const DumpCase &c = GetParam();
  g_writer_result = c.writer_result;
  unsigned base = sim_processes_alive();
  int status = parent->run("dump4", c.argv);
  ASSERT_TRUE(signaled(status)) << std::hex << status;
  EXPECT_EQ(term_sig(status), PPC_SIGSEGV);
  EXPECT_EQ((status & 0x80) != 0, c.written && c.writer_result == 1) << std::hex << status;
  if (c.written) {
    ASSERT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.signr, PPC_SIGSEGV);
    EXPECT_EQ(g_seen.limit, c.argv[0] == "4294967295" ? ~0UL : std::stoul(c.argv[0]));
    EXPECT_TRUE(g_seen.regs);
    EXPECT_EQ(g_seen.others, 3);
    EXPECT_EQ(g_seen.parked, 3);
    EXPECT_EQ(g_seen.marks, 0x1001u | 0x1002u | 0x1003u);
  } else {
    EXPECT_EQ(g_seen.calls, 0);
  }
  sim_settle();
  EXPECT_EQ(sim_processes_alive(), base);
}

const DumpCase kDumpCases[] = {
    {"Written", {"4294967295"}, 1, true},
    {"WriterWritesNothing", {"4294967295"}, 0, true},
    {"LimitAtTheMinimum", {"4096"}, 1, true},
    {"LimitBelowTheMinimum", {"4095"}, 1, false},
    {"DefaultLimitIsZero", {"-"}, 1, false},
    {"Undumpable", {"4294967295", "undumpable"}, 1, false},
};
INSTANTIATE_TEST_SUITE_P(Limits, CoreDump, ::testing::ValuesIn(kDumpCases),
                         [](const auto &i) { return std::string(i.param.name); });

// ---- resource limits ----

// One system call on struct rlimit at a scratch address (or a bad one) and
// what it must give.
struct RlimitStep {
  unsigned long nr;
  unsigned resource;
  uint32_t cur, max;  // set: the values given; get: the values expected
  long ret;
  bool bad_pointer;
};

struct RlimitCase {
  const char *name;
  uint64_t caps;
  std::vector<RlimitStep> steps;
};

void PrintTo(const RlimitCase &c, std::ostream *os) { *os << c.name; }

class Rlimits : public Tracing, public ::testing::WithParamInterface<RlimitCase> {};

TEST_P(Rlimits, Steps) {
  const RlimitCase &c = GetParam();
  UserProcess p("limits", c.caps ? 0 : 1000, c.caps ? 0 : 1000, c.caps);
  uint32_t buf = p.alloc(4096);
  for (size_t i = 0; i < c.steps.size(); i++) {
    const RlimitStep &s = c.steps[i];
    bool set = s.nr == PPC_NR_setrlimit;
    uint32_t at = s.bad_pointer ? 0x100 : buf;
    p.poke32(buf, set ? s.cur : 0xdeadbeef);
    p.poke32(buf + 4, set ? s.max : 0xdeadbeef);
    EXPECT_EQ(p.sys(s.nr, s.resource, at), s.ret) << "step " << i;
    if (!set && !s.ret) {
      EXPECT_EQ(p.peek32(buf), s.cur) << "step " << i;
      EXPECT_EQ(p.peek32(buf + 4), s.max) << "step " << i;
    }
  }
  p.munmap(buf, 4096);
}

constexpr unsigned long SET = PPC_NR_setrlimit, GET = PPC_NR_ugetrlimit, OLDGET = PPC_NR_getrlimit;
const RlimitCase kRlimitCases[] = {
    {"Defaults", ALL_CAPS,
     {{GET, PPC_RLIMIT_CORE, 0, INF, 0, false},
      {OLDGET, PPC_RLIMIT_CORE, 0, 0x7fffffff, 0, false},
      {GET, PPC_RLIMIT_STACK, 8 << 20, INF, 0, false},
      {GET, PPC_RLIMIT_NOFILE, 1024, 1024, 0, false}}},
    {"SetThenGet", ALL_CAPS,
     {{SET, PPC_RLIMIT_CORE, 4096, 8192, 0, false},
      {GET, PPC_RLIMIT_CORE, 4096, 8192, 0, false},
      {SET, PPC_RLIMIT_CORE, INF, INF, 0, false},
      {GET, PPC_RLIMIT_CORE, INF, INF, 0, false}}},
    {"LowerThenRaiseHardWithoutCap", 0,
     {{SET, PPC_RLIMIT_CORE, 0, 4096, 0, false},
      {GET, PPC_RLIMIT_CORE, 0, 4096, 0, false},
      {SET, PPC_RLIMIT_CORE, 4096, 4096, 0, false},
      {SET, PPC_RLIMIT_CORE, 0, 8192, -EPERM, false},
      {GET, PPC_RLIMIT_CORE, 4096, 4096, 0, false}}},
    {"RaiseHardWithCap", ALL_CAPS,
     {{SET, PPC_RLIMIT_CORE, 0, 4096, 0, false},
      {SET, PPC_RLIMIT_CORE, 0, INF, 0, false},
      {GET, PPC_RLIMIT_CORE, 0, INF, 0, false}}},
    {"SoftAboveHard", ALL_CAPS,
     {{SET, PPC_RLIMIT_CORE, 8192, 4096, -EINVAL, false},
      {GET, PPC_RLIMIT_CORE, 0, INF, 0, false}}},
    {"BadResource", ALL_CAPS,
     {{SET, 16, 0, 0, -EINVAL, false},
      {GET, 16, 0, 0, -EINVAL, false},
      {OLDGET, 16, 0, 0, -EINVAL, false}}},
    {"BadPointer", ALL_CAPS,
     {{SET, PPC_RLIMIT_CORE, 0, 0, -EFAULT, true},
      {GET, PPC_RLIMIT_CORE, 0, 0, -EFAULT, true},
      {GET, PPC_RLIMIT_CORE, 0, INF, 0, false}}},
};
INSTANTIATE_TEST_SUITE_P(Table, Rlimits, ::testing::ValuesIn(kRlimitCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(Tracing, LimitsAreInheritedOverForkAndKeptOverExec) {
  int status = parent->run("rlimit_parent");
  EXPECT_TRUE(exited(status)) << std::hex << status;
  EXPECT_EQ(exit_status(status), 0);
}

}  // namespace
