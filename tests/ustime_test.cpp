// Per-process CPU-time export as the board's programs use it: prctl 17 gives
// a thread a slot of the syspage that the tick keeps current on either CPU
// and exit frees; /proc/<pid>/times shows and sets the tick counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process_fixture.h"
#include "user/process.h"
#include "user/ulib.h"

#include "linux/mutex.h"
#include "linux/sched.h"
#include "platform/syspage.h"

using namespace boardtest;

namespace {

constexpr uint32_t SP = 0xbfffe000u;
uint32_t slot_addr(int i) { return SP + 0x18 + 12 * (uint32_t)i; }

#define CHECK_OR(cond, step)    \
  do {                          \
    if (!(cond)) return (step); \
  } while (0)

long export_ustime() { return ulib::prctl(PPC_PR_EXPORT_TASK_USTIME); }

// Claims a slot, checks it names the thread, then stops so that the test can
// move the clock; argv[1] is the slot it must get.
int prog_exporter(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  long slot = export_ustime();
  CHECK_OR(slot == std::stol(argv[1]), 1);
  CHECK_OR(export_ustime() == slot, 2);  // a second call: the same slot
  CHECK_OR(ulib::load32(slot_addr((int)slot)) == (uint32_t)ulib::gettid(), 3);
  // A child does not export until it asks.
  long pid = ulib::fork([] {
    for (int i = 1; i < 128; i++)
      if (ulib::load32(slot_addr(i)) == (uint32_t)ulib::getpid()) return 1;
    return 0;
  });
  int status = -1;
  CHECK_OR(ulib::wait4(pid, &status) == pid && status == 0, 4);
  ulib::kill(ulib::getpid(), PPC_SIGSTOP);
  // User time while the test moves the clock.
  for (;;) ulib::user_point();
}

// A /proc file's text, or "" when it cannot be read, through a page of the
// caller's (mapped beforehand: the loops below map nothing while the other
// thread reads its stat, which shows the mappings' size).
std::string read_text(uint32_t page, const std::string &path) {
  ulib::store(page, path.c_str(), path.size() + 1);
  long fd = ulib::open(page, PPC_O_RDONLY, 0);
  if (fd < 0) return "";
  long n = ulib::read(fd, page + 512, 512);
  ulib::close(fd);
  std::string text(n > 0 ? n : 0, '\0');
  if (n > 0) ulib::load(page + 512, text.data(), n);
  return text;
}

// The CPU time (user and system) of a thread as its stat shows it, in clock
// ticks; -1 once it has gone.
long thread_cputime(uint32_t page, long tid) {
  std::string st = read_text(page, "/proc/self/task/" + std::to_string(tid) + "/stat");
  size_t p = st.rfind(')');
  if (p == std::string::npos) return -1;
  std::vector<std::string> f;
  for (size_t i = p + 2, j; i < st.size(); i = j + 1) {
    j = st.find(' ', i);
    if (j == std::string::npos) j = st.size();
    f.push_back(st.substr(i, j - i));
  }
  return f.size() > 12 ? std::stol(f[11]) + std::stol(f[12]) : -1;  // the 14th and 15th fields
}

// A thread's state letter as its stat shows it ('R', 'S', ...); 0 once it has gone.
char thread_state(uint32_t page, long tid) {
  std::string st = read_text(page, "/proc/self/task/" + std::to_string(tid) + "/stat");
  size_t p = st.rfind(')');
  return p != std::string::npos && p + 2 < st.size() ? st[p + 2] : 0;
}

// The leader exports; a second thread runs until it has been charged time
// and ends; the leader then runs a few ticks more (so that its slot has
// been refreshed since) and stops. The test moves the clock meanwhile; the
// syspage is not read while it does (the tick writes it without a lock).
void on_usr1(int, uint32_t, uint32_t) {}

int prog_group(const std::vector<std::string> &, const std::vector<std::string> &) {
  ulib::kill(ulib::getpid(), PPC_SIGSTOP);  // until the test has placed it
  CHECK_OR(export_ustime() == 1, 1);
  CHECK_OR(ulib::sigaction(PPC_SIGUSR1, on_usr1) == 0, 2);
  const uint32_t mine = (uint32_t)ulib::mmap(0, 4096, PPC_PROT_READ | PPC_PROT_WRITE, PPC_MAP_PRIVATE | PPC_MAP_ANONYMOUS);
  const uint32_t its = (uint32_t)ulib::mmap(0, 4096, PPC_PROT_READ | PPC_PROT_WRITE, PPC_MAP_PRIVATE | PPC_MAP_ANONYMOUS);
  const long leader = ulib::gettid();
  // The leader sleeps while the thread runs (they share a CPU); the thread
  // wakes it as it ends.
  ulib::sigprocmask(0 /* SIG_BLOCK */, 1ull << (PPC_SIGUSR1 - 1));
  long tid = ulib::spawn_thread([its, leader] {
    long me = ulib::gettid();
    while (thread_cputime(its, me) < 1) ulib::user_point();
    ulib::tkill(leader, PPC_SIGUSR1);
    return 0;
  });
  CHECK_OR(tid > 0, 3);
  ulib::sigsuspend(0);
  while (thread_cputime(mine, tid) >= 0) ulib::user_point();
  // Its own ticks, user and system, from /proc/self/times.
  auto ticks = [mine] {
    std::string t = read_text(mine, "/proc/self/times");
    size_t sp = t.find(' ');
    return std::stol(t.substr(0, sp)) + std::stol(t.substr(sp + 1));
  };
  const long t0 = ticks();
  while (ticks() < t0 + 3) ulib::user_point();
  ulib::kill(ulib::getpid(), PPC_SIGSTOP);
  return 0;
}

// Milliseconds of board time since boot, from the syspage: the high word,
// the low word, then the high word again until the two agree.
uint64_t board_ms() {
  for (;;) {
    uint32_t hi = ulib::load32(SP + 8), lo = ulib::load32(SP + 12);
    if (ulib::load32(SP + 8) == hi) return (uint64_t)hi << 32 | lo;
  }
}

// The leader exports and sleeps while a new thread spins for 200 ms of board
// time from its first instruction (loads only: no system call, no sleep) and
// ends. The leader stops; continued, it runs until it has been charged a tick
// more (its slot refreshed after the thread's end) and stops again.
int prog_spinner(const std::vector<std::string> &, const std::vector<std::string> &) {
  ulib::kill(ulib::getpid(), PPC_SIGSTOP);  // until the test has placed it
  CHECK_OR(export_ustime() == 1, 1);
  CHECK_OR(ulib::sigaction(PPC_SIGUSR1, on_usr1) == 0, 2);
  CHECK_OR(ulib::sigprocmask(0 /* SIG_BLOCK */, 1ull << (PPC_SIGUSR1 - 1)) == 0, 3);
  const uint32_t page = (uint32_t)ulib::mmap(0, 4096, PPC_PROT_READ | PPC_PROT_WRITE, PPC_MAP_PRIVATE | PPC_MAP_ANONYMOUS);
  const uint32_t its = (uint32_t)ulib::mmap(0, 4096, PPC_PROT_READ | PPC_PROT_WRITE, PPC_MAP_PRIVATE | PPC_MAP_ANONYMOUS);
  const long leader = ulib::gettid();
  long tid = ulib::spawn_thread([leader, its] {
    // The leader holds the CPU until it sleeps in sigsuspend (however long
    // the host takes to get it there); the spin is timed from then on, when
    // this thread is the only one of the process on the CPU. The calls of
    // the wait never sleep, so the thread is charged for them too.
    while (thread_state(its, leader) != 'S') ulib::user_point();
    const uint64_t t0 = board_ms();
    while (board_ms() - t0 < 200) {
    }
    ulib::tkill(leader, PPC_SIGUSR1);
    return 0;
  });
  CHECK_OR(tid > 0, 4);
  ulib::sigsuspend(0);
  while (thread_cputime(page, tid) >= 0) ulib::user_point();
  ulib::kill(ulib::getpid(), PPC_SIGSTOP);
  auto ticks = [page] {
    std::string t = read_text(page, "/proc/self/times");
    size_t sp = t.find(' ');
    return std::stol(t.substr(0, sp)) + std::stol(t.substr(sp + 1));
  };
  const long t0 = ticks();
  while (ticks() < t0 + 1) ulib::user_point();
  ulib::kill(ulib::getpid(), PPC_SIGSTOP);
  return 0;
}

// Holds a slot until killed.
int prog_holder(const std::vector<std::string> &, const std::vector<std::string> &) {
  long slot = export_ustime();
  if (slot < 1) return 1;
  ulib::kill(ulib::getpid(), PPC_SIGSTOP);
  for (;;) ulib::pause();
}

// Claims a slot and ends; its parent then checks the slot is zero.
int prog_claim_and_exit(const std::vector<std::string> &, const std::vector<std::string> &) {
  return export_ustime() >= 1 ? 0 : 1;
}

int prog_nothing(const std::vector<std::string> &, const std::vector<std::string> &) { return 0; }

// Claims a slot while the test holds the slots' lock; SIGUSR1 interrupts the
// wait: the call fails with EINTR and no slot is taken.
int prog_claimer(const std::vector<std::string> &, const std::vector<std::string> &) {
  CHECK_OR(ulib::sigaction(PPC_SIGUSR1, on_usr1) == 0, 1);
  CHECK_OR(export_ustime() == -EINTR, 2);
  return 0;
}

void register_programs() {
  ASSERT_EQ(ulib::register_program("ut_exporter", prog_exporter), 0);
  ASSERT_EQ(ulib::register_program("ut_holder", prog_holder), 0);
  ASSERT_EQ(ulib::register_program("ut_claim_exit", prog_claim_and_exit), 0);
  ASSERT_EQ(ulib::register_program("ut_nothing", prog_nothing), 0);
  ASSERT_EQ(ulib::register_program("ut_claimer", prog_claimer), 0);
  ASSERT_EQ(ulib::register_program("ut_group", prog_group), 0);
  ASSERT_EQ(ulib::register_program("ut_spinner", prog_spinner), 0);
}

class Ustime : public ProcessFixture {
 protected:
  void SetUp() override {
    boot();
    register_programs();
    start("ut_nothing");
  }
  long start_stopped(const std::string &prog, const std::vector<std::string> &argv = {}) {
    long pid = parent->spawn(prog, argv);
    EXPECT_GT(pid, 0);
    int status = -1;
    EXPECT_EQ(parent->wait(pid, &status, PPC_WUNTRACED), pid);
    EXPECT_TRUE(stopped(status)) << std::hex << status;
    return pid;
  }
  void end(long pid) {
    int status;
    ASSERT_EQ(parent->kill(pid, PPC_SIGKILL), 0);
    ASSERT_EQ(parent->wait(pid, &status), pid);
  }
  // The syspage slot as a reader program would see it: through the owner's page, read by peek.
  struct Slot {
    uint32_t pid, utime_ms, stime_ms;
  };
  Slot slot_of(long pid, int i) {
    struct task_struct *t = find_task_by_vpid((pid_t)pid);
    EXPECT_NE(t, nullptr);
    AsTask as(t);
    Slot s;
    s.pid = ulib::load32(slot_addr(i));
    s.utime_ms = ulib::load32(slot_addr(i) + 4);
    s.stime_ms = ulib::load32(slot_addr(i) + 8);
    return s;
  }
};

// Both CPUs: the slot carries the ticks charged to the owner, 4 ms each.
TEST_F(Ustime, SlotsFollowTheTicksOnBothCpus) {
  sim_clock_discrete(0);
  long a = start_stopped("ut_exporter", {"1"});
  long b = start_stopped("ut_exporter", {"2"});
  struct task_struct *ta = find_task_by_vpid((pid_t)a), *tb = find_task_by_vpid((pid_t)b);
  sim_task_set_cpu(ta, 0);
  sim_task_set_cpu(tb, 1);
  ASSERT_EQ(parent->kill(a, PPC_SIGCONT), 0);
  ASSERT_EQ(parent->kill(b, PPC_SIGCONT), 0);
  // Ticks until each has been charged a few while it ran.
  while (__atomic_load_n(&ta->utime, __ATOMIC_RELAXED) < 5 || __atomic_load_n(&tb->utime, __ATOMIC_RELAXED) < 5)
    sim_clock_advance_jiffies(1);
  ASSERT_EQ(parent->kill(a, PPC_SIGSTOP), 0);
  ASSERT_EQ(parent->kill(b, PPC_SIGSTOP), 0);
  int status;
  ASSERT_EQ(parent->wait(a, &status, PPC_WUNTRACED), a);
  ASSERT_EQ(parent->wait(b, &status, PPC_WUNTRACED), b);
  sim_settle();
  for (auto [pid, t, i] : {std::tuple{a, ta, 1}, std::tuple{b, tb, 2}}) {
    Slot s = slot_of(pid, i);
    EXPECT_EQ(s.pid, (uint32_t)pid);
    EXPECT_EQ(s.utime_ms, (uint32_t)(t->utime * 4)) << "slot " << i;
    EXPECT_EQ(s.stime_ms, (uint32_t)(t->stime * 4)) << "slot " << i;
    EXPECT_GT(t->utime, 0u) << "slot " << i;
  }
  EXPECT_TRUE(klog_has("duplicate task ustime index 1"));
  end(a);
  end(b);
  sim_clock_discrete(1);
}

// The slot adds the ticks of the process's threads that have ended.
TEST_F(Ustime, SlotCountsTheEndedThreads) {
  sim_clock_discrete(0);
  long pid = parent->spawn("ut_group");
  ASSERT_GT(pid, 0);
  struct task_struct *t = find_task_by_vpid((pid_t)pid);
  ASSERT_NE(t, nullptr);
  int status = -1;
  // On the CPU the test's own process does not hold (its threads follow it).
  ASSERT_EQ(parent->wait(pid, &status, PPC_WUNTRACED), pid);
  sim_task_set_cpu(t, 1 - parent->task()->cpu);
  ASSERT_EQ(parent->kill(pid, PPC_SIGCONT), 0);
  // Tick by tick until it stops itself.
  while (parent->wait(pid, &status, PPC_WUNTRACED | PPC_WNOHANG) == 0) sim_clock_advance_jiffies(1);
  ASSERT_TRUE(stopped(status)) << std::hex << status;
  sim_settle();
  EXPECT_GT(t->signal->utime + t->signal->stime, 0u);  // the ended thread ran
  Slot s = slot_of(pid, 1);
  EXPECT_EQ(s.utime_ms, (uint32_t)((t->utime + t->signal->utime) * 4));
  EXPECT_EQ(s.stime_ms, (uint32_t)((t->stime + t->signal->stime) * 4));
  end(pid);
  sim_clock_discrete(1);
}

// 127 slots: the 128th claim fails with EPERM; a freed slot is the next one given.
// A thread is charged from its first instruction, not from its first sleep:
// one that spins 200 ms from its start and ends leaves at least 160 ms in its
// process's slot.
TEST_F(Ustime, NewThreadIsChargedFromItsStart) {
  sim_clock_discrete(0);
  long pid = start_stopped("ut_spinner");
  struct task_struct *t = find_task_by_vpid((pid_t)pid);
  ASSERT_NE(t, nullptr);
  sim_task_set_cpu(t, 1 - parent->task()->cpu);
  int status = -1;
  for (int round = 0; round < 2; round++) {
    ASSERT_EQ(parent->kill(pid, PPC_SIGCONT), 0);
    while (parent->wait(pid, &status, PPC_WUNTRACED | PPC_WNOHANG) == 0) sim_clock_advance_jiffies(1);
    ASSERT_TRUE(stopped(status)) << std::hex << status << " round " << round;
  }
  sim_settle();
  Slot s = slot_of(pid, 1);
  const uint32_t own_ms = (uint32_t)((t->utime + t->stime) * 4);
  EXPECT_GE(s.utime_ms + s.stime_ms - own_ms, 160u) << "slot " << s.utime_ms << "+" << s.stime_ms << " ms, own "
                                                   << own_ms << " ms";
  end(pid);
  sim_clock_discrete(1);
}

TEST_F(Ustime, TheHundredAndTwentyEighthClaimIsRefused) {
  std::vector<long> holders;
  for (int i = 0; i < 127; i++) holders.push_back(start_stopped("ut_holder"));
  EXPECT_EQ(parent->call([] { return ulib::prctl(PPC_PR_EXPORT_TASK_USTIME); }), -EPERM);
  EXPECT_TRUE(klog_has("export task ustime failed"));
  // The 40th holder ends: its slot is zero and the next claim gets it.
  end(holders[39]);
  Slot freed = slot_of(holders[0], 40);
  EXPECT_EQ(freed.pid, 0u);
  EXPECT_EQ(freed.utime_ms, 0u);
  EXPECT_EQ(freed.stime_ms, 0u);
  EXPECT_EQ(parent->call([] { return ulib::prctl(PPC_PR_EXPORT_TASK_USTIME); }), 40);
  holders.erase(holders.begin() + 39);
  for (long pid : holders) end(pid);
}

TEST_F(Ustime, ExitLeavesTheSlotZero) {
  ASSERT_EQ(parent->run("ut_claim_exit"), 0);
  long pid = start_stopped("ut_holder");
  Slot s = slot_of(pid, 1);
  EXPECT_EQ(s.pid, (uint32_t)pid);  // slot 1 was freed, and given again
  end(pid);
}

// An interrupted wait for the slot lock is reported, not taken for success.
TEST_F(Ustime, InterruptedClaimReportsTheInterruption) {
  {
    AsTask as(parent->task());
    mutex_lock(&syspage_mutex);
  }
  long pid = parent->spawn("ut_claimer");
  ASSERT_GT(pid, 0);
  struct task_struct *t = find_task_by_vpid((pid_t)pid);
  ASSERT_NE(t, nullptr);
  // Its one sleep is the wait for the lock.
  sim_wait_asleep(t);
  ASSERT_EQ(parent->kill(pid, PPC_SIGUSR1), 0);
  int status = -1;
  ASSERT_EQ(parent->wait(pid, &status), pid);
  {
    AsTask as(parent->task());
    mutex_unlock(&syspage_mutex);
  }
  EXPECT_TRUE(exited(status) && exit_status(status) == 0) << std::hex << status;
  EXPECT_TRUE(klog_has("couldn't lock syspage mutex start_export_task_ustime, ret -4"));
}

// ---- /proc/<pid>/times ----

TEST_F(Ustime, TimesFileReadsAndSetsTheTickCounts) {
  long pid = start_stopped("ut_holder");
  const std::string path = "/proc/" + std::to_string(pid) + "/times";
  EXPECT_EQ(parent->write_file(path, "100 200"), 7);
  EXPECT_EQ(parent->read_file(path), "100 200");
  EXPECT_EQ(parent->write_file(path, "0x10"), 4);  // only the user ticks
  EXPECT_EQ(parent->read_file(path), "16 200");
  struct Case {
    const char *text;
    long result;
  };
  const Case refused[] = {
      {"no number", -EIO},
      {"1234567890123", -EINVAL},  // longer than the record: refused, not cut
  };
  for (const Case &c : refused) EXPECT_EQ(parent->write_file(path, c.text), c.result) << c.text;
  EXPECT_EQ(parent->read_file(path), "16 200");
  // A reader that reads to the end gets there, in pieces as at once.
  long fd = parent->open(path, PPC_O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string all, chunk;
  for (int i = 0; i < 10 && parent->read((int)fd, &chunk, 3) > 0; i++) all += chunk;
  EXPECT_EQ(all, "16 200");
  EXPECT_EQ(parent->read((int)fd, &chunk, 3), 0);
  parent->close((int)fd);
  // Not root: no write. Not in the threads' directories.
  UserProcess user("user", 0, 0, 0);
  EXPECT_EQ(user.write_file(path, "1 1"), -EPERM);
  std::string out;
  EXPECT_EQ(parent->try_read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/times", &out),
            -ENOENT);
  end(pid);
  EXPECT_EQ(parent->try_read_file(path, &out), -ENOENT);
}

}  // namespace
