// Time as the board keeps it: the per-CPU tick's user and system time, the
// wall clock, timeouts in virtual time, the settle and the stuck-board report.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "hw/machine.h"
#include "linux/jiffies.h"
#include "linux/sched.h"
#include "linux/time.h"
#include "linux/timer.h"
#include "modules/tmod.h"
#include "user/process.h"

using namespace boardtest;

namespace {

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
      std::vector<ppc_pollfd> fds = {{(int)fd, 0, 0}};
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

// Three processes in user mode on CPU 0, each on a thread of its own: the
// first to run holds the CPU's slot and the tick charges it alone; as each
// stops, the slot goes to the next in the order they came, and a process that
// runs again once the slot is free takes it back.
TEST_F(Time, TheCpuSlotGoesToTheWaitingTasksInTurn) {
  sim_clock_discrete(0);
  UserProcess a("a"), b("b"), c("c");
  UserProcess *procs[] = {&a, &b, &c};
  for (UserProcess *p : procs) sim_task_set_cpu(p->task(), 0);
  sim_settle();
  std::atomic<int> running{0}, leave{0};
  std::vector<std::thread> threads;
  auto start = [&](int i) {
    threads.emplace_back([&, i] {
      AsTask as(procs[i]->task());
      running.fetch_add(1);
      while (leave.load() <= i) sched_yield();  // user code: no system calls
    });
    while (running.load() <= i) sched_yield();
  };
  auto utime = [&](int i) { return __atomic_load_n(&procs[i]->task()->utime, __ATOMIC_RELAXED); };
  // Ticks until process i has been charged three more; the others get none.
  auto charged_alone = [&](int i) {
    u64 before[3] = {utime(0), utime(1), utime(2)};
    for (int n = 0; n < 200 && utime(i) < before[i] + 3; n++) sim_clock_advance_jiffies(1);
    for (int k = 0; k < 3; k++)
      if (k == i) EXPECT_GE(utime(k), before[k] + 3) << "process " << k;
      else EXPECT_EQ(utime(k), before[k]) << "process " << k << " while " << i << " holds the slot";
  };
  for (int i = 0; i < 3; i++) start(i);
  for (int i = 0; i < 3; i++) {
    charged_alone(i);
    leave.store(i + 1);
    threads[i].join();
  }
  // The slot is free: nobody is charged, and the first takes it back.
  u64 before[3] = {utime(0), utime(1), utime(2)};
  sim_clock_advance_jiffies(5);
  for (int k = 0; k < 3; k++) EXPECT_EQ(utime(k), before[k]);
  running.store(0);
  leave.store(0);
  threads.clear();
  start(0);
  charged_alone(0);
  leave.store(1);
  threads[0].join();
  sim_clock_discrete(1);
}

// The timers that ran, and at which jiffy.
std::mutex runs_lock;
std::vector<std::pair<unsigned long, unsigned long>> runs;
void record_run(unsigned long id) {
  std::lock_guard<std::mutex> g(runs_lock);
  runs.emplace_back(id, jiffies);
}
std::vector<std::pair<unsigned long, unsigned long>> take_runs() {
  std::lock_guard<std::mutex> g(runs_lock);
  return std::exchange(runs, {});
}

// Each timer runs at the jiffy it is due, those due at one jiffy in the order
// they were queued: one queued far ahead (moved down the wheel as the clock
// nears it) before those queued for the same jiffy once it was near. A timer
// moved or deleted runs where it was moved to, or not at all.
TEST_F(Time, TimersRunAtTheirJiffyInTheOrderQueued) {
  sim_clock_discrete(0);
  unsigned long round = (jiffies | 255) + 1;  // where the wheel's first level next comes round
  unsigned long due = round + 256 + 10;
  struct timer_list far, near1, near2, before, moved, deleted, distant;
  setup_timer(&far, record_run, 1);
  setup_timer(&near1, record_run, 2);
  setup_timer(&near2, record_run, 3);
  setup_timer(&before, record_run, 4);
  setup_timer(&moved, record_run, 5);
  setup_timer(&deleted, record_run, 6);
  setup_timer(&distant, record_run, 7);
  mod_timer(&far, due);
  mod_timer(&distant, due + 20000);
  mod_timer(&moved, round + 5);
  EXPECT_EQ(mod_timer(&moved, due + 1), 1);
  mod_timer(&deleted, due);
  sim_clock_advance_jiffies(round + 100 - jiffies);
  sim_settle();
  EXPECT_TRUE(take_runs().empty());
  mod_timer(&near1, due);
  mod_timer(&near2, due);
  mod_timer(&before, due - 1);
  EXPECT_EQ(del_timer(&deleted), 1);
  EXPECT_EQ(del_timer(&deleted), 0);
  sim_clock_advance_jiffies(due + 5 - jiffies);
  sim_settle();
  using run = std::pair<unsigned long, unsigned long>;
  EXPECT_EQ(take_runs(), (std::vector<run>{{4, due - 1}, {1, due}, {2, due}, {3, due}, {5, due + 1}}));
  EXPECT_FALSE(timer_pending(&far));
  EXPECT_TRUE(timer_pending(&distant));
  sim_clock_advance_jiffies(due + 20000 - jiffies);
  sim_settle();
  EXPECT_EQ(take_runs(), (std::vector<run>{{7, due + 20000}}));
  for (struct timer_list *t : {&far, &near1, &near2, &before, &moved, &deleted, &distant}) del_timer_sync(t);
}

// Nobody moves the clock: the board idles until the poll's timer, and the
// clock jumps to it.
TEST_F(Time, PollTimeoutExpiresInVirtualTime) {
  long fd = root->open("/dev/tmod_busy");
  ASSERT_GE(fd, 0);
  std::vector<ppc_pollfd> fds = {{(int)fd, 0, 0}};  // nothing to wait for but the timeout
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
  sim_signal(w.p.task(), PPC_SIGKILL);
  w.t.join();
  sim_set_current(me);
  EXPECT_EQ(w.result.load(), -EINTR);
}

// A device model's event fires at its own board time, between two ticks: the
// idle board's clock jumps to it, then on to the poll's timeout. A cancelled
// event never fires.
TEST_F(Time, MachineEventFiresAtItsBoardTimeInDiscreteMode) {
  struct Seen {
    hw::Machine *m;
    hw::u64 at = 0;
    unsigned long ticks = 0;
  } seen{sim_machine()}, cancelled{sim_machine()};
  auto record = [](void *cookie, hw::u64) {
    Seen *s = (Seen *)cookie;
    s->at = s->m->clock().now_ns();
    s->ticks = jiffies;
  };
  hw::EventQueue &q = sim_machine()->events();
  hw::u64 t0 = sim_clock_ns();
  unsigned long j0 = jiffies;
  hw::u64 due = t0 + 37 * kMs + 1234;
  q.schedule(due, record, &seen);
  hw::EventQueue::Id gone = q.schedule(t0 + 20 * kMs, record, &cancelled);
  hw::u64 next = 0;
  ASSERT_TRUE(q.next_due(&next, true));
  EXPECT_EQ(next, t0 + 20 * kMs);
  EXPECT_TRUE(q.cancel(gone));
  EXPECT_FALSE(q.cancel(gone));
  long fd = root->open("/dev/tmod_busy");
  ASSERT_GE(fd, 0);
  std::vector<ppc_pollfd> fds = {{(int)fd, 0, 0}};
  EXPECT_EQ(root->poll(fds, 100), 0);
  EXPECT_EQ(seen.at, due);
  EXPECT_EQ(seen.ticks - j0, due / (4 * kMs) - t0 / (4 * kMs));  // the ticks before it, and no more
  EXPECT_EQ(cancelled.at, 0u);
  EXPECT_GE(sim_clock_ns() - t0, 100 * kMs);
  EXPECT_FALSE(q.next_due(&next, true));
}

// The last thread to stop may stop by ending: its exit moves the clock to the
// waiting poll's timeout, as its last sleep would have.
TEST_F(Time, LastThreadToEndMovesTheClock) {
  Poller w(1000);
  UserProcess helper("helper");
  sim_settle();  // what boot left running has gone to sleep: the helper's end is the board's last step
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
