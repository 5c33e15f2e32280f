/*
 * Sleeps and wakes threads on a 32-bit lock word through the futex system call, and layers a
 * recursive mutex over a plain one. A thread is known by the address of its own thread-local byte,
 * and depth_ counts its nested locks.
 */
#include "hw/lock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>


namespace hw {

namespace {

long futex(u32 &word, int op, u32 val) { return syscall(SYS_futex, &word, op, val, nullptr, nullptr, 0); }

// Names the calling thread.
const void *self() {
  static thread_local char tag __attribute__((tls_model("initial-exec")));
  return &tag;
}

}  // namespace

// Marks the word waited for and sleeps on it until an unlock finds it free.
void word_lock_slow(u32 &word, u32 c) {
  std::atomic_ref<u32> w(word);
  if (c != 2) c = w.exchange(2, std::memory_order_acquire);
  while (c) {
    futex(word, FUTEX_WAIT_PRIVATE, 2);
    // The word is taken as 2 even if it was free, since other threads may still be asleep on it.
    c = w.exchange(2, std::memory_order_acquire);
  }
}

void word_wake(u32 &word) { futex(word, FUTEX_WAKE_PRIVATE, 1); }

void RecursiveMutex::lock() {
  const void *me = self();
  // Relaxed order is enough: no other thread stores this thread's tag, so a match means it holds
  // the lock already.
  if (owner_.load(std::memory_order_relaxed) == me) {
    depth_++;
    return;
  }
  m_.lock();
  owner_.store(me, std::memory_order_relaxed);
  depth_ = 1;
}

bool RecursiveMutex::try_lock() {
  const void *me = self();
  if (owner_.load(std::memory_order_relaxed) == me) {
    depth_++;
    return true;
  }
  if (!m_.try_lock()) return false;
  owner_.store(me, std::memory_order_relaxed);
  depth_ = 1;
  return true;
}

}  // namespace hw
