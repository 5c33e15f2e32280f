// get_random_int: the kernel's cheap random word (stack placement and the
// like). The board has no entropy source that a run could repeat, so the
// words are a fixed sequence from boot: each call takes the next one.
#include <atomic>

#include "linux/export.h"
#include "linux/random.h"

namespace {
std::atomic<u64> random_calls{0};
}

EXPORT_SYMBOL(get_random_int);
unsigned int get_random_int(void) {
  // splitmix64 over the call count.
  u64 z = (random_calls.fetch_add(1, std::memory_order_relaxed) + 1) * 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return (unsigned int)(z ^ (z >> 31));
}
