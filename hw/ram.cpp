// Physical memory: one arena reserved from the host, touched only when used,
// and the leak check's view of it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "hw/machine.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define RPBOARD_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define RPBOARD_LSAN 1
#endif
#endif

namespace hw {

RamView ram_view;

void Machine::reserve_ram() {
  void *p = mmap(nullptr, desc_.ram_size, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    std::fprintf(stderr, "hw: cannot reserve %u bytes of physical memory\n", desc_.ram_size);
    std::abort();
  }
  ram_ = static_cast<u8 *>(p);
#ifdef RPBOARD_LSAN
  static bool hooked = false;
  if (!hooked) {
    hooked = true;
    std::atexit(register_touched_ram);  // runs before the leak checker's own exit handler
  }
#endif
}

void Machine::release_ram() {
#ifdef RPBOARD_LSAN
  for (const auto &r : ram_roots_) __lsan_unregister_root_region(r.first, r.second);
  ram_roots_.clear();
#endif
  munmap(ram_, desc_.ram_size);
  ram_ = nullptr;
}

// Kernel objects live in board memory and point at host objects (names,
// callbacks' state): the leak check at exit must follow those pointers as it
// follows the heap's. Most of the board's memory is never touched, and reading
// it all would fault in every page, so only the runs of pages the host has
// backed (in memory or swapped out) are given to it, just before it runs.
void Machine::register_touched_ram() {
#ifdef RPBOARD_LSAN
  Machine *m = instance_;
  if (!m || !m->ram_ || !m->ram_roots_.empty()) return;
  const size_t page = (size_t)sysconf(_SC_PAGESIZE), pages = m->desc_.ram_size / page;
  std::vector<u64> entries(pages);
  bool known = false;
  if (FILE *f = std::fopen("/proc/self/pagemap", "rb")) {
    known = std::fseek(f, (long)((uintptr_t)m->ram_ / page * sizeof(u64)), SEEK_SET) == 0 &&
            std::fread(entries.data(), sizeof(u64), pages, f) == pages;
    std::fclose(f);
  }
  const u64 backed = 3ull << 62;  // present or swapped
  if (!known) {
    m->ram_roots_.emplace_back(m->ram_, m->desc_.ram_size);
  } else {
    for (size_t i = 0; i < pages;) {
      if (!(entries[i] & backed)) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < pages && (entries[j] & backed)) ++j;
      m->ram_roots_.emplace_back(m->ram_ + i * page, (j - i) * page);
      i = j;
    }
  }
  for (const auto &r : m->ram_roots_) __lsan_register_root_region(r.first, r.second);
#endif
}

}  // namespace hw
