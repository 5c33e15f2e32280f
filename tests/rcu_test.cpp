// Read-copy update on the simulated CPUs: a grace period waits for every
// reader that was inside its read-side section when it began, callbacks run
// after one (in the order queued, with bottom halves off), and rcu_barrier
// waits for the callbacks queued before it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "linux/interrupt.h"
#include "linux/rculist.h"
#include "linux/sched.h"
#include "user/process.h"

using namespace boardtest;

namespace {

struct item {
  int value;
  std::atomic<bool> freed{false};
  struct rcu_head rcu;
  struct list_head list;
};

class Rcu : public ::testing::Test {
 protected:
  void SetUp() override { boot(); }
};

// The reader stays in its section a while after the writer has started its
// grace period: the old item must still be there then, and be retired only
// after the reader has left, however the two threads are scheduled.
TEST_F(Rcu, SynchronizeWaitsForTheReadersInsideTheirSection) {
  for (int round = 0; round < 8; round++) {
    item a{.value = 1}, b{.value = 2};
    item *shared = &a;
    std::atomic<bool> inside{false}, writer_started{false}, leaving{false};
    std::atomic<int> seen{0};
    std::atomic<bool> saw_freed{false};
    std::thread reader([&] {
      rcu_read_lock();
      item *p = rcu_dereference(shared);
      inside = true;
      while (!writer_started) sched_yield();
      for (int i = 0; i < 200; i++) sched_yield();
      seen = p->value;
      saw_freed = p->freed.load();
      leaving = true;
      rcu_read_unlock();
    });
    while (!inside) sched_yield();
    std::thread writer([&] {
      writer_started = true;
      item *old = shared;
      rcu_assign_pointer(shared, &b);
      synchronize_rcu();
      EXPECT_TRUE(leaving) << round;
      old->freed = true;
    });
    reader.join();
    writer.join();
    EXPECT_EQ(seen, 1);
    EXPECT_FALSE(saw_freed);
    EXPECT_TRUE(a.freed);
    EXPECT_EQ(rcu_dereference(shared), &b);
  }
}

std::vector<int> ran;
std::atomic<int> ran_in_bh{0};

void record(struct rcu_head *head) {
  item *it = container_of(head, item, rcu);
  ran.push_back(it->value);
  if (in_softirq()) ran_in_bh++;
  it->freed = true;
}

TEST_F(Rcu, CallbacksRunAfterAGracePeriodInOrderAndBarrierWaitsForThem) {
  ran.clear();
  ran_in_bh = 0;
  std::vector<item> items(16);
  std::atomic<bool> inside{false}, release{false};
  // A reader holds its section while the callbacks are queued: none may run
  // until it leaves.
  std::thread reader([&] {
    rcu_read_lock();
    inside = true;
    while (!release) sched_yield();
    for (auto &it : items) EXPECT_FALSE(it.freed);
    rcu_read_unlock();
  });
  while (!inside) sched_yield();
  for (size_t i = 0; i < items.size(); i++) {
    items[i].value = (int)i;
    call_rcu(&items[i].rcu, record);
  }
  release = true;
  reader.join();
  rcu_barrier();
  ASSERT_EQ(ran.size(), items.size());
  for (size_t i = 0; i < items.size(); i++) EXPECT_EQ(ran[i], (int)i);
  EXPECT_EQ(ran_in_bh, (int)items.size());
}

// Readers walk a list while a writer replaces its entries and frees each
// old one after a grace period: no reader sees a freed entry.
TEST_F(Rcu, ReadersOfAListNeverSeeAFreedEntry) {
  constexpr int kEntries = 8, kRounds = 200, kReaders = 3;
  LIST_HEAD(head);
  std::vector<item *> live;
  for (int i = 0; i < kEntries; i++) {
    item *it = new item{.value = i};
    list_add_tail_rcu(&it->list, &head);
    live.push_back(it);
  }
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; r++)
    readers.emplace_back([&] {
      while (!stop) {
        rcu_read_lock();
        item *it;
        int n = 0;
        list_for_each_entry_rcu(it, &head, list) {
          if (it->freed) bad++;
          n++;
        }
        if (n != kEntries) bad++;
        rcu_read_unlock();
        sched_yield();
      }
    });
  std::vector<item *> retired;
  for (int round = 0; round < kRounds; round++) {
    int i = round % kEntries;
    item *old = live[i];
    item *fresh = new item{.value = old->value};
    list_replace_rcu(&old->list, &fresh->list);
    live[i] = fresh;
    synchronize_rcu();
    old->freed = true;
    retired.push_back(old);
  }
  stop = true;
  for (auto &t : readers) t.join();
  EXPECT_EQ(bad, 0);
  for (item *it : retired) delete it;
  for (item *it : live) delete it;
}

}  // namespace
