#include "hw/lock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>


namespace hw {

namespace {

long futex(std::atomic<u32> *word, int op, u32 val) {
  static_assert(sizeof(std::atomic<u32>) == sizeof(u32), "a futex is a plain word");
  return syscall(SYS_futex, reinterpret_cast<u32 *>(word), op, val, nullptr, nullptr, 0);
}

// Names the calling thread.
const void *self() {
  static thread_local char tag __attribute__((tls_model("initial-exec")));
  return &tag;
}

}  // namespace

void Mutex::lock_slow(u32 c) {
  if (c != 2) c = word_.exchange(2, std::memory_order_acquire);
  while (c) {
    futex(&word_, FUTEX_WAIT_PRIVATE, 2);
    c = word_.exchange(2, std::memory_order_acquire);
  }
}

void Mutex::wake() { futex(&word_, FUTEX_WAKE_PRIVATE, 1); }

void RecursiveMutex::lock() {
  const void *me = self();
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
