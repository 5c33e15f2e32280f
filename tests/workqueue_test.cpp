// Workqueues as a driver uses them: work runs in the queue's worker thread in
// process context, delayed work waits on the virtual clock, and flush and
// cancel return only when the work can no longer run.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "linux/completion.h"
#include "linux/interrupt.h"
#include "linux/sched.h"
#include "linux/workqueue.h"
#include "user/process.h"

using namespace boardtest;

namespace {

// A work item that records where it ran and can be held inside its function.
struct probe_work {
  struct delayed_work dw;
  std::atomic<int> runs{0};
  std::string comm;
  bool atomic_ctx = false;
  bool hold = false;
  struct completion entered, release;
};

void probe_fn(struct work_struct *work) {
  probe_work *p = container_of(to_delayed_work(work), probe_work, dw);
  p->comm = current->comm;
  p->atomic_ctx = in_interrupt() || !(current->flags & PF_KTHREAD);
  if (p->hold) {
    complete(&p->entered);
    wait_for_completion(&p->release);
  }
  p->runs++;
}

class Workqueues : public ::testing::Test {
 protected:
  void SetUp() override { boot(); }
  static void init(probe_work &p, bool hold = false) {
    INIT_DELAYED_WORK(&p.dw, probe_fn);
    p.hold = hold;
    init_completion(&p.entered);
    init_completion(&p.release);
  }
};

TEST_F(Workqueues, WorkRunsInTheQueuesThreadByItsLinuxName) {
  probe_work ev, single, percpu;
  init(ev);
  init(single);
  init(percpu);
  struct workqueue_struct *rtc = create_singlethread_workqueue("qel-rtc-wq");
  struct workqueue_struct *multi = create_workqueue("tbwq");
  ASSERT_NE(rtc, nullptr);
  ASSERT_NE(multi, nullptr);
  EXPECT_EQ(schedule_work(&ev.dw.work), 1);
  EXPECT_EQ(queue_work(rtc, &single.dw.work), 1);
  EXPECT_EQ(queue_work_on(1, multi, &percpu.dw.work), 1);
  flush_scheduled_work();
  flush_workqueue(rtc);
  flush_workqueue(multi);
  EXPECT_EQ(ev.runs, 1);
  EXPECT_TRUE(ev.comm == "events/0" || ev.comm == "events/1") << ev.comm;
  EXPECT_EQ(single.comm, "qel-rtc-wq");
  EXPECT_EQ(percpu.comm, "tbwq/1");
  EXPECT_FALSE(ev.atomic_ctx || single.atomic_ctx || percpu.atomic_ctx);
  destroy_workqueue(multi);
  destroy_workqueue(rtc);
}

TEST_F(Workqueues, PendingWorkIsQueuedOnceAndMayRequeueAfterItStarts) {
  probe_work p;
  init(p, true);
  struct workqueue_struct *wq = create_singlethread_workqueue("tbwq");
  ASSERT_EQ(queue_work(wq, &p.dw.work), 1);
  wait_for_completion(&p.entered);
  // Running, no longer pending: it may be queued again, but only once.
  EXPECT_FALSE(work_pending(&p.dw.work));
  EXPECT_EQ(queue_work(wq, &p.dw.work), 1);
  EXPECT_EQ(queue_work(wq, &p.dw.work), 0);
  p.hold = false;
  complete(&p.release);
  flush_workqueue(wq);
  EXPECT_EQ(p.runs, 2);
  destroy_workqueue(wq);
}

TEST_F(Workqueues, DelayedWorkWaitsForTheVirtualClock) {
  probe_work p, now;
  init(p);
  init(now);
  struct workqueue_struct *wq = create_singlethread_workqueue("tbwq");
  ASSERT_EQ(queue_delayed_work(wq, &p.dw, 10), 1);
  EXPECT_EQ(queue_delayed_work(wq, &p.dw, 1), 0);  // already pending
  ASSERT_EQ(queue_delayed_work(wq, &now.dw, 0), 1);  // no delay: queued at once
  flush_workqueue(wq);
  EXPECT_EQ(now.runs, 1);
  sim_clock_advance_jiffies(9);
  flush_workqueue(wq);
  EXPECT_EQ(p.runs, 0);
  EXPECT_TRUE(delayed_work_pending(&p.dw));
  sim_clock_advance_jiffies(1);
  sim_settle();
  flush_workqueue(wq);
  EXPECT_EQ(p.runs, 1);
  EXPECT_EQ(p.comm, "tbwq");
  // keventd's delayed work, on a given CPU.
  ASSERT_EQ(schedule_delayed_work_on(1, &p.dw, 3), 1);
  sim_clock_advance_jiffies(3);
  sim_settle();
  flush_scheduled_work();
  EXPECT_EQ(p.runs, 2);
  EXPECT_EQ(p.comm, "events/1");
  destroy_workqueue(wq);
}

TEST_F(Workqueues, CancelStopsQueuedAndTimedWork) {
  probe_work blocker, queued, timed, timed2;
  init(blocker, true);
  init(queued);
  init(timed);
  init(timed2);
  struct workqueue_struct *wq = create_singlethread_workqueue("tbwq");
  ASSERT_EQ(queue_work(wq, &blocker.dw.work), 1);
  wait_for_completion(&blocker.entered);
  ASSERT_EQ(queue_work(wq, &queued.dw.work), 1);
  ASSERT_EQ(queue_delayed_work(wq, &timed.dw, 5), 1);
  ASSERT_EQ(queue_delayed_work(wq, &timed2.dw, 5), 1);
  EXPECT_EQ(cancel_work_sync(&queued.dw.work), 1);  // taken off the list
  EXPECT_EQ(cancel_delayed_work_sync(&timed.dw), 1);  // its timer stopped
  EXPECT_EQ(cancel_delayed_work(&timed2.dw), 1);
  EXPECT_EQ(cancel_delayed_work(&timed2.dw), 0);
  EXPECT_FALSE(work_pending(&queued.dw.work) || delayed_work_pending(&timed.dw) ||
               delayed_work_pending(&timed2.dw));
  complete(&blocker.release);
  sim_clock_advance_jiffies(10);
  sim_settle();
  flush_workqueue(wq);
  EXPECT_EQ(blocker.runs, 1);
  EXPECT_EQ(queued.runs + timed.runs + timed2.runs, 0);
  EXPECT_EQ(cancel_work_sync(&queued.dw.work), 0);  // idle: nothing to cancel
  // A cancelled item can be queued again.
  ASSERT_EQ(queue_work(wq, &queued.dw.work), 1);
  flush_workqueue(wq);
  EXPECT_EQ(queued.runs, 1);
  destroy_workqueue(wq);
}

// flush, cancel_work_sync and destroy wait for a running item to finish.
enum class Waiter { Flush, Cancel, Destroy };
class WaitsForRunningWork : public Workqueues, public ::testing::WithParamInterface<Waiter> {};

TEST_P(WaitsForRunningWork, ReturnsOnlyAfterTheFunctionEnds) {
  probe_work p, behind;
  init(p, true);
  init(behind);
  struct workqueue_struct *wq = create_singlethread_workqueue("tbwq");
  ASSERT_EQ(queue_work(wq, &p.dw.work), 1);
  ASSERT_EQ(queue_work(wq, &behind.dw.work), 1);
  wait_for_completion(&p.entered);
  std::atomic<bool> returned{false};
  int cancelled = -1;
  std::thread waiter([&] {
    switch (GetParam()) {
      case Waiter::Flush: flush_workqueue(wq); break;
      case Waiter::Cancel: cancelled = cancel_work_sync(&p.dw.work); break;
      case Waiter::Destroy: destroy_workqueue(wq); break;
    }
    returned = true;
  });
  sim_settle();  // the waiter sleeps
  EXPECT_FALSE(returned);
  complete(&p.release);
  waiter.join();
  EXPECT_EQ(p.runs, 1);
  if (GetParam() == Waiter::Cancel) {
    EXPECT_EQ(cancelled, 0);  // it was running, not pending
    flush_workqueue(wq);
  }
  EXPECT_EQ(behind.runs, 1);  // queued work is run, not dropped
  if (GetParam() != Waiter::Destroy) destroy_workqueue(wq);
}

INSTANTIATE_TEST_SUITE_P(All, WaitsForRunningWork,
                         ::testing::Values(Waiter::Flush, Waiter::Cancel, Waiter::Destroy));

// A delayed work that re-arms itself, as a periodic sync does, stops for good on
// cancel_delayed_work_sync.
struct rearm_work {
  struct delayed_work dw;
  std::atomic<int> runs{0};
};
struct workqueue_struct *rearm_wq;
void rearm_fn(struct work_struct *work) {
  rearm_work *r = container_of(to_delayed_work(work), rearm_work, dw);
  r->runs++;
  queue_delayed_work(rearm_wq, &r->dw, 2);
}

TEST_F(Workqueues, SelfRearmingWorkStopsOnCancelSync) {
  rearm_work r;
  INIT_DELAYED_WORK(&r.dw, rearm_fn);
  rearm_wq = create_singlethread_workqueue("qel-rtc-wq");
  ASSERT_EQ(queue_delayed_work(rearm_wq, &r.dw, 2), 1);
  for (int i = 0; i < 3; i++) {
    sim_clock_advance_jiffies(2);
    sim_settle();
    flush_workqueue(rearm_wq);
  }
  EXPECT_EQ(r.runs, 3);
  EXPECT_EQ(cancel_delayed_work_sync(&r.dw), 1);
  sim_clock_advance_jiffies(10);
  sim_settle();
  flush_workqueue(rearm_wq);
  EXPECT_EQ(r.runs, 3);
  destroy_workqueue(rearm_wq);
}

}  // namespace
