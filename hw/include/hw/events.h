// The machine's event queue in board time: what device models schedule for
// their own timed behaviour (a core's decrementer expiring, a watchdog's
// period, a UART's transmitter draining). The events fire in board-time order
// as the clock moves past them (run_until), each with the clock set to its own
// due time; two events due at the same time fire in the order they were
// scheduled.
#pragma once
#include <atomic>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "hw/base.h"
#include "hw/clock.h"
#include "hw/lock.h"

namespace hw {

class EventQueue {
 public:
  using Fn = void (*)(void *cookie, u64 due_ns);
  using Id = u64;  // 0: no event
  enum : unsigned {
    // A core's own periodic tick: an idle board's clock does not jump to it
    // (an idle core reprograms its decrementer for the next timer instead).
    EV_TICK = 1u << 0,
  };

  explicit EventQueue(Clock *clock) : clock_(clock) {}
  EventQueue(const EventQueue &) = delete;
  EventQueue &operator=(const EventQueue &) = delete;

  // fn(cookie, t) at board time t (now, if t has passed: at the next run).
  Id schedule(u64 t_ns, Fn fn, void *cookie, unsigned flags = 0);
  // false when the event has fired or was cancelled already.
  bool cancel(Id id);
  // The due time of the earliest pending event, ticks left out if asked;
  // false when there is none.
  bool next_due(u64 *t_ns, bool skip_ticks = false) const;
  // Moves the clock to t, firing every event due on the way; an event may
  // schedule others (due by t: they fire in this run too). No lock is held
  // while an event's function runs.
  void run_until(u64 t_ns);
  size_t pending() const;

 private:
  struct Event {
    Fn fn;
    void *cookie;
    unsigned flags;
  };
  using Key = std::pair<u64, Id>;  // due time, then the order of scheduling
  Clock *clock_;
  void note_first_locked();
  mutable Mutex lock_;
  std::map<Key, Event> queue_;
  // The earliest due time (~0 when nothing is queued), kept as the queue
  // changes: a run that moves the clock short of it fires nothing and needs
  // no lock.
  std::atomic<u64> first_due_{~0ull};
  std::unordered_map<Id, u64> due_;  // id -> due time, for cancel
  Id next_id_ = 1;
};

}  // namespace hw
