// The device models' own lock for their register sections: one
// compare-and-swap in and one exchange out while nobody waits; a thread that
// finds it held sleeps on the word (free, held, held with sleepers). Usable
// with std::lock_guard and std::unique_lock.
#pragma once
#include <atomic>

#include "hw/base.h"

namespace hw {

// The lock itself, on a word its owner keeps: 0 free, 1 held, 2 held and
// waited for. Mutex is made of it; a record that must stay a plain C one (the
// kernel's host locks) keeps the bare word and takes it with these.
inline bool word_trylock(u32 &word) {
  u32 c = 0;
  return std::atomic_ref<u32>(word).compare_exchange_strong(c, 1, std::memory_order_acquire,
                                                            std::memory_order_relaxed);
}
// The contended half: c is what the failed compare-and-swap saw.
void word_lock_slow(u32 &word, u32 c);
void word_wake(u32 &word);
inline void word_lock(u32 &word) {
  u32 c = 0;
  if (!std::atomic_ref<u32>(word).compare_exchange_strong(c, 1, std::memory_order_acquire,
                                                          std::memory_order_relaxed))
    word_lock_slow(word, c);
}
inline void word_unlock(u32 &word) {
  if (std::atomic_ref<u32>(word).exchange(0, std::memory_order_release) == 2) word_wake(word);
}

class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex &) = delete;
  Mutex &operator=(const Mutex &) = delete;
  void lock() { word_lock(word_); }
  bool try_lock() { return word_trylock(word_); }
  void unlock() { word_unlock(word_); }

 private:
  alignas(std::atomic_ref<u32>::required_alignment) u32 word_ = 0;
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
