// MMIO mappings and the resource tree. ioremap hands out cookies inside a host
// window that is reserved with no access rights: a driver that dereferences a
// cookie instead of using the accessors crashes on the spot. The accessors turn
// a cookie back into a physical address and run the bus cycle on the machine.

#include <atomic>
#include <map>

#include "kernel/host/host.h"
#include "internal.h"
#include "mm/mm.h"
#include "linux/export.h"
#include "linux/ioport.h"
#include "linux/kernel.h"
#include "linux/slab.h"
#include "linux/spinlock.h"
#include "asm/io.h"
#include "sim/sim.h"

namespace {

struct io_mapping {
  uintptr_t base;  // page-aligned start of the cookie range
  size_t size;     // whole pages
  u64 phys;        // physical address of base
};

// Large enough for every window of the board; on a 32-bit host the address space is tighter.
constexpr size_t IO_WINDOW_SIZE = sizeof(void *) == 8 ? (512ul << 20) : (64ul << 20);
constexpr size_t IO_WINDOW_PAGES = IO_WINDOW_SIZE >> PAGE_SHIFT;

// The mappings by base, and for the accessors one cell per page of the window
// that tells all an access needs: an access loads its page's cell, with no
// lock and no search. A cell is 0 while its page is not mapped, else the
// physical page number (bits 32-63) and the pages from it to the end of its
// mapping (bits 0-31).
struct io_window {
  uintptr_t base;
  size_t size;
  struct host_mutex lock = HOST_MUTEX_INIT;  // ioremap and iounmap
  std::map<uintptr_t, io_mapping> maps;  // by base
  std::atomic<u64> *pages;
};

// The window once it is set up: what an access reads, with no guard of a
// first use to pass.
std::atomic<io_window *> window_set{nullptr};

// Set up on first use: early boot maps registers before ioremap_init runs.
io_window &window() {
  static io_window *w = [] {
    void *p = host_reserve(IO_WINDOW_SIZE, HOST_MEM_NONE);
    if (!p) panic("ioremap: cannot reserve the I/O window");
    io_window *nw = new io_window();
    nw->base = (uintptr_t)p;
    nw->size = IO_WINDOW_SIZE;
    // Anonymous memory reads as zero (no page mapped) and costs nothing until
    // a cell is written: a board maps a few hundred of the window's pages.
    void *cells = host_reserve(IO_WINDOW_PAGES * sizeof(std::atomic<u64>), HOST_MEM_RW);
    if (!cells) panic("ioremap: cannot allocate the I/O window's cells");
    nw->pages = (std::atomic<u64> *)cells;
    window_set.store(nw, std::memory_order_release);
    return nw;
  }();
  return *w;
}

// Fills (or with on false, clears) the cells of a mapping's pages.
void set_cells(io_window &w, const io_mapping &m, bool on) {
  size_t first = (m.base - w.base) >> PAGE_SHIFT, n = m.size >> PAGE_SHIFT;
  for (size_t i = 0; i < n; i++)
    w.pages[first + i].store(on ? ((m.phys >> PAGE_SHIFT) + i) << 32 | (n - i) : 0, std::memory_order_release);
}

// The cell of an address of the set-up window whose mapping holds [addr,
// addr+len), or 0.
inline u64 io_cell(const volatile void *addr, size_t len) {
  io_window *w = window_set.load(std::memory_order_acquire);
  uintptr_t a = (uintptr_t)addr;
  if (!w || a < w->base || a - w->base >= w->size) return 0;
  u64 cell = w->pages[(a - w->base) >> PAGE_SHIFT].load(std::memory_order_acquire);
  if (!cell || len > (cell & 0xffffffffu) * PAGE_SIZE - (a & ~PAGE_MASK)) return 0;
  return cell;
}

inline u64 cell_phys(u64 cell, const volatile void *addr) {
  return (cell >> 32) << PAGE_SHIFT | ((uintptr_t)addr & ~PAGE_MASK);
}

// Translates [addr, addr+len) of one mapping to a physical address.
bool io_lookup(const volatile void *addr, size_t len, u64 *phys) {
  if (!window_set.load(std::memory_order_acquire)) (void)window();
  u64 cell = io_cell(addr, len);
  if (!cell) return false;
  *phys = cell_phys(cell, addr);
  return true;
}

void bad_io(const char *who, const volatile void *addr, size_t len) {
  printk(KERN_ERR "%s: access to %p (%zu bytes) is not through an ioremap'ed window\n", who,
         (const void *)addr, len);
  dump_stack();
}

u64 ones(unsigned size) { return size >= 8 ? ~0ull : (1ull << (8 * size)) - 1; }

}  // namespace

void ioremap_init(void) { (void)window(); }

EXPORT_SYMBOL(ioremap);
void __iomem *ioremap(phys_addr_t addr, unsigned long size) {
  if (sim_fault_should_fail(SIM_FAULT_IOREMAP)) return NULL;
  if (size == 0 || (u64)addr + size - 1 > 0xffffffffull) return NULL;
  io_window &w = window();
  u64 phys = addr & PAGE_MASK;
  size_t off = addr - phys;
  size_t len = PAGE_ALIGN(off + size);
  // Leave an unmapped guard page after each mapping so that overruns are caught.
  size_t need = len + PAGE_SIZE;

  host_mutex_guard g(&w.lock);
  uintptr_t cand = w.base + PAGE_SIZE;
  for (const auto &e : w.maps) {
    if (e.first >= cand && e.first - cand >= need) break;
    uintptr_t after = e.second.base + e.second.size + PAGE_SIZE;
    if (after > cand) cand = after;
  }
  if (cand + need > w.base + w.size) {
    g.unlock();
    printk(KERN_ERR "ioremap: no room for %#lx bytes at %#x\n", size, addr);
    return NULL;
  }
  set_cells(w, (w.maps)[cand] = io_mapping{.base = cand, .size = len, .phys = phys}, true);
  return (void __iomem *)(cand + off);
}

EXPORT_SYMBOL(ioremap_nocache);
void __iomem *ioremap_nocache(phys_addr_t addr, unsigned long size) { return ioremap(addr, size); }

EXPORT_SYMBOL(ioremap_flags);
void __iomem *ioremap_flags(phys_addr_t addr, unsigned long size, unsigned long flags) {
  return ioremap(addr, size);
}

EXPORT_SYMBOL(iounmap);
void iounmap(volatile void __iomem *addr) {
  if (!addr) return;
  io_window &w = window();
  uintptr_t a = (uintptr_t)addr;
  bool found = false;
  if (a >= w.base && a - w.base < w.size) {
    host_mutex_guard g(&w.lock);
    auto it = w.maps.upper_bound(a);
    if (it != w.maps.begin()) {
      --it;
      if (a - it->second.base < it->second.size) {
        set_cells(w, it->second, false);
        w.maps.erase(it);
        found = true;
      }
    }
  }
  WARN(!found, "iounmap: bad address %p\n", (void *)addr);
}

// The accessors' long way: the window set up first, a bad access reported.
// The common case (the window set, the address mapped) goes straight on to
// the bus and saves nothing for these.
static __attribute__((noinline)) u64 io_read_long(const volatile void __iomem *addr, unsigned size) {
  u64 phys;
  if (!io_lookup(addr, size, &phys) || !machine_up()) {
    bad_io("__sim_io_read", addr, size);
    return ones(size);
  }
  return machine_bus_read(phys, size);
}

static __attribute__((noinline)) void io_write_long(volatile void __iomem *addr, u64 val, unsigned size) {
  u64 phys;
  if (!io_lookup(addr, size, &phys) || !machine_up()) {
    bad_io("__sim_io_write", addr, size);
    return;
  }
  machine_bus_write(phys, val, size);
}

EXPORT_SYMBOL(__sim_io_read);
u64 __sim_io_read(const volatile void __iomem *addr, unsigned size) {
  u64 cell = io_cell(addr, size);
  if (!cell || !machine_up()) return io_read_long(addr, size);
  return machine_bus_read(cell_phys(cell, addr), size);
}

EXPORT_SYMBOL(__sim_io_write);
void __sim_io_write(volatile void __iomem *addr, u64 val, unsigned size) {
  u64 cell = io_cell(addr, size);
  if (!cell || !machine_up()) return io_write_long(addr, val, size);
  machine_bus_write(cell_phys(cell, addr), val, size);
}

EXPORT_SYMBOL(__sim_io_phys);
phys_addr_t __sim_io_phys(const volatile void __iomem *addr) {
  u64 phys;
  if (!io_lookup(addr, 1, &phys)) {
    bad_io("__sim_io_phys", addr, 1);
    return 0xffffffffu;
  }
  return (phys_addr_t)phys;
}

// Block transfers: word cycles where the bus address is word aligned, bytes elsewhere.
EXPORT_SYMBOL(memcpy_fromio);
void memcpy_fromio(void *dst, const volatile void __iomem *src, size_t n) {
  u64 phys;
  if (n == 0) return;
  if (!io_lookup(src, n, &phys) || !machine_up()) {
    bad_io("memcpy_fromio", src, n);
    memset(dst, 0xff, n);
    return;
  }
  u8 *d = (u8 *)dst;
  while (n) {
    if (!(phys & 3) && n >= 4) {
      u32 v = (u32)machine_bus_read(phys, 4);
      d[0] = (u8)(v >> 24);
      d[1] = (u8)(v >> 16);
      d[2] = (u8)(v >> 8);
      d[3] = (u8)v;
      d += 4, phys += 4, n -= 4;
    } else {
      *d++ = (u8)machine_bus_read(phys++, 1);
      n--;
    }
  }
}

EXPORT_SYMBOL(memcpy_toio);
void memcpy_toio(volatile void __iomem *dst, const void *src, size_t n) {
  u64 phys;
  if (n == 0) return;
  if (!io_lookup(dst, n, &phys) || !machine_up()) {
    bad_io("memcpy_toio", dst, n);
    return;
  }
  const u8 *s = (const u8 *)src;
  while (n) {
    if (!(phys & 3) && n >= 4) {
      u32 v = ((u32)s[0] << 24) | ((u32)s[1] << 16) | ((u32)s[2] << 8) | s[3];
      machine_bus_write(phys, v, 4);
      s += 4, phys += 4, n -= 4;
    } else {
      machine_bus_write(phys++, *s++, 1);
      n--;
    }
  }
}

EXPORT_SYMBOL(memset_io);
void memset_io(volatile void __iomem *dst, int c, size_t n) {
  u64 phys;
  if (n == 0) return;
  if (!io_lookup(dst, n, &phys) || !machine_up()) {
    bad_io("memset_io", dst, n);
    return;
  }
  u8 b = (u8)c;
  u32 word = 0x01010101u * b;
  while (n) {
    if (!(phys & 3) && n >= 4) {
      machine_bus_write(phys, word, 4);
      phys += 4, n -= 4;
    } else {
      machine_bus_write(phys++, b, 1);
      n--;
    }
  }
}

// ---- the resource tree ----

struct resource ioport_resource = {.start = 0, .end = ~(resource_size_t)0, .name = "PCI IO", .flags = IORESOURCE_IO};
struct resource iomem_resource = {.start = 0, .end = ~(resource_size_t)0, .name = "PCI mem", .flags = IORESOURCE_MEM};

static DEFINE_RWLOCK(resource_lock);

// Inserts `n` among root's children; returns NULL, or the resource in the way.
static struct resource *__request_resource(struct resource *root, struct resource *n) {
  resource_size_t start = n->start;
  resource_size_t end = n->end;
  struct resource *tmp, **p;

  if (end < start) return root;
  if (start < root->start) return root;
  if (end > root->end) return root;
  p = &root->child;
  for (;;) {
    tmp = *p;
    if (!tmp || tmp->start > end) {
      n->sibling = tmp;
      *p = n;
      n->parent = root;
      return NULL;
    }
    p = &tmp->sibling;
    if (tmp->end < start) continue;
    return tmp;
  }
}

static int __release_resource(struct resource *old) {
  struct resource *tmp, **p;
  if (!old->parent) return -EINVAL;
  p = &old->parent->child;
  for (;;) {
    tmp = *p;
    if (!tmp) break;
    if (tmp == old) {
      *p = tmp->sibling;
      old->parent = NULL;
      return 0;
    }
    p = &tmp->sibling;
  }
  return -EINVAL;
}

EXPORT_SYMBOL(request_resource);
int request_resource(struct resource *root, struct resource *n) {
  write_lock(&resource_lock);
  struct resource *conflict = __request_resource(root, n);
  write_unlock(&resource_lock);
  return conflict ? -EBUSY : 0;
}

EXPORT_SYMBOL(allocate_resource);
int allocate_resource(struct resource *root, struct resource *n, resource_size_t size, resource_size_t min,
                      resource_size_t max, resource_size_t align,
                      resource_size_t (*alignf)(void *, const struct resource *, resource_size_t, resource_size_t),
                      void *alignf_data) {
  if (!size || !align || (align & (align - 1))) return -EINVAL;
  write_lock(&resource_lock);
  int ret = -EBUSY;
  resource_size_t lo = root->start > min ? root->start : min;
  resource_size_t hi = root->end < max ? root->end : max;
  resource_size_t start = (lo + align - 1) & ~(align - 1);
  bool room = start >= lo;
  // Children are sorted and disjoint: one pass moves the candidate past each one in the way.
  for (struct resource *tmp = root->child; tmp && room; tmp = tmp->sibling) {
    if (tmp->end < start) continue;
    if (tmp->start > start + size - 1) break;
    room = tmp->end + align > tmp->end;
    start = (tmp->end + align) & ~(align - 1);
  }
  if (room && start >= lo && start + size - 1 >= start && start + size - 1 <= hi) {
    n->start = start;
    n->end = start + size - 1;
    ret = __request_resource(root, n) ? -EBUSY : 0;
  }
  write_unlock(&resource_lock);
  return ret;
}
EXPORT_SYMBOL(release_resource);
int release_resource(struct resource *old) {
  write_lock(&resource_lock);
  int ret = __release_resource(old);
  write_unlock(&resource_lock);
  return ret;
}

EXPORT_SYMBOL(__request_region);
struct resource *__request_region(struct resource *parent, resource_size_t start, resource_size_t n,
                                  const char *name, int flags) {
  struct resource *res = (struct resource *)kzalloc(sizeof(*res), GFP_KERNEL);
  if (!res) return NULL;
  res->name = name;
  res->start = start;
  res->end = start + n - 1;
  res->flags = IORESOURCE_BUSY | (unsigned long)(unsigned)flags;

  write_lock(&resource_lock);
  for (;;) {
    struct resource *conflict = __request_resource(parent, res);
    if (!conflict) break;
    if (conflict != parent) {
      // Inside a bridge or window that is not itself busy: descend into it.
      parent = conflict;
      if (!(conflict->flags & IORESOURCE_BUSY)) continue;
    }
    kfree(res);
    res = NULL;
    break;
  }
  write_unlock(&resource_lock);
  return res;
}

EXPORT_SYMBOL(__release_region);
void __release_region(struct resource *parent, resource_size_t start, resource_size_t n) {
  struct resource **p = &parent->child;
  resource_size_t end = start + n - 1;

  write_lock(&resource_lock);
  for (;;) {
    struct resource *res = *p;
    if (!res) break;
    if (res->start <= start && res->end >= end) {
      if (!(res->flags & IORESOURCE_BUSY)) {
        p = &res->child;
        continue;
      }
      if (res->start != start || res->end != end) break;
      *p = res->sibling;
      write_unlock(&resource_lock);
      kfree(res);
      return;
    }
    p = &res->sibling;
  }
  write_unlock(&resource_lock);
  printk(KERN_WARNING "Trying to free nonexistent resource <%016llx-%016llx>\n", (unsigned long long)start,
         (unsigned long long)end);
}
