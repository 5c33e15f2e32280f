// Fault notification as the process manager meets it: a parent that asked for
// it (prctl 18, or a root writer of /proc/<pid>/fault_notify) gets SIGUSR1
// from a child dying of a fatal signal, before the child's core is written;
// not for SIGTERM, a stop or an exit. The flag is inherited across fork.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "support/process_fixture.h"
#include "user/process.h"
#include "user/ulib.h"
#include "uapi/linux/capability.h"

#include "linux/binfmts.h"
#include "linux/sched.h"
#include "linux/signal.h"
#include "linux/spinlock.h"

using namespace boardtest;

namespace {

constexpr long PR_SET_FAULT_NOTIFY = PPC_PR_SET_FAULT_NOTIFY;

#define CHECK_OR(cond, step) \
  do {                       \
    if (!(cond)) return (step); \
  } while (0)

// SIGUSR1s taken by the top parent and by the processes below it.
std::atomic<long> g_top_pid;
std::atomic<int> g_top_usr1, g_below_usr1;
// The child's wait status as its parent saw it.
std::atomic<int> g_child_status;
// What the core writer saw: calls, and whether the parent had been told by then.
std::atomic<int> g_core_calls, g_core_after_usr1;
std::atomic<int> g_threads_up;

// The sender the top parent's SIGUSR1 named (si_pid), and the child it forked.
std::atomic<long> g_top_usr1_from, g_child_pid;

void on_usr1(int, uint32_t info, uint32_t) {
  if (ulib::getpid() == g_top_pid.load()) {
    g_top_usr1++;
    g_top_usr1_from = (long)ulib::load32(info + 12);
  } else {
    g_below_usr1++;
  }
}

// The parents keep SIGUSR1 blocked until their child is reaped: a
// notification sent before the core waits in the parent's pending set.
int test_core_dump(long, struct pt_regs *, struct file *, unsigned long) {
  struct task_struct *parent = current->real_parent;
  unsigned long flags;
  spin_lock_irqsave(&parent->sighand->siglock, flags);
  bool pending = parent->pending.signal.sig & (1ull << (PPC_SIGUSR1 - 1));
  spin_unlock_irqrestore(&parent->sighand->siglock, flags);
  g_core_calls++;
  if (pending) g_core_after_usr1++;
  return 1;
}

constexpr uint64_t kUsr1 = 1ull << (PPC_SIGUSR1 - 1);

long wait_child(long pid, int *status, int options = 0) {
  long r;
  do r = ulib::wait4(pid, status, options);
  while (r == -EINTR);
  return r;
}

// Two more threads of the calling process, each waiting for signals.
void start_threads() {
  g_threads_up = 0;
  for (int i = 0; i < 2; i++) {
    ulib::spawn_thread([] {
      g_threads_up++;
      for (;;) ulib::pause();
      return 0;
    });
  }
  while (g_threads_up.load() < 2) ulib::sched_yield();
}

// How a child ends.
int child_body(const std::string &mode) {
  if (mode.rfind("threads_", 0) == 0) start_threads();
  if (mode == "segv" || mode == "threads_segv") ulib::store32(0, 1);
  if (mode == "kill" || mode == "threads_kill") ulib::kill(ulib::getpid(), PPC_SIGKILL);
  if (mode == "term") ulib::kill(ulib::getpid(), PPC_SIGTERM);
  if (mode == "stop") ulib::kill(ulib::getpid(), PPC_SIGSTOP);
  if (mode == "threads_exit0") ulib::exit(0);
  if (mode == "threads_exit3") ulib::exit(3);
  // The exec ends the other threads with SIGKILL; the process lives on.
  if (mode == "threads_exec") return ulib::execve("true", {"true"}) == 0 ? 0 : 9;
  if (mode == "grandchild") {
    // The flag came with fork: this child hears of its own child's fault.
    long pid = ulib::fork([] {
      ulib::store32(0, 1);
      return 0;
    });
    int st = -1;
    CHECK_OR(pid > 0 && wait_child(pid, &st) == pid, 90);
    CHECK_OR(ulib::wifsignaled(st) && ulib::wtermsig(st) == PPC_SIGSEGV, 91);
    CHECK_OR(ulib::sigprocmask(PPC_SIG_UNBLOCK, kUsr1) == 0, 92);
  }
  return 0;
}

// argv: how the parent asks (prctl, proc, none), how its child ends.
int prog_notified(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  CHECK_OR(argv.size() == 3, 1);
  g_top_pid = ulib::getpid();
  CHECK_OR(ulib::sigaction(PPC_SIGUSR1, on_usr1, PPC_SA_SIGINFO) == 0, 2);
  CHECK_OR(ulib::sigprocmask(PPC_SIG_BLOCK, kUsr1) == 0, 2);
  if (argv[1] == "prctl") CHECK_OR(ulib::prctl(PR_SET_FAULT_NOTIFY) == 0, 3);
  if (argv[1] == "proc") {
    long fd = ulib::open(ulib::put_string("/proc/self/fault_notify"), PPC_O_WRONLY, 0);
    CHECK_OR(fd >= 0, 4);
    CHECK_OR(ulib::write(fd, ulib::put_string("1\n"), 2) == 2, 5);
    ulib::close(fd);
  }
  const std::string mode = argv[2];
  long pid = ulib::fork([mode] { return child_body(mode); });
  CHECK_OR(pid > 0, 6);
  g_child_pid = pid;
  int st = -1;
  if (mode == "stop") {
    CHECK_OR(wait_child(pid, &st, PPC_WUNTRACED) == pid && ulib::wifstopped(st), 7);
    CHECK_OR(ulib::kill(pid, PPC_SIGCONT) == 0, 8);
  }
  CHECK_OR(wait_child(pid, &st) == pid, 9);
  g_child_status = st;
  // A pending notification is taken now, once.
  CHECK_OR(ulib::sigprocmask(PPC_SIG_UNBLOCK, kUsr1) == 0, 10);
  return 0;
}

int prog_true(const std::vector<std::string> &, const std::vector<std::string> &) { return 0; }

class FaultNotify : public ProcessFixture {
 protected:
  void SetUp() override {
    boot();
    ASSERT_EQ(ulib::register_program("notified", prog_notified), 0);
    ASSERT_EQ(ulib::register_program("true", prog_true), 0);
    start("true");
    g_top_usr1 = g_below_usr1 = g_core_calls = g_core_after_usr1 = 0;
    g_child_status = -1;
    g_top_usr1_from = g_child_pid = 0;
    ASSERT_EQ(insert_binfmt(&fmt_), 0);
  }
  void TearDown() override {
    unregister_binfmt(&fmt_);
    ProcessFixture::TearDown();
  }
  struct linux_binfmt fmt_ = {.lh = {}, .core_dump = test_core_dump, .min_coredump = 0};
};

struct NotifyCase {
  const char *name;
  const char *ask;   // prctl, proc or none
  const char *mode;  // how the child ends
  int top_min, top_max;  // SIGUSR1s the parent gets
  int below;             // SIGUSR1s the child gets (from its own child)
  int term_sig;          // the child's end: its signal, or 0 for an exit
  int exit_code;
  bool core;  // the core writer runs
};

void PrintTo(const NotifyCase &c, std::ostream *os) { *os << c.name; }

class Notify : public FaultNotify, public ::testing::WithParamInterface<NotifyCase> {};

TEST_P(Notify, ParentHearsOfFatalSignalsOnlyBeforeTheCore) {
  const NotifyCase &c = GetParam();
  ASSERT_EQ(parent->run("notified", {c.ask, c.mode}), 0) << klog();
  int st = g_child_status.load();
  if (c.term_sig) {
    ASSERT_TRUE(signaled(st)) << std::hex << st;
    EXPECT_EQ(term_sig(st), c.term_sig);
  } else {
    ASSERT_TRUE(exited(st)) << std::hex << st;
    EXPECT_EQ(exit_status(st), c.exit_code);
  }
  EXPECT_GE(g_top_usr1.load(), c.top_min);
  EXPECT_LE(g_top_usr1.load(), c.top_max);
  EXPECT_EQ(g_below_usr1.load(), c.below);
  // A plain signal from the dying child: it names the child's process.
  if (g_top_usr1.load()) EXPECT_EQ(g_top_usr1_from.load(), g_child_pid.load());
  if (c.core) {
    EXPECT_GE(g_core_calls.load(), 1);
    // Every dump came after the parent had been told (it was, when it was flagged).
    if (c.top_min || c.below) EXPECT_EQ(g_core_after_usr1.load(), g_core_calls.load());
  } else {
    EXPECT_EQ(g_core_calls.load(), 0);
  }
}

const NotifyCase kNotifyCases[] = {
    {"SegvNotifiesBeforeTheCore", "prctl", "segv", 1, 1, 0, PPC_SIGSEGV, 0, true},
    {"FlagWrittenThroughProc", "proc", "segv", 1, 1, 0, PPC_SIGSEGV, 0, true},
    {"UnflaggedParentHearsNothing", "none", "segv", 0, 0, 0, PPC_SIGSEGV, 0, true},
    {"SigkillNotifies", "prctl", "kill", 1, 1, 0, PPC_SIGKILL, 0, false},
    {"SigtermDoesNot", "prctl", "term", 0, 0, 0, PPC_SIGTERM, 0, false},
    {"ExitDoesNot", "prctl", "exit", 0, 0, 0, 0, 0, false},
    {"StopDoesNot", "prctl", "stop", 0, 0, 0, 0, 0, false},
    // A threaded child: its other threads die of SIGKILL too; the pending
    // SIGUSR1 is delivered once.
    {"ThreadedSegvNotifies", "prctl", "threads_segv", 1, 1, 0, PPC_SIGSEGV, 0, true},
    {"ThreadedSigkillNotifies", "prctl", "threads_kill", 1, 1, 0, PPC_SIGKILL, 0, false},
    // The other threads of a group that exits are killed, but the group did
    // not die of a signal.
    {"ThreadedExitWithStatusDoesNot", "prctl", "threads_exit3", 0, 0, 0, 0, 3, false},
    {"ThreadedExitZeroDoesNot", "prctl", "threads_exit0", 0, 0, 0, 0, 0, false},
    {"ThreadedExecDoesNot", "prctl", "threads_exec", 0, 0, 0, 0, 0, false},
    {"ForkedChildInheritsTheFlag", "prctl", "grandchild", 0, 0, 1, 0, 0, true},
};
INSTANTIATE_TEST_SUITE_P(Ends, Notify, ::testing::ValuesIn(kNotifyCases),
                         [](const auto &i) { return std::string(i.param.name); });

// prctl 18 needs CAP_SYS_ADMIN; refused, it leaves the flag clear.
TEST_F(FaultNotify, PrctlWithoutSysAdminIsRefused) {
  constexpr uint64_t CAP_SYS_ADMIN_BIT = 1ull << PPC_CAP_SYS_ADMIN;
  struct {
    uid_t uid;
    uint64_t caps;
    long ret;
    const char *flag;
  } const cases[] = {
      {1000, 0, -EPERM, "0\n"},
      {0, ALL_CAPS & ~CAP_SYS_ADMIN_BIT, -EPERM, "0\n"},
      {1000, CAP_SYS_ADMIN_BIT, 0, "1\n"},
      {0, ALL_CAPS, 0, "1\n"},
  };
  for (const auto &c : cases) {
    UserProcess p("flagger", c.uid, c.uid, c.caps);
    EXPECT_EQ(p.call(ulib::prctl, PR_SET_FAULT_NOTIFY, 7, 7, 7, 7), c.ret) << c.uid << " " << std::hex << c.caps;
    EXPECT_EQ(p.read_file("/proc/self/fault_notify"), c.flag) << c.uid << " " << std::hex << c.caps;
  }
}

// Writes of /proc/<pid>/fault_notify by root: the low 8 bits of the number
// are stored; a write without a number fails with -EIO and changes nothing.
TEST_F(FaultNotify, ProcFileWritesTheFlagOfTheProcess) {
  UserProcess target("target");
  const std::string path = "/proc/" + std::to_string(target.task()->tgid) + "/fault_notify";
  EXPECT_EQ(parent->read_file(path), "0\n");
  struct {
    const char *text;
    long ret;
    const char *after;
  } const steps[] = {
      {"1", 1, "1\n"},       {"abc", -EIO, "1\n"},  {"", -EIO, "1\n"},         {"-", -EIO, "1\n"},
      {"0x2\n", 4, "2\n"},   {" 5", -EIO, "2\n"},   {"258 and more", 3, "2\n"}, {"0", 1, "0\n"},
      {"017\n", 4, "15\n"},  {"\n", -EIO, "15\n"},  {"-1", 2, "255\n"},
  };
  for (const auto &s : steps) {
    long fd = parent->open(path, PPC_O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(parent->write((int)fd, std::string(s.text)), s.ret) << "'" << s.text << "'";
    parent->close((int)fd);
    EXPECT_EQ(parent->read_file(path), s.after) << "after '" << s.text << "'";
  }
  // The owner without CAP_SYS_ADMIN may open its own file, not write it.
  UserProcess user("user", 1000, 1000, 0);
  const std::string own = "/proc/" + std::to_string(user.task()->tgid) + "/fault_notify";
  long fd = user.open(own, PPC_O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(user.write((int)fd, std::string("1")), -EPERM);
  user.close((int)fd);
  EXPECT_EQ(user.read_file(own), "0\n");
}

// The entry is one of the process directory's (procfs_test lists them), not a
// thread directory's.
TEST_F(FaultNotify, NoEntryInThreadDirectories) {
  const std::string pid = std::to_string(parent->task()->tgid);
  EXPECT_EQ(parent->read_file("/proc/" + pid + "/fault_notify"), "0\n");
  EXPECT_EQ(parent->open("/proc/" + pid + "/task/" + pid + "/fault_notify", PPC_O_RDONLY), -ENOENT);
}

}  // namespace
