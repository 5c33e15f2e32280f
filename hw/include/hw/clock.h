// The machine's virtual time. It only moves when someone moves it: a delay loop
// of the CPU (udelay), or the test or runner that advances the clock, which also
// delivers the decrementer ticks in order.
#pragma once
#include <atomic>
#include "hw/base.h"

namespace hw {

class Clock {
 public:
  u64 now_ns() const { return ns_.load(std::memory_order_acquire); }
  // Time spent spinning on a CPU: no tick is delivered from here.
  void spin(u64 ns) { ns_.fetch_add(ns, std::memory_order_acq_rel); }
  // Moves time to at least t (never backwards).
  void set_at_least(u64 t) {
    u64 cur = ns_.load();
    while (cur < t && !ns_.compare_exchange_weak(cur, t)) {}
  }

 private:
  std::atomic<u64> ns_{0};
};

}  // namespace hw
