// The processor's bus: the physical address map of MMIO windows, the bus
// cycles that go through it to RAM or to a model, and the block transfers of
// bus masters (DMA).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "hw/machine.h"

namespace hw {

template <typename Edit>
void Machine::remap(Edit edit) {
  std::lock_guard<std::mutex> g(map_lock_);
  const RegionMap *cur = map_.load(std::memory_order_relaxed);
  static std::atomic<u64> serials{0};
  auto next = std::make_unique<RegionMap>();
  if (cur) next->regions = cur->regions;
  edit(next->regions);
  next->serial = ++serials;
  map_.store(next.get(), std::memory_order_release);
  map_versions_.push_back(std::move(next));
}

void Machine::map(u64 base, u64 size, MmioDevice *dev) {
  remap([&](std::vector<Region> &regions) {
    regions.push_back({.base = base, .size = size, .dev = dev});
    std::sort(regions.begin(), regions.end(), [](const Region &a, const Region &b) { return a.base < b.base; });
  });
}

// The machine going: no cycle finds a model from here on.
void Machine::unmap_all() {
  remap([](std::vector<Region> &regions) { regions.clear(); });
}

void Machine::unmap(u64 base, MmioDevice *dev) {
  remap([&](std::vector<Region> &regions) {
    regions.erase(std::remove_if(regions.begin(), regions.end(),
                                 [&](const Region &r) { return r.base == base && r.dev == dev; }),
                  regions.end());
  });
}

namespace {

constexpr unsigned MEMO_PAGE_SHIFT = 12;
constexpr unsigned MEMO_ENTRIES = 16;

// Whether r answers for every address of the page: it holds the whole page,
// and every other window that touches the page holds r (so none is nested
// inside r there).
template <typename Region>
bool answers_page(const std::vector<Region> &regions, const Region *r, u64 page) {
  const u64 lo = page << MEMO_PAGE_SHIFT, len = 1ull << MEMO_PAGE_SHIFT;
  if (lo < r->base || lo - r->base > r->size - len || r->size < len) return false;
  for (const Region &o : regions) {
    if (&o == r || o.base >= lo + len || o.base + o.size <= lo) continue;
    if (o.base > r->base || r->base + r->size > o.base + o.size) return false;
  }
  return true;
}

}  // namespace

// Each thread remembers, for a few pages, the window that answers the whole
// page, with the serial of the map version it came from: a driver's cycles to
// the devices it works with find them without a search while the map stays.
namespace {
struct Memo {
  u64 serial, page;
  const void *r;
};
// The library is loaded with the program: its thread-local block is static.
__attribute__((tls_model("initial-exec"))) thread_local Memo memo[MEMO_ENTRIES];
}  // namespace

// The window this thread remembers for pa's page in the current map, or
// nullptr.
inline const Machine::Region *Machine::remembered(u64 pa) const {
  const RegionMap *m = map_.load(std::memory_order_acquire);
  if (!m) return nullptr;
  const u64 page = pa >> MEMO_PAGE_SHIFT;
  const Memo &e = memo[(page ^ (page >> 4) ^ (page >> 8)) % MEMO_ENTRIES];
  if (e.serial == m->serial && e.page == page) return static_cast<const Region *>(e.r);
  return nullptr;
}

const Machine::Region *Machine::find(u64 pa) const {
  if (const Region *r = remembered(pa)) return r;
  const RegionMap *m = map_.load(std::memory_order_acquire);
  return m ? search(m, pa) : nullptr;
}

// The search, off the common path, remembering a window that answers the page.
const Machine::Region *Machine::search(const RegionMap *m, u64 pa) const {
  const u64 page = pa >> MEMO_PAGE_SHIFT;
  Memo &e = memo[(page ^ (page >> 4) ^ (page >> 8)) % MEMO_ENTRIES];
  const std::vector<Region> &regions = m->regions;
  auto it = std::upper_bound(regions.begin(), regions.end(), pa,
                             [](u64 a, const Region &r) { return a < r.base; });
  // Windows may nest (the MSI bank sits inside the MPIC's block): the innermost
  // window that holds the address answers.
  while (it != regions.begin()) {
    --it;
    if (pa - it->base < it->size) {
      if (answers_page(regions, &*it, page)) e = {.serial = m->serial, .page = page, .r = &*it};
      return &*it;
    }
  }
  return nullptr;
}

MmioDevice *Machine::device_at(u64 pa) const {
  const Region *r = find(pa);
  return r ? r->dev : nullptr;
}

// The device answering at pa and the offset into its window; counts and
// reports an access that nothing claims.
bool Machine::claim(u64 pa, const char *what, MmioDevice **dev, u64 *off) {
  const Region *r = find(pa);
  if (!r) {
    unclaimed_++;
    std::fprintf(stderr, "hw: bus %s of unclaimed address 0x%llx\n", what, (unsigned long long)pa);
    return false;
  }
  *dev = r->dev;
  *off = pa - r->base;
  return true;
}

// A cycle to a window this thread remembers goes straight to its device;
// RAM and the rest go the long way, which the common case saves nothing for.
u64 Machine::bus_read(u64 pa, unsigned size) {
  if (!is_ram(pa, size))
    if (const Region *r = remembered(pa)) return r->dev->mmio_read(pa - r->base, size);
  return bus_read_long(pa, size);
}

u64 Machine::bus_read_long(u64 pa, unsigned size) {
  if (is_ram(pa, size)) {
    const u8 *b = ram_ + pa;
    u64 v = 0;
    for (unsigned i = 0; i < size; i++) v = (v << 8) | b[i];
    return v;
  }
  MmioDevice *dev;
  u64 off;
  if (!claim(pa, "read", &dev, &off)) return size == 8 ? ~0ull : (1ull << (8 * size)) - 1;
  return dev->mmio_read(off, size);
}

void Machine::bus_write(u64 pa, u64 val, unsigned size) {
  if (!is_ram(pa, size))
    if (const Region *r = remembered(pa)) return r->dev->mmio_write(pa - r->base, val, size);
  bus_write_long(pa, val, size);
}

void Machine::bus_write_long(u64 pa, u64 val, unsigned size) {
  if (is_ram(pa, size)) {
    u8 *b = ram_ + pa;
    for (unsigned i = 0; i < size; i++) b[i] = (u8)(val >> (8 * (size - 1 - i)));
    cores_.ram_written(pa, size);
    return;
  }
  MmioDevice *dev;
  u64 off;
  if (claim(pa, "write", &dev, &off)) dev->mmio_write(off, val, size);
}

bool Machine::dma_read(u64 pa, void *buf, u64 len) {
  if (!is_ram(pa, len)) return false;
  if (len) std::memcpy(buf, ram_ + pa, len);  // an empty transfer may have no buffer
  return true;
}

bool Machine::dma_write(u64 pa, const void *buf, u64 len) {
  if (!is_ram(pa, len)) return false;
  if (len) std::memcpy(ram_ + pa, buf, len);
  return true;
}

bool Machine::dma_copy(u64 dst, u64 src, u64 len) {
  if (!is_ram(dst, len) || !is_ram(src, len)) return false;
  std::memmove(ram_ + dst, ram_ + src, len);
  return true;
}

}  // namespace hw
