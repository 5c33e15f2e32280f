/*
 * Keeps timed callbacks in due order and fires them while moving the clock forward. The queue
 * sorts by time and then by id, so events due together fire in the order they were scheduled. A
 * second map leads from id to time, which lets cancel rebuild the key; both must change together
 * under the lock.
 */
#include "hw/events.h"

namespace hw {

void EventQueue::note_first_locked() {
  first_due_.store(queue_.empty() ? ~0ull : queue_.begin()->first.first, std::memory_order_release);
}

EventQueue::Id EventQueue::schedule(u64 t_ns, Fn fn, void *cookie, unsigned flags) {
  std::lock_guard<Mutex> g(lock_);
  Id id = next_id_++;
  queue_.emplace(Key{t_ns, id}, Event{.fn = fn, .cookie = cookie, .flags = flags});
  due_.emplace(id, t_ns);
  note_first_locked();
  return id;
}

bool EventQueue::cancel(Id id) {
  std::lock_guard<Mutex> g(lock_);
  auto it = due_.find(id);
  if (it == due_.end()) return false;
  queue_.erase(Key{it->second, id});
  due_.erase(it);
  note_first_locked();
  return true;
}

bool EventQueue::next_due(u64 *t_ns, bool skip_ticks) const {
  std::lock_guard<Mutex> g(lock_);
  for (const auto &e : queue_) {
    if (skip_ticks && (e.second.flags & EV_TICK)) continue;
    *t_ns = e.first.first;
    return true;
  }
  return false;
}

void EventQueue::run_until(u64 t_ns) {
  for (;;) {
    // An event scheduled meanwhile by another thread fires at the next run,
    // as it would had it come just after this one.
    if (first_due_.load(std::memory_order_acquire) > t_ns) break;
    Event ev;
    u64 due;
    {
      std::lock_guard<Mutex> g(lock_);
      auto it = queue_.begin();
      if (it == queue_.end() || it->first.first > t_ns) break;
      due = it->first.first;
      ev = it->second;
      due_.erase(it->first.second);
      queue_.erase(it);
      note_first_locked();
      clock_->set_at_least(due);
    }
    // The lock is free here, so a callback may schedule or cancel. What it schedules at or before
    // t_ns still fires in this run.
    ev.fn(ev.cookie, due);
  }
  clock_->set_at_least(t_ns);
}

size_t EventQueue::pending() const {
  std::lock_guard<Mutex> g(lock_);
  return queue_.size();
}

}  // namespace hw
