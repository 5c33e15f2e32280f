// Time as the board keeps it: the per-CPU tick's user and system time, the
// wall clock, timeouts in virtual time, the settle and the stuck-board report.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <thread>

#include "linux/jiffies.h"
#include "linux/sched.h"
#include "linux/time.h"
#include "support/user.h"

using namespace rptest;

namespace {

constexpr unsigned TMOD_BUSY_SPIN = 0x7401;
constexpr u64 kMs = 1000000;

class Time : public ::testing::Test {
 protected:
  void SetUp() override {
    boot();
    root = std::make_unique<UserProcess>("init");
    ASSERT_EQ(root->insmod("tmod_busy"), 0);
    sim_settle();  // the boot's kernel threads are asleep: a test's threads are the only ones that run
  }
  std::unique_ptr<UserProcess> root;
};

// A process polling /dev/tmod_busy for nothing on a thread of its own, asleep
// in the kernel once made.
struct Poller {
  UserProcess p{"waiter"};
  std::atomic<long> result{1};
  std::thread t;
  explicit Poller(long timeout_ms) {
    long fd = p.open("/dev/tmod_busy");
    EXPECT_GE(fd, 0);
    t = std::thread([this, fd, timeout_ms] {
      std::vector<pollfd_k> fds = {{(int)fd, 0, 0}};
      result = p.poll(fds, timeout_ms);
    });
    sim_wait_asleep(p.task());
  }
};

// A process spinning in user mode on CPU 0 and one making system calls that
// keep CPU 1 busy in the kernel: every tick charges each as it found it.
TEST_F(Time, TickChargesUserAndSystemTime) {
  UserProcess busy("busy"), caller("caller");
  sim_task_set_cpu(busy.task(), 0);
  sim_task_set_cpu(caller.task(), 1);
  long fd = caller.open("/dev/tmod_busy");
  ASSERT_GE(fd, 0);
  sim_settle();  // the kernel threads are asleep and leave the CPUs' slots free
  std::atomic<bool> running{false}, stop{false};
  std::thread user([&] {
    AsTask as(busy.task());
    running = true;
    while (!stop) sched_yield();  // user code: no system calls
  });
  while (!running) sched_yield();  // (a settle would wait for it forever: it never waits)
  u64 u0, s0, cu0, cs0;
  sim_task_times(busy.task(), &u0, &s0);
  sim_task_times(caller.task(), &cu0, &cs0);
  for (int i = 0; i < 10; i++) ASSERT_EQ(caller.ioctl((int)fd, TMOD_BUSY_SPIN, 40), 0);  // 10 ticks each
  stop = true;
  user.join();
  u64 u, s, cu, cs;
  sim_task_times(busy.task(), &u, &s);
  sim_task_times(caller.task(), &cu, &cs);
  EXPECT_EQ(u - u0, 100u);
  EXPECT_EQ(s - s0, 0u);
  EXPECT_EQ(cs - cs0, 100u);
  EXPECT_EQ(cu - cu0, 0u);
}

// Nobody moves the clock: the board idles until the poll's timer, and the
// clock jumps to it.
TEST_F(Time, PollTimeoutExpiresInVirtualTime) {
  long fd = root->open("/dev/tmod_busy");
  ASSERT_GE(fd, 0);
  std::vector<pollfd_k> fds = {{(int)fd, 0, 0}};  // nothing to wait for but the timeout
  u64 t0 = sim_clock_ns();
  unsigned long j0 = jiffies;
  EXPECT_EQ(root->poll(fds, 1000), 0);
  u64 waited = sim_clock_ns() - t0;
  EXPECT_GE(waited, 1000 * kMs);
  EXPECT_LE(waited, 1008 * kMs);
  EXPECT_GE(jiffies - j0, 250ul);
}

TEST_F(Time, JiffiesStartAsLinuxAndTheWallClockIsSettable) {
  EXPECT_LT(jiffies - INITIAL_JIFFIES, 50ul);  // boot takes no virtual time to speak of
  sim_wall_clock_set(1700000000ull * 1000000000ull + 250 * kMs);
  struct timespec ts;
  getnstimeofday(&ts);
  EXPECT_EQ(ts.tv_sec, 1700000000);
  EXPECT_EQ(ts.tv_nsec, 250000000);
  sim_clock_discrete(0);
  sim_clock_advance_ns(1500 * kMs);
  struct timeval tv;
  do_gettimeofday(&tv);
  EXPECT_EQ(tv.tv_sec, 1700000001);
  EXPECT_EQ(tv.tv_usec, 750000);
  // xtime follows the tick.
  struct timespec kt = current_kernel_time();
  EXPECT_EQ(kt.tv_sec, 1700000001);
  EXPECT_LE(kt.tv_nsec, 750000000);
  EXPECT_GT(kt.tv_nsec, 750000000 - 4000000);
  struct timespec bad = {5, 1000000000};
  EXPECT_EQ(do_settimeofday(&bad), -EINVAL);
  getnstimeofday(&ts);
  EXPECT_EQ(ts.tv_sec, 1700000001);
}

// A board whose threads all wait with no timer due says so, naming each wait;
// in stepping mode the poll just waits for the clock.
TEST_F(Time, BoardWaitingWithNoTimerIsReportedStuck) {
  Poller w(-1);
  struct task_struct *me = sim_set_current(NULL);  // the test steps outside the board
  sim_settle();
  EXPECT_TRUE(klog_has("sim: board stuck: every thread waits and no timer is due"));
  EXPECT_TRUE(klog_has("sim:   waiter/" + std::to_string(w.p.task()->pid) + " S in ")) << klog();
  sim_signal(w.p.task(), 9);
  w.t.join();
  sim_set_current(me);
  EXPECT_EQ(w.result.load(), -EINTR);
}

// The last thread to stop may stop by ending: its exit moves the clock to the
// waiting poll's timeout, as its last sleep would have.
TEST_F(Time, LastThreadToEndMovesTheClock) {
  Poller w(1000);
  UserProcess helper("helper");
  std::atomic<bool> joined{false}, go{false};
  std::thread h([&] {
    sim_set_current(helper.task());  // and ends with it: the thread exits on the board
    joined = true;
    while (!go) sched_yield();
  });
  while (!joined) sched_yield();
  u64 t0 = sim_clock_ns();
  struct task_struct *me = sim_set_current(NULL);  // h still runs: the clock stays
  EXPECT_EQ(sim_clock_ns(), t0);
  go = true;
  h.join();
  u64 waited = sim_clock_ns() - t0;
  EXPECT_GE(waited, 1000 * kMs);
  EXPECT_LE(waited, 1008 * kMs);
  if (waited < 1000 * kMs) sim_clock_advance_ns(1000 * kMs);  // let the poll end all the same
  w.t.join();
  sim_set_current(me);
  EXPECT_EQ(w.result.load(), 0);
}

TEST_F(Time, SteppingModeLeavesTheClockToTheTest) {
  sim_clock_discrete(0);
  Poller w(100);
  struct task_struct *me = sim_set_current(NULL);
  sim_settle();  // the poll sleeps, and the clock stays where it is
  EXPECT_EQ(w.result.load(), 1);
  sim_clock_advance_ns(120 * kMs);
  w.t.join();
  sim_set_current(me);
  EXPECT_EQ(w.result.load(), 0);
}

}  // namespace
