// A device model's log of bus accesses, kept for tests and the runner to look
// at. It holds the most recent entries only: a board that runs for hours (the
// packet soak makes billions of register accesses) would otherwise grow it
// without bound, and every page it grows into costs a host page fault on the
// device's hot path. Once full, it reuses its storage in place.
#pragma once
#include <cstddef>
#include <vector>

namespace hw {

constexpr size_t ACCESS_LOG_ENTRIES = 1u << 18;

template <typename T, size_t N = ACCESS_LOG_ENTRIES>
class AccessLog {
 public:
  void push(const T &e) {
    if (buf_.size() < N) {
      buf_.push_back(e);
      return;
    }
    buf_[next_] = e;
    next_ = (next_ + 1) % N;
  }
  // Oldest first.
  std::vector<T> entries() const {
    std::vector<T> out;
    out.reserve(buf_.size());
    out.insert(out.end(), buf_.begin() + (std::ptrdiff_t)next_, buf_.end());
    out.insert(out.end(), buf_.begin(), buf_.begin() + (std::ptrdiff_t)next_);
    return out;
  }
  // Keeps the storage: a log cleared between test steps does not grow again.
  void clear() {
    buf_.clear();
    next_ = 0;
  }
  size_t size() const { return buf_.size(); }

 private:
  std::vector<T> buf_;
  size_t next_ = 0;  // the oldest entry once the log is full
};

}  // namespace hw
