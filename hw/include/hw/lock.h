// The device models' own lock for their register sections: one
// compare-and-swap in and one exchange out while nobody waits; a thread that
// finds it held sleeps on the word (free, held, held with sleepers). Usable
// with std::lock_guard and std::unique_lock.
#pragma once
#include <atomic>

#include "hw/base.h"

namespace hw {

class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex &) = delete;
  Mutex &operator=(const Mutex &) = delete;
  void lock() {
    u32 c = 0;
    if (!word_.compare_exchange_strong(c, 1, std::memory_order_acquire, std::memory_order_relaxed)) lock_slow(c);
  }
  bool try_lock() {
    u32 c = 0;
    return word_.compare_exchange_strong(c, 1, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void unlock() {
    if (word_.exchange(0, std::memory_order_release) == 2) wake();
  }

 private:
  void lock_slow(u32 c);
  void wake();
  std::atomic<u32> word_{0};
};

// The same, taken again by the thread that holds it (each lock is matched by
// an unlock).
class RecursiveMutex {
 public:
  void lock();
  bool try_lock();
  void unlock() {
    if (--depth_) return;
    owner_.store(nullptr, std::memory_order_relaxed);
    m_.unlock();
  }

 private:
  Mutex m_;
  std::atomic<const void *> owner_{nullptr};
  unsigned depth_ = 0;
};

}  // namespace hw
