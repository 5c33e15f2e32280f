// The device models' locks: exclusive under contention (a sleeper is woken
// by the unlock), and the recursive one held until its outermost unlock.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "hw/lock.h"

namespace {

TEST(HwLock, ContendedMutexKeepsEveryUpdate) {
  hw::Mutex m;
  unsigned long counter = 0;  // plain: only the lock orders it
  constexpr int THREADS = 6, ROUNDS = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; t++)
    threads.emplace_back([&] {
      for (int i = 0; i < ROUNDS; i++) {
        std::lock_guard<hw::Mutex> g(m);
        unsigned long v = counter;
        if (i % 64 == 0) std::this_thread::yield();  // a holder that stalls: the others sleep
        counter = v + 1;
      }
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(counter, (unsigned long)THREADS * ROUNDS);
  EXPECT_TRUE(m.try_lock());
  EXPECT_FALSE(m.try_lock());
  m.unlock();
}

TEST(HwLock, RecursiveMutexIsHeldUntilItsOutermostUnlock) {
  hw::RecursiveMutex m;
  unsigned long counter = 0;
  std::atomic<int> inner_seen{0};
  constexpr int THREADS = 4, ROUNDS = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; t++)
    threads.emplace_back([&] {
      for (int i = 0; i < ROUNDS; i++) {
        std::lock_guard<hw::RecursiveMutex> outer(m);
        unsigned long v = counter;
        {
          std::lock_guard<hw::RecursiveMutex> inner(m);
          ASSERT_TRUE(m.try_lock());  // the holder takes it again
          m.unlock();
          counter = v + 1;
        }
        // Still held after the inner unlock: nobody else moved the count.
        if (counter == v + 1) inner_seen.fetch_add(1, std::memory_order_relaxed);
        counter = v + 2;
      }
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(counter, 2ul * THREADS * ROUNDS);
  EXPECT_EQ(inner_seen.load(), THREADS * ROUNDS);

  // Another thread cannot take it while it is held.
  m.lock();
  bool other = true;
  std::thread([&] { other = m.try_lock(); }).join();
  EXPECT_FALSE(other);
  m.unlock();
  std::thread([&] {
    other = m.try_lock();
    if (other) m.unlock();
  }).join();
  EXPECT_TRUE(other);
}

}  // namespace
