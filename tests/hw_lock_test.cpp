// The device models' locks: exclusive under contention (a sleeper is woken
// by the unlock), the recursive one held until its outermost unlock, and the
// bare lock word a C record keeps (the kernel's host locks) the same.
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

// A lock word inside a plain record, between neighbours the lock must not
// touch.
struct record {
  hw::u32 before = 0x5a5a5a5a;
  hw::u32 word;
  hw::u32 after = 0xa5a5a5a5;
};

TEST(HwLock, BareWordKeepsEveryUpdateAndItsNeighbours) {
  record r;
  r.word = 0;
  unsigned long counter = 0;
  constexpr int THREADS = 6, ROUNDS = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; t++)
    threads.emplace_back([&] {
      for (int i = 0; i < ROUNDS; i++) {
        hw::word_lock(r.word);
        unsigned long v = counter;
        if (i % 64 == 0) std::this_thread::yield();
        counter = v + 1;
        hw::word_unlock(r.word);
      }
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(counter, (unsigned long)THREADS * ROUNDS);
  EXPECT_EQ(r.word, 0u);  // free, with nobody marked waiting
  EXPECT_EQ(r.before, 0x5a5a5a5au);
  EXPECT_EQ(r.after, 0xa5a5a5a5u);

  // Held by one thread: another can neither try it nor pass a lock until
  // the holder lets it go.
  ASSERT_TRUE(hw::word_trylock(r.word));
  EXPECT_FALSE(hw::word_trylock(r.word));
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    hw::word_lock(r.word);
    got = true;
    hw::word_unlock(r.word);
  });
  // The waiter marks the word before it sleeps: wait for that, not for time.
  while (std::atomic_ref<hw::u32>(r.word).load() != 2) std::this_thread::yield();
  EXPECT_FALSE(got.load());
  hw::word_unlock(r.word);
  waiter.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(r.word, 0u);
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
