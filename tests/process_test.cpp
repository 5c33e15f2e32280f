// The process life cycle as the board's programs live it: fork with
// copy-on-write, exec with its arguments on the stack, exit and wait, user
// faults, signals with handlers, stops and SIGKILL of whole thread groups.
// Each program reports through its exit status (0: every check held, else
// the number of the first check that failed).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/process_fixture.h"
#include "user/process.h"
#include "user/ulib.h"

#include "linux/sched.h"
#include "linux/mutex.h"
#include "linux/signal.h"
#include "platform/syspage.h"
#include "uapi/linux/prctl.h"
#include "uapi/linux/sched.h"
#include "uapi/asm/fcntl.h"
#include "modules/tmod.h"

using namespace boardtest;

namespace {

constexpr unsigned long PROT_RW = PPC_PROT_READ | PPC_PROT_WRITE, MAP_PRIV_ANON = PPC_MAP_PRIVATE | PPC_MAP_ANONYMOUS,
                        MAP_SHARED_ANON = PPC_MAP_SHARED | PPC_MAP_ANONYMOUS;

// A check inside a program: the program ends with `step` when it fails.
#define CHECK_OR(cond, step) \
  do {                       \
    if (!(cond)) return (step); \
  } while (0)

// ---- programs ----

// A forked child's stores do not reach its parent, nor the parent's its
// child, but for a shared mapping.
int prog_cow(const std::vector<std::string> &, const std::vector<std::string> &) {
  uint32_t priv = (uint32_t)ulib::mmap(0, 8192, PROT_RW, MAP_PRIV_ANON);
  uint32_t shared = (uint32_t)ulib::mmap(0, 4096, PROT_RW, MAP_SHARED_ANON);
  ulib::store32(priv, 1);
  ulib::store32(shared, 1);
  long pid = ulib::fork([=] {
    CHECK_OR(ulib::load32(priv) == 1 && ulib::load32(shared) == 1, 11);
    ulib::store32(priv, 2);
    ulib::store32(priv + 4096, 7);  // a page the parent never touched
    ulib::store32(shared, 2);
    // Wait for the parent's store after the fork.
    while (ulib::load32(shared + 4) != 1) ulib::getpid();
    CHECK_OR(ulib::load32(priv) == 2, 12);
    return 0;
  });
  CHECK_OR(pid > 0, 1);
  ulib::store32(priv, 3);
  ulib::store32(shared + 4, 1);
  int status = -1;
  CHECK_OR(ulib::wait4(pid, &status) == pid, 2);
  CHECK_OR(ulib::wifexited(status), 3);
  CHECK_OR(ulib::wexitstatus(status) == 0, 100 + ulib::wexitstatus(status));
  CHECK_OR(ulib::load32(priv) == 3, 4);
  CHECK_OR(ulib::load32(priv + 4096) == 0, 5);
  CHECK_OR(ulib::load32(shared) == 2, 6);
  return 0;
}

// exec leaves argv, envp and the auxiliary vector on the stack below the stack top.
int prog_args(const std::vector<std::string> &argv, const std::vector<std::string> &envp) {
  CHECK_OR(argv.size() == 3 && argv[0] == "args" && argv[1] == "one" && argv[2] == "two words", 1);
  CHECK_OR(envp.size() == 1 && envp[0] == "HOME=/", 2);
  uint32_t sp = ulib::get_reg(ulib::REG_R1);
  // Below the syspage, at most 0x7ff pages lower (randomised) and a few pages of tables.
  CHECK_OR((sp & 15) == 0 && sp < 0xbfffe000u && sp > 0xbfffe000u - 0x800000u - 0x30000u, 3);
  CHECK_OR(ulib::load32(sp) == 3, 4);
  // The auxiliary vector after envp's NULL: AT_PAGESZ is 4096, AT_ENTRY the text.
  uint32_t p = sp + 4 + 4 * 4 + 4 * 2;
  bool pagesz = false, entry = false;
  uint32_t execfn = 0;
  for (; ulib::load32(p); p += 8) {
    if (ulib::load32(p) == 6) pagesz = ulib::load32(p + 4) == 4096;
    if (ulib::load32(p) == 9) entry = ulib::load32(p + 4) == 0x10000000;
    if (ulib::load32(p) == 31) execfn = ulib::load32(p + 4);
  }
  CHECK_OR(pagesz && entry, 5);
  // The stack's top page is there: the file name, then the null word at the top.
  uint32_t top = execfn + sizeof "args" + 4;
  CHECK_OR(ulib::load_string(execfn) == "args" && (top & 4095) == 0, 6);
  ulib::store32(top - 4, 0x55);
  CHECK_OR(ulib::load32(top - 4) == 0x55, 6);
  char comm[16] = {};
  uint32_t buf = ulib::put_string(std::string(16, ' '));
  CHECK_OR(ulib::prctl(PPC_PR_GET_NAME, buf) == 0, 7);
  ulib::load(buf, comm, sizeof comm);
  CHECK_OR(std::string(comm) == "args", 8);
  return 0;
}

// A child that execs: the parent's wait sees the new program's status.
int prog_execer(const std::vector<std::string> &, const std::vector<std::string> &) {
  long pid = ulib::fork([] {
    long r = ulib::execve("args", {"args", "one", "two words"}, {"HOME=/"});
    return 50 + (int)-r;  // only on failure
  });
  CHECK_OR(pid > 0, 1);
  int status = -1;
  CHECK_OR(ulib::wait4(pid, &status) == pid, 2);
  CHECK_OR(ulib::wifexited(status), 3);
  return ulib::wexitstatus(status);
}

// A store to a read-only page ends the process with SIGSEGV.
int prog_store_ro(const std::vector<std::string> &, const std::vector<std::string> &) {
  uint32_t page = (uint32_t)ulib::mmap(0, 4096, PPC_PROT_READ, MAP_PRIV_ANON);
  (void)ulib::load32(page);
  ulib::store32(page + 8, 1);
  return 1;  // not reached
}

// The handler sees si_addr and the faulting registers; making the page
// writable lets the store go through when the handler returns.
std::atomic<uint32_t> g_fault_addr, g_fault_dar, g_fault_esr, g_fault_code;
void on_segv(int sig, uint32_t info, uint32_t uc) {
  g_fault_code = ulib::load32(info + 8);
  g_fault_addr = ulib::load32(info + 12);
  // uc_mcontext's gregs: DAR and DSISR are words 41 and 42.
  uint32_t gregs = uc + 52 + 128;
  g_fault_dar = ulib::load32(gregs + 4 * 41);
  g_fault_esr = ulib::load32(gregs + 4 * 42);
  ulib::mprotect(g_fault_addr & ~4095u, 4096, PROT_RW);
}

int prog_segv_handler(const std::vector<std::string> &, const std::vector<std::string> &) {
  uint32_t page = (uint32_t)ulib::mmap(0, 4096, 1, MAP_PRIV_ANON);
  CHECK_OR(ulib::sigaction(PPC_SIGSEGV, on_segv) == 0, 1);
  ulib::store32(page + 16, 0x1234);
  CHECK_OR(g_fault_addr == page + 16 && g_fault_dar == page + 16, 2);
  CHECK_OR(g_fault_code == SEGV_ACCERR && (g_fault_esr & 0x00800000), 3);
  CHECK_OR(ulib::load32(page + 16) == 0x1234, 4);
  // No mapping at all: SEGV_MAPERR.
  ulib::sigaction_addr(PPC_SIGSEGV, 0);
  ulib::store32(0x1000, 1);
  return 5;
}

// A handler runs on the return from the system call that raised the signal;
// a blocked one waits until it is unblocked.
std::atomic<int> g_usr1;
void on_usr1(int, uint32_t, uint32_t) { g_usr1++; }

int prog_handler(const std::vector<std::string> &, const std::vector<std::string> &) {
  g_usr1 = 0;
  CHECK_OR(ulib::sigaction(PPC_SIGUSR1, on_usr1) == 0, 1);
  CHECK_OR(ulib::kill(ulib::getpid(), PPC_SIGUSR1) == 0, 2);
  CHECK_OR(g_usr1 == 1, 3);
  uint64_t old = 0;
  CHECK_OR(ulib::sigprocmask(PPC_SIG_BLOCK, 1ull << (PPC_SIGUSR1 - 1), &old) == 0, 4);
  ulib::kill(ulib::getpid(), PPC_SIGUSR1);
  ulib::getpid();
  CHECK_OR(g_usr1 == 1, 5);
  CHECK_OR(ulib::sigprocmask(PPC_SIG_SETMASK, old) == 0, 6);
  CHECK_OR(g_usr1 == 2, 7);
  // Ignored: nothing happens; default for SIGCHLD: ignored too.
  ulib::sigaction_addr(PPC_SIGUSR1, PPC_SIG_IGN);
  ulib::kill(ulib::getpid(), PPC_SIGUSR1);
  CHECK_OR(g_usr1 == 2, 8);
  return 0;
}

// Runs until it is signalled, passing through the kernel all the time.
int prog_spin(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  int threads = argv.size() > 1 ? std::stoi(argv[1]) : 0;
  for (int i = 0; i < threads; i++) {
    ulib::spawn_thread([] {
      for (;;) ulib::pause();
      return 0;
    });
  }
  for (;;) ulib::getpid();
}

// Starts argv[1] threads that wait, then stops its whole process from the
// main thread; once continued, ends with 0.
int prog_stop_self(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  int threads = std::stoi(argv[1]);
  for (int i = 0; i < threads; i++) {
    ulib::spawn_thread([] {
      for (;;) ulib::pause();
      return 0;
    });
  }
  ulib::kill(ulib::getpid(), PPC_SIGSTOP);
  return 0;
}

// Milliseconds of board time since boot, from the syspage: the high word,
// the low word, then the high word again until the two agree.
uint64_t board_ms() {
  constexpr uint32_t kMs = 0xbfffe008u;
  for (;;) {
    uint32_t hi = ulib::load32(kMs), lo = ulib::load32(kMs + 4);
    if (ulib::load32(kMs) == hi) return (uint64_t)hi << 32 | lo;
  }
}

void nap(unsigned ms) { ulib::poll(0, 0, ms); }

// Sleeps argv[1] ms of board time and ends with 5.
int prog_napper(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  nap((unsigned)std::stoi(argv[1]));
  return 5;
}

// vfork as the C library makes it (clone with CLONE_VFORK | CLONE_VM): the
// parent goes on only once its child has exec'd or ended. The child first
// sleeps 100 ms of board time, then ends (argv[1] "exit"), faults ("segv")
// or execs a program that sleeps 200 ms more ("exec").
int prog_vfork(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  const std::string mode = argv.at(1);
  const uint32_t done = (uint32_t)ulib::mmap(0, 4096, PROT_RW, MAP_SHARED_ANON);
  const uint64_t t0 = board_ms();
  long pid = ulib::clone(PPC_CLONE_VFORK | PPC_CLONE_VM | PPC_SIGCHLD, [=] {
    nap(100);
    ulib::store32(done, 1);
    if (mode == "segv") ulib::store32(0, 1);
    if (mode == "exec") ulib::execve("napper", {"napper", "200"});
    return 7;
  });
  CHECK_OR(pid > 0, 1);
  CHECK_OR(ulib::load32(done) == 1, 2);
  CHECK_OR(board_ms() - t0 >= 100, 3);
  int status = -1;
  if (mode == "exec") {
    // Resumed at the exec: the new program is still asleep.
    CHECK_OR(ulib::wait4(pid, &status, PPC_WNOHANG) == 0, 4);
    CHECK_OR(ulib::wait4(pid, &status) == pid, 5);
    CHECK_OR(ulib::wifexited(status) && ulib::wexitstatus(status) == 5, 6);
    CHECK_OR(board_ms() - t0 >= 300, 7);
  } else if (mode == "segv") {
    CHECK_OR(ulib::wait4(pid, &status) == pid, 5);
    CHECK_OR(ulib::wifsignaled(status) && ulib::wtermsig(status) == PPC_SIGSEGV, 6);
  } else {
    CHECK_OR(ulib::wait4(pid, &status) == pid, 5);
    CHECK_OR(ulib::wifexited(status) && ulib::wexitstatus(status) == 7, 6);
  }
  return 0;
}

long prctl(long option, unsigned long arg) { return ulib::prctl((int)option, arg); }

// The parent-death signal as the grandchild below saw it: the signal and its sender.
std::atomic<int> g_pdeath_sig, g_pdeath_from;
void on_pdeath(int sig, uint32_t info, uint32_t) {
  g_pdeath_from = (int)ulib::load32(info + 12);  // si_pid
  g_pdeath_sig = sig;
}

// PR_SET_PDEATHSIG / PR_GET_PDEATHSIG: hostile arguments, then a grandchild
// that asks for signal argv[1] when its parent ends. Its parent (the middle
// process) ends; the grandchild, now init's, gets the signal from it.
int prog_pdeathsig(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  const int sig = std::stoi(argv.at(1));
  const uint32_t buf = (uint32_t)ulib::mmap(0, 4096, PROT_RW, MAP_PRIV_ANON);
  struct {
    long option;
    unsigned long arg;
    long ret;
  } const hostile[] = {
      {PPC_PR_SET_PDEATHSIG, 65, -EINVAL},         {PPC_PR_SET_PDEATHSIG, ~0ul, -EINVAL},
      {PPC_PR_SET_PDEATHSIG, 0x80000001ul, -EINVAL}, {PPC_PR_GET_PDEATHSIG, 0, -EFAULT},
      {PPC_PR_GET_PDEATHSIG, 0xbfffe000u, -EFAULT},  // the syspage: read-only
      {PPC_PR_GET_PDEATHSIG, 0xc0000000u, -EFAULT},  // the kernel's
  };
  for (size_t i = 0; i < sizeof hostile / sizeof hostile[0]; i++)
    CHECK_OR(prctl(hostile[i].option, hostile[i].arg) == hostile[i].ret, 10 + (int)i);
  CHECK_OR(prctl(PPC_PR_GET_PDEATHSIG, buf) == 0 && ulib::load32(buf) == 0, 20);
  CHECK_OR(prctl(PPC_PR_SET_PDEATHSIG, 64) == 0, 21);
  CHECK_OR(prctl(PPC_PR_GET_PDEATHSIG, buf) == 0 && ulib::load32(buf) == 64, 22);
  CHECK_OR(prctl(PPC_PR_SET_PDEATHSIG, 0) == 0, 23);
  CHECK_OR(prctl(PPC_PR_GET_PDEATHSIG, buf) == 0 && ulib::load32(buf) == 0, 24);

  g_pdeath_sig = 0;
  g_pdeath_from = 0;
  // Words: the grandchild's pid, what it saw.
  const uint32_t shared = (uint32_t)ulib::mmap(0, 4096, PROT_RW, MAP_SHARED_ANON);
  long middle = ulib::fork([=] {
    long grandchild = ulib::fork([=] {
      const uint64_t usr1 = 1ull << (PPC_SIGUSR1 - 1);
      CHECK_OR(ulib::sigprocmask(PPC_SIG_BLOCK, usr1) == 0, 1);
      CHECK_OR(ulib::sigaction(PPC_SIGUSR1, on_pdeath, PPC_SA_SIGINFO) == 0, 2);
      CHECK_OR(prctl(PPC_PR_SET_PDEATHSIG, (unsigned long)sig) == 0, 3);
      // Its own child does not inherit it.
      long c = ulib::fork([=] { return prctl(PPC_PR_GET_PDEATHSIG, buf) == 0 && ulib::load32(buf) == 0 ? 0 : 1; });
      int st = -1;
      CHECK_OR(c > 0 && ulib::wait4(c, &st) == c && st == 0, 4);
      ulib::store32(shared, (uint32_t)ulib::getpid());
      while (!g_pdeath_sig.load()) ulib::sigsuspend(0);
      ulib::store32(shared + 4, (uint32_t)g_pdeath_from.load());
      return 0;
    });
    if (grandchild <= 0) return 1;
    while (!ulib::load32(shared)) nap(1);
    return 0;
  });
  CHECK_OR(middle > 0, 30);
  int status = -1;
  CHECK_OR(ulib::wait4(middle, &status) == middle && status == 0, 31);
  const long grandchild = (long)ulib::load32(shared);
  // The grandchild is init's now, which reaps it once it has ended.
  for (int i = 0; i < 1000 && ulib::kill(grandchild, 0) == 0; i++) nap(1);
  CHECK_OR(ulib::kill(grandchild, 0) == -ESRCH, 32);
  // SIGKILL ends it; a handled signal tells it who sent it: its parent as it ended.
  if (sig != PPC_SIGKILL) CHECK_OR(ulib::load32(shared + 4) == (uint32_t)middle, 33);
  return 0;
}

// A second thread claims a CPU-time slot and waits; woken by SIGUSR2 it
// ends. The main thread waits for signals. (The slot makes the thread's exit
// take the slots' lock before the thread is marked exiting.)
std::atomic<long> g_ending_tid;
void on_usr2(int, uint32_t, uint32_t) {}

int prog_thread_ends(const std::vector<std::string> &, const std::vector<std::string> &) {
  CHECK_OR(ulib::sigaction(PPC_SIGUSR2, on_usr2) == 0, 1);
  long tid = ulib::spawn_thread([] {
    if (ulib::prctl(PPC_PR_EXPORT_TASK_USTIME) < 1) return 1;
    g_ending_tid = ulib::gettid();
    ulib::pause();
    ulib::exit_thread(0);
  });
  CHECK_OR(tid > 0, 2);
  for (;;) ulib::pause();
}

// Exit codes, the ids, and a zombie holding only its status until reaped.
int prog_exit(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  return argv.size() > 1 ? std::stoi(argv[1]) : 0;
}

// Opens the exit test module's device and ends inside its ioctl, with the
// code in argv[1].
int prog_exit_in_ioctl(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  long fd = ulib::open(ulib::put_string("/dev/tmod_exit"), PPC_O_RDWR);
  CHECK_OR(fd >= 0, 1);
  ulib::ioctl(fd, TMOD_EXIT_HOLD, argv.size() > 1 ? std::stoul(argv[1]) : 0);
  return 2;  // not reached: the task ended in the ioctl
}

int prog_ids(const std::vector<std::string> &, const std::vector<std::string> &) {
  long me = ulib::getpid();
  CHECK_OR(ulib::gettid() == me, 1);
  long pid = ulib::fork([me] { return ulib::getppid() == me ? 0 : 1; });
  int status = -1;
  CHECK_OR(ulib::wait4(pid, &status) == pid && status == 0, 2);
  CHECK_OR(ulib::wait4(-1, &status, PPC_WNOHANG) == -ECHILD, 3);
  // A thread shares the pid, not the tid.
  std::atomic<long> tid{0};
  long t = ulib::spawn_thread([&tid, me] {
    tid = ulib::getpid() == me ? ulib::gettid() : -1;
    return 0;
  });
  CHECK_OR(t > 0, 4);
  while (!tid) ulib::getpid();
  CHECK_OR(tid == t && t != me, 5);
  return 0;
}

// A fork while another thread's system call writes a record into the
// process's memory copies the record whole, before or after, never half.
int prog_forkrace(const std::vector<std::string> &, const std::vector<std::string> &) {
  uint32_t area = (uint32_t)ulib::mmap(0, 4096, PROT_RW, MAP_PRIV_ANON);
  const uint32_t act[2] = {area, area + 64}, old = area + 128;
  // Two actions for SIGUSR2 whose every word tells them apart.
  for (int i = 0; i < 2; i++) {
    uint32_t v = i ? 0x0ff00000u : 0x0ff00004u;
    ulib::store32(act[i], v);
    ulib::store32(act[i] + 4, i ? 0x10000000u : 0x40000000u);
    ulib::store32(act[i] + 8, 0);
    ulib::store32(act[i] + 12, i ? 0xffffffffu : 0);
    ulib::store32(act[i] + 16, i ? 0xffffffffu : 0);
  }
  std::atomic<bool> stop{false}, done{false};
  std::atomic<int> rounds{0};
  ulib::spawn_thread([&] {
    for (int i = 0; !stop; i++, rounds++)
      ulib::rt_sigaction(PPC_SIGUSR2, act[i & 1], old);
    done = true;  // the last touch of this frame
    return 0;
  });
  while (rounds < 2) ulib::getpid();
  int torn = 0;
  for (int n = 0; n < 30; n++) {
    long pid = ulib::fork([old] {
      uint32_t h = ulib::load32(old), f = ulib::load32(old + 4), m0 = ulib::load32(old + 12),
               m1 = ulib::load32(old + 16);
      bool a = h == 0x0ff00004u && f == 0x40000000u && m0 == 0 && m1 == 0;
      bool b = h == 0x0ff00000u && f == 0x10000000u && m0 == 0xfffbfeffu && m1 == 0xffffffffu;
      return a || b ? 0 : 1;
    });
    int status = -1;
    if (pid < 0 || ulib::wait4(pid, &status) != pid) return 2;
    torn += ulib::wexitstatus(status);
  }
  stop = true;
  while (!done) ulib::getpid();
  return torn ? 3 : 0;
}

void register_programs() {
  struct {
    const char *name;
    ulib::main_fn fn;
  } const table[] = {
      {"cow", prog_cow}, {"args", prog_args}, {"execer", prog_execer}, {"store_ro", prog_store_ro},
      {"segv_handler", prog_segv_handler}, {"handler", prog_handler}, {"spin", prog_spin},
      {"exit", prog_exit}, {"ids", prog_ids}, {"forkrace", prog_forkrace},
      {"exit_in_ioctl", prog_exit_in_ioctl}, {"stop_self", prog_stop_self}, {"napper", prog_napper},
      {"vfork", prog_vfork}, {"pdeathsig", prog_pdeathsig},
      {"thread_ends", prog_thread_ends},
  };
  for (auto &p : table) ASSERT_EQ(ulib::register_program(p.name, p.fn), 0);
}

class Process : public ProcessFixture {
 protected:
  void SetUp() override {
    boot();
    register_programs();
    start("exit");
  }
};

struct ProgramCase {
  const char *name;
  const char *program;
  std::vector<std::string> argv;
  std::vector<std::string> envp;
  int signal;  // the signal that ends it, or 0: it exits with `code`
  int code;
};

void PrintTo(const ProgramCase &c, std::ostream *os) { *os << c.name; }

class Programs : public Process, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(Programs, EndAsExpected) {
  const ProgramCase &c = GetParam();
  int status = parent->run(c.program, c.argv, c.envp);
  if (c.signal) {
    EXPECT_TRUE(signaled(status)) << std::hex << status;
    EXPECT_EQ(term_sig(status), c.signal);
  } else {
    EXPECT_TRUE(exited(status)) << std::hex << status;
    EXPECT_EQ(exit_status(status), c.code);
  }
}

const ProgramCase kPrograms[] = {
    {"ChildWritesStayInChild", "cow", {}, {}, 0, 0},
    {"ExecGivesArgvAndEnvOnStack", "args", {"one", "two words"}, {"HOME=/"}, 0, 0},
    {"ExecFromForkedChild", "execer", {}, {}, 0, 0},
    {"StoreToReadOnlyPageIsSigsegv", "store_ro", {}, {}, PPC_SIGSEGV, 0},
    {"SegvHandlerSeesAddressThenMapErrKills", "segv_handler", {}, {}, PPC_SIGSEGV, 0},
    {"HandlerOnReturnBlockedHeld", "handler", {}, {}, 0, 0},
    {"ExitCode", "exit", {"42"}, {}, 0, 42},
    {"Ids", "ids", {}, {}, 0, 0},
    {"ForkDuringAnotherThreadsCallCopiesWholeRecords", "forkrace", {}, {}, 0, 0},
    {"VforkParentWaitsForTheChildsExit", "vfork", {"exit"}, {}, 0, 0},
    {"VforkParentWaitsForTheChildsFatalSignal", "vfork", {"segv"}, {}, 0, 0},
    {"VforkParentResumesAtTheChildsExec", "vfork", {"exec"}, {}, 0, 0},
    {"PdeathsigHandledTellsTheSender", "pdeathsig", {"10"}, {}, 0, 0},
    {"PdeathsigKillEndsTheOrphan", "pdeathsig", {"9"}, {}, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Table, Programs, ::testing::ValuesIn(kPrograms),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(Process, ExecOfUnknownProgramFails) {
  EXPECT_EQ(parent->spawn("no-such-program"), -ENOENT);
}

// do_exit() in a module's ioctl leaves the thread through every frame it
// crossed: the module's scoped mutex guard unlocks (the next caller gets the
// mutex) and its host buffers are freed (the leak checker sees none).
TEST_F(Process, ExitInsideAnIoctlRunsTheDestructorsOfTheFramesItLeaves) {
  ASSERT_EQ(parent->insmod("tmod_exit"), 0);
  for (int code : {9, 10}) {
    int status = parent->run("exit_in_ioctl", {std::to_string(code)});
    EXPECT_TRUE(exited(status)) << std::hex << status;
    EXPECT_EQ(exit_status(status), code);
  }
  // The parent learns of the end before the child's thread has left its
  // frames: once it has, the board has settled.
  sim_settle();
  EXPECT_EQ(parent->read_file("/sys/module/tmod_exit/parameters/released"), "2\n");
  long fd = parent->open("/dev/tmod_exit");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(parent->ioctl((int)fd, TMOD_EXIT_TRY, 0), 0);
  parent->close((int)fd);
  EXPECT_EQ(parent->rmmod("tmod_exit"), 0);
}

// An exec that fails in a new child after it left its parent ends the child
// (status 127) from inside the exec's frames: their strings and vectors are
// freed on the way out (the leak checker sees none). Every allocation of the
// spawn fails in turn until it goes through.
TEST_F(Process, FailedExecInANewChildEndsItWithoutLeaks) {
  bool failed_exec = false;
  for (int n = 1; n < 200; n++) {
    sim_fail_nth(SIM_FAULT_ALLOC, n);
    long pid = parent->spawn("exit", {"3"});
    sim_fail_nth(SIM_FAULT_ALLOC, 0);
    if (pid < 0) continue;
    int status = -1;
    ASSERT_EQ(parent->wait(pid, &status), pid);
    if (!exited(status)) continue;  // a failed page allocation of the child's own: a signal ended it
    if (exit_status(status) == 127) failed_exec = true;
    if (exit_status(status) == 3) break;
  }
  EXPECT_TRUE(failed_exec);
}

TEST_F(Process, ZombieHoldsOnlyItsStatusUntilReaped) {
  long pid = parent->spawn("exit", {"7"});
  ASSERT_GT(pid, 0);
  // Wait until it has ended: a zombie without memory or files.
  struct task_struct *t = nullptr;
  for (;;) {
    t = find_task_by_vpid((pid_t)pid);
    ASSERT_NE(t, nullptr);
    if (__atomic_load_n(&t->exit_state, __ATOMIC_SEQ_CST) == EXIT_ZOMBIE) break;
    sim_settle();
  }
  EXPECT_EQ(t->mm, nullptr);
  EXPECT_EQ(t->files, nullptr);
  int status = -1;
  EXPECT_EQ(parent->wait(pid, &status), pid);
  EXPECT_EQ(exit_status(status), 7);
  EXPECT_EQ(find_task_by_vpid((pid_t)pid), nullptr);
  EXPECT_EQ(parent->wait(-1, &status, PPC_WNOHANG), -ECHILD);
}

TEST_F(Process, StopContinueKill) {
  long pid = parent->spawn("spin");
  ASSERT_GT(pid, 0);
  int status = -1;
  ASSERT_EQ(parent->kill(pid, PPC_SIGSTOP), 0);
  ASSERT_EQ(parent->wait(pid, &status, PPC_WUNTRACED), pid);
  EXPECT_TRUE(stopped(status)) << std::hex << status;
  EXPECT_EQ((status >> 8) & 0xff, PPC_SIGSTOP);
  struct task_struct *t = find_task_by_vpid((pid_t)pid);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(__atomic_load_n(&t->state, __ATOMIC_SEQ_CST), TASK_STOPPED);
  ASSERT_EQ(parent->kill(pid, PPC_SIGCONT), 0);
  ASSERT_EQ(parent->wait(pid, &status, PPC_WCONTINUED), pid);
  EXPECT_EQ(status, 0xffff);
  ASSERT_EQ(parent->kill(pid, PPC_SIGKILL), 0);
  ASSERT_EQ(parent->wait(pid, &status), pid);
  EXPECT_TRUE(signaled(status));
  EXPECT_EQ(term_sig(status), PPC_SIGKILL);
}

// The thread that starts a group stop stops with the others and stays
// stopped until SIGCONT, however late the other threads join: a process
// reported stopped runs none of its code.
TEST_F(Process, SelfStopHoldsTheStoppingThreadUntilContinued) {
  for (const char *threads : {"0", "3"}) {
    SCOPED_TRACE(threads);
    long pid = parent->spawn("stop_self", {threads});
    ASSERT_GT(pid, 0);
    int status = -1;
    ASSERT_EQ(parent->wait(pid, &status, PPC_WUNTRACED), pid);
    ASSERT_TRUE(stopped(status)) << std::hex << status;
    EXPECT_EQ((status >> 8) & 0xff, PPC_SIGSTOP);
    // "pid (comm) T ...": the main thread is stopped, not running on.
    const std::string pids = std::to_string(pid);
    std::string stat = parent->read_file("/proc/" + pids + "/task/" + pids + "/stat");
    size_t close = stat.rfind(") ");
    ASSERT_NE(close, std::string::npos) << stat;
    EXPECT_EQ(stat[close + 2], 'T') << stat;
    ASSERT_EQ(parent->kill(pid, PPC_SIGCONT), 0);
    ASSERT_EQ(parent->wait(pid, &status), pid);
    EXPECT_TRUE(exited(status) && exit_status(status) == 0) << std::hex << status;
  }
}

// A thread that ends while a group stop waits for it, the last one the stop
// needed: the group is stopped by its exit and the parent hears of it.
TEST_F(Process, ThreadEndingDuringAGroupStopCompletesIt) {
  g_ending_tid = 0;
  long pid = parent->spawn("thread_ends");
  ASSERT_GT(pid, 0);
  while (!g_ending_tid.load()) sim_settle();
  struct task_struct *leader = find_task_by_vpid((pid_t)pid), *ending = find_task_by_vpid((pid_t)g_ending_tid);
  ASSERT_TRUE(leader && ending);
  // The thread goes to end, and waits in its exit for the slots' lock.
  {
    AsTask as(parent->task());
    mutex_lock(&syspage_mutex);
  }
  ASSERT_EQ(parent->call(ulib::tkill, (unsigned long)g_ending_tid.load(), PPC_SIGUSR2), 0);
  do sim_wait_asleep(ending);
  while (__atomic_load_n(&ending->state, __ATOMIC_SEQ_CST) != TASK_UNINTERRUPTIBLE);
  // The stop starts while the thread is not yet marked exiting: it counts.
  ASSERT_EQ(parent->kill(pid, PPC_SIGSTOP), 0);
  do sim_wait_asleep(leader);
  while (__atomic_load_n(&leader->state, __ATOMIC_SEQ_CST) != TASK_STOPPED);
  int status = -1;
  EXPECT_EQ(parent->wait(pid, &status, PPC_WUNTRACED | PPC_WNOHANG), 0);
  {
    AsTask as(parent->task());
    mutex_unlock(&syspage_mutex);
  }
  sim_settle();
  ASSERT_EQ(parent->wait(pid, &status, PPC_WUNTRACED | PPC_WNOHANG), pid);
  EXPECT_TRUE(stopped(status) && ((status >> 8) & 0xff) == PPC_SIGSTOP) << std::hex << status;
  ASSERT_EQ(parent->kill(pid, PPC_SIGKILL), 0);
  ASSERT_EQ(parent->wait(pid, &status), pid);
  EXPECT_TRUE(signaled(status) && term_sig(status) == PPC_SIGKILL) << std::hex << status;
}

TEST_F(Process, SigkillEndsEveryThreadOfTheGroup) {
  unsigned base = sim_processes_alive();
  long pid = parent->spawn("spin", {"3"});
  ASSERT_GT(pid, 0);
  // The three threads exist before the kill.
  while (sim_processes_alive() < base + 4) std::this_thread::yield();
  ASSERT_EQ(parent->kill(pid, PPC_SIGKILL), 0);
  int status = -1;
  ASSERT_EQ(parent->wait(pid, &status), pid);
  EXPECT_EQ(term_sig(status), PPC_SIGKILL);
  sim_settle();
  EXPECT_EQ(sim_processes_alive(), base);
}

TEST_F(Process, SignalToAnEndedOrUnknownProcess) {
  EXPECT_EQ(parent->kill(99999, PPC_SIGTERM), -ESRCH);
  EXPECT_EQ(parent->kill(1, PPC_NSIG + 1), -EINVAL);
}

}  // namespace

namespace {

TEST_F(Process, ProcPidDirectoryShowsTheProcess) {
  long pid = parent->spawn("spin", {"0"});
  ASSERT_GT(pid, 0);
  std::string dir = "/proc/" + std::to_string(pid);
  std::string stat = parent->read_file(dir + "/stat");
  EXPECT_EQ(stat.rfind(std::to_string(pid) + " (spin) ", 0), 0u) << stat;
  std::string status = parent->read_file(dir + "/status");
  EXPECT_NE(status.find("Name:\tspin\n"), std::string::npos) << status;
  EXPECT_NE(status.find("PPid:\t" + std::to_string(parent->task()->tgid) + "\n"), std::string::npos) << status;
  EXPECT_EQ(parent->read_file(dir + "/cmdline"), std::string("spin\0" "0\0", 7));
  EXPECT_NE(parent->read_file("/proc/self/status").find("Name:\tshell\n"), std::string::npos);
  int fd = (int)parent->open(dir + "/stat", PPC_O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(parent->kill(pid, PPC_SIGKILL), 0);
  int st = -1;
  ASSERT_EQ(parent->wait(pid, &st), pid);
  // Gone: a new lookup fails, an open file reads -ESRCH.
  std::string out;
  EXPECT_EQ(parent->try_read_file(dir + "/stat", &out), -ENOENT);
  EXPECT_EQ(parent->read(fd, &out), -ESRCH);
  parent->close(fd);
  EXPECT_EQ(parent->try_read_file("/proc/0/stat", &out), -ENOENT);
  EXPECT_EQ(parent->try_read_file("/proc/1x/stat", &out), -ENOENT);
}

TEST_F(Process, PtraceAttachPeekDetach) {
  // The stack where exec puts it without randomisation.
  ASSERT_EQ(parent->write_file("/proc/sys/kernel/randomize_va_space", "0"), 1);
  long pid = parent->spawn("spin");
  ASSERT_GT(pid, 0);
  uint32_t buf = parent->alloc(4096);
  auto ptrace = [&](long req, uint32_t addr, uint32_t data) {
    return parent->call(ulib::ptrace, req, pid, addr, data);
  };
  // Not traced yet: no peeking.
  EXPECT_EQ(ptrace(PPC_PTRACE_PEEKUSR, 4 * 32, buf), -ESRCH);
  ASSERT_EQ(ptrace(PPC_PTRACE_ATTACH, 0, 0), 0);
  EXPECT_EQ(ptrace(PPC_PTRACE_ATTACH, 0, 0), -EPERM);
  int status = -1;
  ASSERT_EQ(parent->wait(pid, &status, PPC_WUNTRACED), pid);
  EXPECT_TRUE(stopped(status));
  ASSERT_EQ(ptrace(PPC_PTRACE_GETREGS, 0, buf), 0);
  uint32_t sp = parent->peek32(buf + 4 * 1), nip = parent->peek32(buf + 4 * 32);
  EXPECT_GT(sp, 0xbff00000u);
  EXPECT_LT(sp, 0xbfffe000u);
  ASSERT_EQ(ptrace(PPC_PTRACE_PEEKUSR, 4 * 32, buf + 256), 0);
  EXPECT_EQ(parent->peek32(buf + 256), nip);
  EXPECT_EQ(ptrace(PPC_PTRACE_PEEKUSR, 4 * 44, buf + 256), -EIO);
  // The program's name at the top of its stack, read through the tracer's peek.
  struct task_struct *t = find_task_by_vpid((pid_t)pid);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(ptrace(PPC_PTRACE_PEEKDATA, 0xbfffe000u - 4 - 5, buf + 260), 0);
  EXPECT_EQ(parent->peek_bytes(buf + 260, 4), (std::vector<uint8_t>{'s', 'p', 'i', 'n'}));
  EXPECT_EQ(ptrace(PPC_PTRACE_PEEKDATA, 0x100, buf + 260), -EIO);
  ASSERT_EQ(ptrace(PPC_PTRACE_DETACH, 0, 0), 0);
  EXPECT_EQ(ptrace(PPC_PTRACE_PEEKUSR, 4 * 32, buf), -ESRCH);
  ASSERT_EQ(parent->kill(pid, PPC_SIGKILL), 0);
  ASSERT_EQ(parent->wait(pid, &status), pid);
  EXPECT_EQ(term_sig(status), PPC_SIGKILL);
  parent->munmap(buf, 4096);
}

TEST_F(Process, PtraceAndKillOfAnotherUsersProcessAreRefused) {
  long pid = parent->spawn("spin");
  ASSERT_GT(pid, 0);
  {
    UserProcess other("other", 1000, 1000, 0);
    EXPECT_EQ(other.call(ulib::ptrace, PPC_PTRACE_ATTACH, pid, 0, 0), -EPERM);
    EXPECT_EQ(other.kill(pid, PPC_SIGKILL), -EPERM);
  }
  ASSERT_EQ(parent->kill(pid, PPC_SIGKILL), 0);
  int status;
  ASSERT_EQ(parent->wait(pid, &status), pid);
}

}  // namespace
