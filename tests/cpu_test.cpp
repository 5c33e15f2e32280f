// The two simulated CPUs: per-CPU data touched in atomic context is as safe
// as on the board, interrupts are taken on the CPU the MPIC routes them to,
// softirq work stays on the CPU that raised it, and the debug reports of
// preemptible smp_processor_id() and of sleeping in atomic context.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <thread>
#include <vector>

#include "asm/irq.h"
#include "hw/mpic.h"
#include "linux/delay.h"
#include "linux/interrupt.h"
#include "linux/irq.h"
#include "linux/mutex.h"
#include "linux/percpu.h"
#include "linux/sched.h"
#include "linux/semaphore.h"
#include "linux/spinlock.h"
#include "user/process.h"

using namespace boardtest;

namespace {

DEFINE_PER_CPU(unsigned long, work_count);
DEFINE_PER_CPU(unsigned long, irq_hits);
DEFINE_PER_CPU(unsigned long, misrouted);
DEFINE_SPINLOCK(lock_a);
DEFINE_SPINLOCK(lock_b);

// Two internal MPIC sources, one routed to each CPU.
constexpr unsigned kSources[NR_CPUS] = {70, 71};

// A read-modify-write with room for another thread to slip in, as a per-CPU
// counter update without atomics is.
void bump(int cpu, unsigned long *counter, bool yield) {
  unsigned long v = counter[cpu];
  if (yield) sched_yield();
  counter[cpu] = v + 1;
}

irqreturn_t count_irq(int irq, void *dev) {
  int cpu = smp_processor_id();
  bump(cpu, per_cpu__work_count, false);
  __get_cpu_var(irq_hits)++;
  if (cpu != (int)(long)dev) __get_cpu_var(misrouted)++;
  return IRQ_HANDLED;
}

TEST(PerCpu, CountersInAtomicContextAddUpExactly) {
  boot();
  hw::Mpic &mpic = sim_machine()->mpic();
  for (long cpu = 0; cpu < NR_CPUS; cpu++) {
    unsigned int virq = irq_create_mapping(NULL, kSources[cpu]);
    ASSERT_NE(virq, NO_IRQ);
    ASSERT_EQ(set_irq_type(virq, IRQ_TYPE_EDGE_RISING), 0);
    ASSERT_EQ(request_irq(virq, count_irq, 0, "percpu-test", (void *)cpu), 0);
    ASSERT_EQ(irq_set_affinity(virq, cpumask_of(cpu)), 0);
  }
  constexpr int kWorkers = 4, kIters = 3000, kPulses = 400;
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; w++)
    workers.emplace_back([w] {
      for (int i = 0; i < kIters; i++) {
        bool yield = i % 8 == 0;
        switch ((i + w) % 4) {
          case 0: {
            unsigned long flags;
            local_irq_save(flags);
            bump(smp_processor_id(), per_cpu__work_count, yield);
            local_irq_restore(flags);
            break;
          }
          case 1:
            preempt_disable();
            bump(smp_processor_id(), per_cpu__work_count, yield);
            preempt_enable();
            break;
          case 2: {
            spinlock_t *l = w % 2 ? &lock_a : &lock_b;
            spin_lock(l);
            bump(smp_processor_id(), per_cpu__work_count, yield);
            spin_unlock(l);
            break;
          }
          default:
            local_bh_disable();
            bump(smp_processor_id(), per_cpu__work_count, yield);
            local_bh_enable();
        }
      }
    });
  // The hardware raises each source in turn; every edge is taken before the next.
  std::thread hw([&] {
    for (unsigned n = 1; n <= kPulses; n++)
      for (unsigned src : kSources) {
        mpic.pulse(src);
        while (mpic.delivered(src) < n) sched_yield();
      }
  });
  for (auto &t : workers) t.join();
  hw.join();
  sim_settle();
  unsigned long total = 0;
  for (int cpu = 0; cpu < NR_CPUS; cpu++) {
    total += per_cpu(work_count, cpu);
    EXPECT_EQ(per_cpu(irq_hits, cpu), (unsigned long)kPulses) << "CPU " << cpu;
    EXPECT_EQ(per_cpu(misrouted, cpu), 0ul) << "CPU " << cpu;
  }
  EXPECT_EQ(total, (unsigned long)(kWorkers * kIters + NR_CPUS * kPulses));
}

struct tasklet_rec {
  struct tasklet_struct tasklet;
  int scheduled_on = -1;
  std::atomic<int> ran_on{-1};
};

void record_cpu(unsigned long data) {
  reinterpret_cast<tasklet_rec *>(data)->ran_on = smp_processor_id();
}

TEST(PerCpu, TaskletRunsOnTheCpuThatScheduledIt) {
  boot();
  tasklet_rec recs[NR_CPUS];
  for (auto &r : recs) tasklet_init(&r.tasklet, record_cpu, (unsigned long)&r);
  // Both threads hold a CPU at once, so each has its own.
  std::atomic<int> holding{0};
  std::vector<std::thread> threads;
  for (auto &r : recs)
    threads.emplace_back([&] {
      preempt_disable();
      r.scheduled_on = smp_processor_id();
      tasklet_schedule(&r.tasklet);
      holding++;
      while (holding < NR_CPUS) sched_yield();
      preempt_enable();
    });
  for (auto &t : threads) t.join();
  sim_settle();
  EXPECT_NE(recs[0].scheduled_on, recs[1].scheduled_on);
  for (auto &r : recs) EXPECT_EQ(r.ran_on.load(), r.scheduled_on);
}

// A thread keeps the CPU it last held under its name; a system call switches
// its task meanwhile. Taking that CPU back takes that one only: the other
// thread still gets the other CPU, and both are free again afterwards.
TEST(CpuSlots, AThreadWhoseTaskChangedTakesBackOnlyTheCpuItKept) {
  boot();
  UserProcess p("switcher");
  for (int round = 0; round < 50; round++) {
    std::atomic<int> stage{0};
    std::thread keeper([&] {
      preempt_disable();
      preempt_enable();
      long fd = p.open("/proc/modules", PPC_O_RDONLY);  // the task changes, and back
      ASSERT_GE(fd, 0);
      p.close(fd);
      preempt_disable();
      stage = 1;
      while (stage < 2) sched_yield();
      preempt_enable();
    });
    while (stage < 1) sched_yield();
    std::thread([] {
      preempt_disable();  // the other CPU
      preempt_enable();
    }).join();
    stage = 2;
    keeper.join();
    sim_settle();  // no CPU is left held
  }
}

TEST(CpuDebug, SmpProcessorIdInPreemptibleCodeIsReported) {
  boot();
  std::thread([] {
    preempt_disable();
    (void)smp_processor_id();
    preempt_enable();
  }).join();
  EXPECT_FALSE(klog_has("BUG: using smp_processor_id() in preemptible"));
  std::thread([] { (void)smp_processor_id(); }).join();
  EXPECT_TRUE(klog_has("BUG: using smp_processor_id() in preemptible [00000000] code: host/"));
}

TEST(CpuDebug, SleepingInAtomicContextIsReportedAndTheBoardGoesOn) {
  boot();
  static struct mutex m;
  mutex_init(&m);
  std::thread([] {
    spin_lock(&lock_a);
    mutex_lock(&m);
    mutex_unlock(&m);
    spin_unlock(&lock_a);
  }).join();
  EXPECT_TRUE(klog_has("BUG: sleeping function called from invalid context"));
  // A sleep with interrupts off lets its CPU go meanwhile: the other threads
  // still get both CPUs, and the sleep ends when its timer fires.
  std::atomic<bool> done{false}, started{false};
  std::thread sleeper([&] {
    unsigned long flags;
    local_irq_save(flags);
    started = true;
    msleep(20);
    local_irq_restore(flags);
    done = true;
  });
  while (!started) sched_yield();
  sim_settle();  // it holds a CPU until it sleeps
  EXPECT_TRUE(klog_has("BUG: scheduling while atomic: host/"));
  std::atomic<int> holding{0};
  std::vector<std::thread> both;
  for (int i = 0; i < NR_CPUS; i++)
    both.emplace_back([&] {
      preempt_disable();
      holding++;
      while (holding < NR_CPUS) sched_yield();
      preempt_enable();
    });
  for (auto &t : both) t.join();
  EXPECT_FALSE(done);
  sim_clock_advance_ns(40ull * 1000000);
  sleeper.join();
  EXPECT_TRUE(done);
}

}  // namespace

// Sleeping locks under contention: every update made under the mutex is kept,
// the semaphore never lets in more than its count, and a waiter that gives up
// (a signal, a timeout) passes on a wake-up spent on it, so that nobody is left
// asleep with the lock free (the test would hang).
TEST(SleepingLocks, ContendedWaitersThatGiveUpLoseNoWakeUp) {
  boot();
  static struct mutex m;
  static struct semaphore sem;
  mutex_init(&m);
  sema_init(&sem, 2);
  constexpr int kThreads = 4, kRounds = 300;
  unsigned long counter = 0, taken = 0;
  std::atomic<int> inside{0}, most{0}, finished{0}, interrupted{0};
  std::atomic<bool> stop{false};
  std::atomic<struct task_struct *> tasks[kThreads] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++)
    threads.emplace_back([&, i] {
      tasks[i] = current;
      for (int r = 0; r < kRounds; r++) {
        // The odd threads wait interruptibly, and are signalled meanwhile.
        int err = 0;
        if (i & 1)
          err = mutex_lock_interruptible(&m);
        else
          mutex_lock(&m);
        if (err) {
          interrupted++;
          flush_signals(current);
        } else {
          unsigned long v = counter;
          sched_yield();
          counter = v + 1;
          taken++;
          mutex_unlock(&m);
        }
        if (down_timeout(&sem, 1) == 0) {
          int n = ++inside, o = most.load();
          while (n > o && !most.compare_exchange_weak(o, n)) {
          }
          sched_yield();
          inside--;
          up(&sem);
        }
      }
      // Signalled tasks stay until the signals stop.
      finished++;
      while (!stop) sched_yield();
    });
  std::thread signaller([&] {
    while (finished < kThreads)
      for (int i = 1; i < kThreads; i += 2)
        if (struct task_struct *t = tasks[i].load()) send_sig(SIGUSR1, t, 1);
    stop = true;
  });
  signaller.join();
  for (auto &t : threads) t.join();
  EXPECT_EQ(counter, taken);
  EXPECT_GT(taken, (unsigned long)kRounds * kThreads / 2);
  EXPECT_LE(most.load(), 2);
  EXPECT_FALSE(mutex_is_locked(&m));
  EXPECT_EQ(sem.count, 2u);
}

// The exclusive wake-up spent on a waiter that then gives up is passed on: the
// next exclusive waiter wakes.
TEST(SleepingLocks, AWaiterThatGivesUpPassesItsWakeUpOn) {
  boot();
  static wait_queue_head_t q;
  init_waitqueue_head(&q);
  std::atomic<struct task_struct *> first{nullptr}, second{nullptr};
  std::atomic<bool> second_woke{false}, release{false};
  std::thread giver([&] {
    DEFINE_WAIT(w);
    prepare_to_wait_exclusive(&q, &w, TASK_UNINTERRUPTIBLE);
    first = current;
    schedule();
    abort_exclusive_wait(&q, &w, TASK_NORMAL, NULL);  // woken, and gives up
  });
  while (!first) sched_yield();
  sim_wait_asleep(first);
  std::thread waiter([&] {
    DEFINE_WAIT(w);
    for (;;) {
      prepare_to_wait_exclusive(&q, &w, TASK_UNINTERRUPTIBLE);
      second = current;
      if (second_woke || release) break;
      schedule();
      second_woke = !release;
    }
    finish_wait(&q, &w);
  });
  while (!second) sched_yield();
  sim_wait_asleep(second);
  wake_up(&q);  // one exclusive waiter: the first
  giver.join();
  sim_settle();
  EXPECT_TRUE(second_woke);
  release = true;
  wake_up_all(&q);
  waiter.join();
}
