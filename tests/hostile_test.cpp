// User programs that attack the process model: signals and ptrace across
// users, clone with exit signals that are no signal, handlers that fault or
// have no stack, fork bombs. Each must meet the stock kernel's answer: the
// attempt is refused or the attacker alone dies, and the board lives on.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "support/process_fixture.h"
#include "user/process.h"
#include "user/ulib.h"

#include "linux/sched.h"
#include "linux/signal.h"

using namespace boardtest;

namespace {

constexpr int kWall = 0x40000000;  // __WALL
constexpr unsigned long kNrSetrlimit = 75, kRlimitNproc = 6;

#define CHECK_OR(cond, step)    \
  do {                          \
    if (!(cond)) return (step); \
  } while (0)

// ---- programs ----

std::atomic<int> g_handled;
void count_handler(int, uint32_t, uint32_t) { g_handled++; }

// Sleeps until signalled.
int prog_sleeper(const std::vector<std::string> &, const std::vector<std::string> &) {
  for (;;) ulib::pause();
}

// A child made by clone with argv[1] as its exit signal ends with 7: a signal
// goes to the parent only when the number is one; a child whose exit signal
// is not SIGCHLD is seen only by a wait for clone children.
int prog_clone_sig(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  const int sig = std::stoi(argv[1]);
  g_handled = 0;
  CHECK_OR(ulib::sigaction(SIGUSR1, count_handler) == 0, 1);
  long pid = ulib::clone((unsigned long)sig, [] { return 7; });
  CHECK_OR(pid > 0, 2);
  int status = -1;
  if (sig != SIGCHLD) CHECK_OR(ulib::wait4(pid, &status, 1 /* WNOHANG */) == -ECHILD, 3);
  CHECK_OR(ulib::wait4(pid, &status, kWall) == pid, 4);
  CHECK_OR(ulib::wifexited(status) && ulib::wexitstatus(status) == 7, 5);
  ulib::getpid();
  CHECK_OR(g_handled == (sig == SIGUSR1 ? 1 : 0), 6);
  return 0;
}

// A child whose exit signal is SIGKILL outlives its parent's program: the
// program exec'd since hears of the end by SIGCHLD, and lives.
std::atomic<bool> g_exec_done;
int prog_reaper(const std::vector<std::string> &, const std::vector<std::string> &) {
  g_exec_done = true;
  int status = -1;
  CHECK_OR(ulib::wait4(-1, &status, kWall) > 0, 1);
  return ulib::wexitstatus(status) == 7 ? 0 : 2;
}

int prog_clone_then_exec(const std::vector<std::string> &, const std::vector<std::string> &) {
  g_exec_done = false;
  long pid = ulib::clone(SIGKILL, [] {
    while (!g_exec_done) ulib::getpid();
    return 7;
  });
  CHECK_OR(pid > 0, 11);
  ulib::execve("reaper", {"reaper"});
  return 12;
}

// Handlers that fault, or that have no stack to run on.
std::atomic<int> g_segv_runs;
void faulting_handler(int, uint32_t, uint32_t) {
  g_segv_runs++;
  ulib::load32(0x1000);
}

int prog_fault_in_handler(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  g_segv_runs = 0;
  ulib::sigaction(SIGSEGV, faulting_handler, argv[1] == "nodefer" ? SA_NODEFER : 0);
  ulib::load32(0x1000);
  return 1;
}

int prog_bad_stack(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  g_handled = 0;
  ulib::sigaction(SIGUSR1, count_handler);
  if (argv[1] == "segv-handler") ulib::sigaction(SIGSEGV, count_handler);
  ulib::set_reg(ulib::REG_R1, 0x1000);  // no mapping there
  ulib::kill(ulib::getpid(), argv[1] == "fault" ? SIGSEGV : SIGUSR1);
  return 1;
}

int prog_fault_unwanted(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  if (argv[1] == "ignored") ulib::sigaction_addr(SIGSEGV, 1 /* SIG_IGN */);
  if (argv[1] == "blocked") ulib::sigprocmask(0 /* SIG_BLOCK */, 1ull << (SIGSEGV - 1));
  ulib::store32(0x1000, 1);
  return 1;
}

// Makes children (argv[1] "fork") or threads ("thread") that sleep until it is
// refused, with RLIMIT_NPROC set to argv[2] first unless that is 0. Ends with
// the number it made; 250 when the refusal was not -EAGAIN.
int prog_bomb(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  const bool threads = argv[1] == "thread";
  const uint32_t limit = (uint32_t)std::stoul(argv[2]);
  if (limit) {
    uint32_t buf = (uint32_t)ulib::mmap(0, 8, 3, 0x22);
    ulib::store32(buf, limit);
    ulib::store32(buf + 4, limit);
    CHECK_OR(ulib::syscall(kNrSetrlimit, kRlimitNproc, buf) == 0, 251);
  }
  std::vector<long> kids;
  long r = 0;
  for (int i = 0; i < 64 && r >= 0; i++) {
    auto sleep = [] {
      for (;;) ulib::pause();
      return 0;
    };
    r = threads ? ulib::spawn_thread(sleep) : ulib::fork(sleep);
    if (r > 0) kids.push_back(r);
  }
  if (r != -EAGAIN) return 250;
  for (long k : threads ? std::vector<long>{} : kids) {
    int status;
    ulib::kill(k, SIGKILL);
    if (ulib::wait4(k, &status) != k) return 252;
  }
  return (int)kids.size();
}

// The size of its arguments in KiB.
int prog_argsize(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  size_t n = 0;
  for (auto &a : argv) n += a.size();
  return (int)(n / 1024);
}

// Execs argsize with argv[1] KiB of arguments in strings of 2 KiB; ends
// with 100 + the errno when the exec fails.
int prog_exec_big(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  std::vector<std::string> args = {"argsize"};
  for (long kib = std::stol(argv[1]); kib > 0; kib -= 2) args.push_back(std::string(2048, 'a'));
  long r = ulib::execve("argsize", args);
  return 100 + (int)-r;
}

// mprotect over a hole changes the mappings before the hole, then fails.
void unprotect_handler(int, uint32_t info, uint32_t) {
  g_handled++;
  ulib::mprotect(ulib::load32(info + 12) & ~4095u, 4096, 3);
}

int prog_mprotect_hole(const std::vector<std::string> &, const std::vector<std::string> &) {
  uint32_t a = (uint32_t)ulib::mmap(0, 3 * 4096, 3, 0x22);
  CHECK_OR(ulib::munmap(a + 4096, 4096) == 0, 1);
  CHECK_OR(ulib::mprotect(a, 3 * 4096, 1 /* PROT_READ */) == -ENOMEM, 2);
  g_handled = 0;
  ulib::sigaction(SIGSEGV, unprotect_handler);
  ulib::store32(a + 8192, 1);
  CHECK_OR(g_handled == 0, 3);  // past the hole: untouched
  ulib::store32(a, 1);
  CHECK_OR(g_handled == 1, 4);  // before it: read-only now
  return 0;
}

void register_programs() {
  struct {
    const char *name;
    ulib::main_fn fn;
  } const table[] = {
      {"sleeper", prog_sleeper},       {"clone_sig", prog_clone_sig},
      {"reaper", prog_reaper},         {"clone_then_exec", prog_clone_then_exec},
      {"fault_in_handler", prog_fault_in_handler}, {"bad_stack", prog_bad_stack},
      {"fault_unwanted", prog_fault_unwanted},     {"bomb", prog_bomb},
      {"argsize", prog_argsize},       {"exec_big", prog_exec_big},
      {"mprotect_hole", prog_mprotect_hole},
  };
  for (auto &p : table) ASSERT_EQ(ulib::register_program(p.name, p.fn), 0);
}

class Hostile : public ProcessFixture {
 protected:
  void SetUp() override {
    boot();
    register_programs();
    start("clone_sig", {"17"});
  }
  // The board goes on: a fresh program runs to its end.
  void expect_board_lives() { EXPECT_EQ(parent->run("clone_sig", {"17"}), 0); }
};

// ---- another user's process ----

struct CrossUserCase {
  const char *name;
  unsigned long nr;  // kill, tkill, tgkill or ptrace
  int sig;           // for ptrace: the request
};
void PrintTo(const CrossUserCase &c, std::ostream *os) { *os << c.name; }

class CrossUser : public Hostile, public ::testing::WithParamInterface<CrossUserCase> {};

// A process of uid 1000 without capabilities reaches a root process: refused
// (the null signal too: it does not learn that the process exists as one it
// may signal), and the root process sleeps on, neither stopped nor ended.
TEST_P(CrossUser, IsRefusedAndTheVictimLives) {
  const CrossUserCase &c = GetParam();
  long pid = parent->spawn("sleeper");
  ASSERT_GT(pid, 0);
  struct task_struct *victim = find_task_by_vpid((pid_t)pid);
  ASSERT_NE(victim, nullptr);
  sim_wait_asleep(victim);
  {
    UserProcess other("other", 1000, 1000, 0);
    AsTask as(other.task());
    unsigned long a0 = c.nr == PPC_NR_ptrace ? (unsigned long)c.sig : (unsigned long)pid;
    unsigned long a1 = c.nr == PPC_NR_ptrace || c.nr == PPC_NR_tgkill ? (unsigned long)pid : (unsigned long)c.sig;
    EXPECT_EQ(sim_syscall(c.nr, a0, a1, (unsigned long)c.sig, 0, 0, 0), -EPERM);
  }
  sim_settle();
  int status = -1;
  EXPECT_EQ(parent->wait(pid, &status, PPC_WNOHANG | PPC_WUNTRACED), 0) << std::hex << status;
  EXPECT_EQ(__atomic_load_n(&victim->state, __ATOMIC_SEQ_CST), TASK_INTERRUPTIBLE);
  ASSERT_EQ(parent->kill(pid, SIGKILL), 0);
  ASSERT_EQ(parent->wait(pid, &status), pid);
  EXPECT_EQ(term_sig(status), SIGKILL);
}

const CrossUserCase kCrossUser[] = {
    {"KillSigkill", PPC_NR_kill, SIGKILL},   {"KillNull", PPC_NR_kill, 0},
    {"TkillSigkill", PPC_NR_tkill, SIGKILL}, {"TkillSigstop", PPC_NR_tkill, SIGSTOP},
    {"TkillNull", PPC_NR_tkill, 0},          {"TgkillSigkill", PPC_NR_tgkill, SIGKILL},
    {"TgkillSigstop", PPC_NR_tgkill, SIGSTOP}, {"TgkillNull", PPC_NR_tgkill, 0},
    {"PtraceAttach", PPC_NR_ptrace, 16},
};
INSTANTIATE_TEST_SUITE_P(Table, CrossUser, ::testing::ValuesIn(kCrossUser),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(Hostile, TgkillNeedsAThreadGroup) {
  AsTask as(parent->task());
  EXPECT_EQ(sim_syscall(PPC_NR_tgkill, 0, parent->task()->pid, 0, 0, 0, 0), -EINVAL);
  EXPECT_EQ(sim_syscall(PPC_NR_tgkill, parent->task()->tgid, parent->task()->pid, 0, 0, 0, 0), 0);
  EXPECT_EQ(sim_syscall(PPC_NR_tkill, 0, 0, 0, 0, 0, 0), -EINVAL);
}

// ---- clone's exit signal ----

struct ExitSignalCase {
  const char *name;
  int sig;
};
void PrintTo(const ExitSignalCase &c, std::ostream *os) { *os << c.name; }

class CloneExitSignal : public Hostile, public ::testing::WithParamInterface<ExitSignalCase> {};

TEST_P(CloneExitSignal, ParentLivesAndReapsTheChild) {
  EXPECT_EQ(parent->run("clone_sig", {std::to_string(GetParam().sig)}), 0);
  expect_board_lives();
}

const ExitSignalCase kExitSignals[] = {
    {"None", 0}, {"JustPastTheLast", 65}, {"High", 128}, {"Highest", 255}, {"Sigusr1", SIGUSR1}, {"Sigchld", SIGCHLD},
};
INSTANTIATE_TEST_SUITE_P(Table, CloneExitSignal, ::testing::ValuesIn(kExitSignals),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(Hostile, ExitSignalOfItsOwnDoesNotReachAnExecdProgram) {
  int status = parent->run("clone_then_exec");
  EXPECT_TRUE(exited(status)) << std::hex << status;
  EXPECT_EQ(exit_status(status), 0);
}

// ---- handlers that cannot run ----

struct FaultCase {
  const char *name;
  const char *program;
  const char *how;
  int min_runs, max_runs;  // of the faulting handler
};
void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

class FaultingHandler : public Hostile, public ::testing::WithParamInterface<FaultCase> {};

// Each dies of SIGSEGV once, without its handler running again and again.
TEST_P(FaultingHandler, DiesOfSigsegvOnce) {
  const FaultCase &c = GetParam();
  int status = parent->run(c.program, {c.how});
  EXPECT_TRUE(signaled(status)) << std::hex << status;
  EXPECT_EQ(term_sig(status), SIGSEGV);
  if (std::string(c.program) == "fault_in_handler") {
    EXPECT_GE(g_segv_runs.load(), c.min_runs);
    EXPECT_LE(g_segv_runs.load(), c.max_runs);
  }
  if (std::string(c.program) == "bad_stack") EXPECT_EQ(g_handled.load(), 0);
  expect_board_lives();
}

const FaultCase kFaults[] = {
    // The fault is blocked inside its own handler: the handler goes back to
    // the default, which ends the process.
    {"HandlerFaults", "fault_in_handler", "defer", 1, 1},
    // Not blocked: each fault runs the handler again on a fresh frame until
    // the stack (128 KiB, some 200 frames) has no room for one.
    {"HandlerFaultsWithNodefer", "fault_in_handler", "nodefer", 100, 400},
    {"BadStackForSigusr1", "bad_stack", "plain", 0, 0},
    {"BadStackForSigusr1AndSigsegv", "bad_stack", "segv-handler", 0, 0},
    {"BadStackForSigsegv", "bad_stack", "fault", 0, 0},
    {"FaultWhileIgnored", "fault_unwanted", "ignored", 0, 0},
    {"FaultWhileBlocked", "fault_unwanted", "blocked", 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Table, FaultingHandler, ::testing::ValuesIn(kFaults),
                         [](const auto &i) { return std::string(i.param.name); });

// ---- fork bombs ----

TEST_F(Hostile, ForkBombStopsAtTheUsersProcessLimit) {
  UserProcess user("user", 1000, 1000, 0);
  // The user's shell and the bomb count: four children fit under six.
  int status = user.run("bomb", {"fork", "6"});
  EXPECT_TRUE(exited(status)) << std::hex << status;
  EXPECT_EQ(exit_status(status), 4);
  status = user.run("bomb", {"thread", "6"});
  EXPECT_EQ(exit_status(status), 4);
  expect_board_lives();
}

TEST_F(Hostile, ForkBombOfRootStopsAtThreadsMax) {
  std::string old = parent->read_file("/proc/sys/kernel/threads-max");
  EXPECT_GE(std::stoi(old), 20);
  unsigned alive = sim_processes_alive();
  ASSERT_GT(parent->write_file("/proc/sys/kernel/threads-max", std::to_string(alive + 5) + "\n"), 0);
  // The bomb itself is the first of five more tasks.
  int status = parent->run("bomb", {"fork", "0"});
  EXPECT_TRUE(exited(status)) << std::hex << status;
  EXPECT_EQ(exit_status(status), 4);
  ASSERT_GT(parent->write_file("/proc/sys/kernel/threads-max", old), 0);
  expect_board_lives();
}

// ---- smaller limits ----

// exec takes arguments up to a quarter of the stack limit (8 MiB): 200 KiB
// go, more than 2 MiB do not.
TEST_F(Hostile, ExecArgumentsUpToAQuarterOfTheStackLimit) {
  EXPECT_EQ(exit_status(parent->run("exec_big", {"200"})), 200);
  EXPECT_EQ(exit_status(parent->run("exec_big", {"2100"})), 100 + E2BIG);
}

TEST_F(Hostile, MprotectOverAHoleChangesWhatComesBeforeIt) {
  EXPECT_EQ(parent->run("mprotect_hole"), 0);
}

// A board stuck with no timer due names each wait by the function it sleeps
// in, the kernel's hidden ones too.
TEST_F(Hostile, StuckReportNamesEachWait) {
  long pid = parent->spawn("sleeper");
  ASSERT_GT(pid, 0);
  ASSERT_EQ(sim_wait_pid_asleep((pid_t)pid), 0);
  struct task_struct *me = sim_set_current(NULL);  // the last thread leaves the board
  sim_settle();
  EXPECT_TRUE(klog_has("sim:   sleeper/" + std::to_string(pid) + " S in sys_pause\n")) << klog();
  sim_set_current(me);
  ASSERT_EQ(parent->kill(pid, SIGKILL), 0);
  int status;
  ASSERT_EQ(parent->wait(pid, &status), pid);
  EXPECT_EQ(sim_wait_pid_asleep((pid_t)pid), -ESRCH);  // reaped: nothing to wait for
}

}  // namespace
