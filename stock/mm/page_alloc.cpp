// The page allocator: one struct page per page of the machine's RAM and a buddy
// allocator (orders 0..MAX_ORDER-1) over the pages the early layout left free.
// Kernel addresses are host pointers into the RAM arena; the arena offset is the
// physical address and physical + PAGE_OFFSET the 32-bit kernel virtual address.
#include <stdlib.h>
#include <string.h>

#include "kernel/host/host.h"
#include "internal.h"
#include "mm/mm.h"
#include "linux/export.h"
#include "linux/kernel.h"
#include "linux/lmb.h"
#include "linux/mm.h"
#include "linux/spinlock.h"
#include "sim/sim.h"

EXPORT_SYMBOL(mem_map);
struct page *mem_map;
EXPORT_SYMBOL(totalram_pages);
unsigned long totalram_pages;
unsigned long max_pfn;

namespace {

struct free_area {
  struct list_head free_list;
  unsigned long nr_free;
};

struct zone {
  spinlock_t lock;
  bool ready;
  struct free_area free_area[MAX_ORDER];
  unsigned long free_pages;
};

struct zone zone = {.lock = SPIN_LOCK_UNLOCKED, .ready = false, .free_area = {}, .free_pages = 0};

inline bool page_flag(const struct page *p, int bit) {
  return __atomic_load_n(&p->flags, __ATOMIC_RELAXED) & (1UL << bit);
}
inline void set_page_flags(struct page *p, unsigned long v) { __atomic_store_n(&p->flags, v, __ATOMIC_RELAXED); }
inline void set_page_flag(struct page *p, int bit) { __atomic_fetch_or(&p->flags, 1UL << bit, __ATOMIC_RELAXED); }
inline void clear_page_flag(struct page *p, int bit) {
  __atomic_fetch_and(&p->flags, ~(1UL << bit), __ATOMIC_RELAXED);
}

inline unsigned long pfn_of(const struct page *p) { return (unsigned long)(p - mem_map); }

void bad_page(struct page *page, const char *reason) {
  printk(KERN_ALERT "BUG: Bad page state: pfn %05lx flags %#lx count %d (%s)\n", pfn_of(page),
         page->flags, atomic_read(&page->_count), reason);
  dump_stack();
}

// Called with the zone lock held: puts the block back and merges it with its
// free buddy as far as possible.
void __free_one_page(unsigned long pfn, unsigned int order) {
  while (order < MAX_ORDER - 1) {
    unsigned long buddy_pfn = pfn ^ (1UL << order);
    if (buddy_pfn >= max_pfn) break;
    struct page *buddy = mem_map + buddy_pfn;
    if (!page_flag(buddy, PG_buddy) || buddy->order != order) break;
    list_del(&buddy->lru);
    zone.free_area[order].nr_free--;
    clear_page_flag(buddy, PG_buddy);
    buddy->order = 0;
    pfn &= ~(1UL << order);
    order++;
  }
  struct page *head = mem_map + pfn;
  head->order = order;
  set_page_flag(head, PG_buddy);
  list_add(&head->lru, &zone.free_area[order].free_list);
  zone.free_area[order].nr_free++;
}

// A page as neither allocated nor owned: no flags, no slab, no count.
void clear_page_state(struct page *p) {
  set_page_flags(p, 0);
  p->slab = NULL;
  p->freelist = NULL;
  p->inuse = 0;
  p->private_ = 0;
  atomic_set(&p->_count, 0);
}

// Returns whether any page of the block was poisoned when it was freed: a
// block that never was (RAM handed over at boot and not used since) has
// nothing to unpoison, and unpoisoning it would only touch its shadow.
bool prep_new_page(struct page *head, unsigned int order) {
  unsigned long head_pfn = pfn_of(head);
  unsigned long n = 1UL << order;
  bool poisoned = false;
  for (unsigned long i = 0; i < n; i++) {
    struct page *p = head + i;
    if (page_flag(p, PG_poisoned)) poisoned = true;
    clear_page_state(p);
    p->order = 0;
    if (i) {
      set_page_flag(p, PG_tail);
      p->private_ = head_pfn;
    }
    INIT_LIST_HEAD(&p->lru);
  }
  head->order = order;
  if (order) set_page_flag(head, PG_head);
  atomic_set(&head->_count, 1);
  return poisoned;
}

void free_pages_block(struct page *head, unsigned int order) {
  unsigned long n = 1UL << order;
  for (unsigned long i = 0; i < n; i++) {
    clear_page_state(head + i);
#ifdef MM_ASAN
    set_page_flag(head + i, PG_poisoned);
#endif
  }
  mm_poison(page_address(head), PAGE_SIZE << order);
  unsigned long flags;
  spin_lock_irqsave(&zone.lock, flags);
  zone.free_pages += n;
  __free_one_page(pfn_of(head), order);
  spin_unlock_irqrestore(&zone.lock, flags);
}

}  // namespace


// ---- address conversions ----

EXPORT_SYMBOL(virt_to_phys);
phys_addr_t virt_to_phys(const volatile void *address) {
  const unsigned char *base = mm_ram_base();
  uintptr_t p = (uintptr_t)address;
  if (base && p >= (uintptr_t)base && p - (uintptr_t)base < mm_ram_size()) return (phys_addr_t)(p - (uintptr_t)base);
  WARN(1, "virt_to_phys: %p is not in the kernel's memory\n", (const void *)address);
  return 0xffffffffu;
}

EXPORT_SYMBOL(phys_to_virt);
void *phys_to_virt(unsigned long address) {
  unsigned char *base = mm_ram_base();
  if (!base) return NULL;
  return (void *)((uintptr_t)base + address);
}

EXPORT_SYMBOL(kva_of);
u32 kva_of(const volatile void *address) {
  if (!address) return 0;
  phys_addr_t pa = virt_to_phys(address);
  if (pa == 0xffffffffu) return 0;
  return (u32)(pa + PAGE_OFFSET);
}

EXPORT_SYMBOL(kva_to_ptr);
void *kva_to_ptr(u32 kva) {
  if (!kva) return NULL;
  if (kva < PAGE_OFFSET || kva - PAGE_OFFSET >= mm_ram_size()) {
    WARN(1, "kva_to_ptr: %#x is not a kernel address\n", kva);
    return NULL;
  }
  return phys_to_virt(kva - PAGE_OFFSET);
}

int virt_addr_valid(const volatile void *address) {
  const unsigned char *base = mm_ram_base();
  uintptr_t p = (uintptr_t)address;
  if (!base || p < (uintptr_t)base || p - (uintptr_t)base >= mm_ram_size()) return 0;
  return ((p - (uintptr_t)base) >> PAGE_SHIFT) < max_pfn;
}

EXPORT_SYMBOL(virt_to_page);
struct page *virt_to_page(const volatile void *addr) {
  if (!mem_map) return NULL;
  phys_addr_t pa = virt_to_phys(addr);
  if (pa == 0xffffffffu || (pa >> PAGE_SHIFT) >= max_pfn) return NULL;
  return mem_map + (pa >> PAGE_SHIFT);
}

EXPORT_SYMBOL(pfn_to_page);
struct page *pfn_to_page(unsigned long pfn) { return mem_map + pfn; }

EXPORT_SYMBOL(page_to_pfn);
unsigned long page_to_pfn(const struct page *page) { return (unsigned long)(page - mem_map); }

EXPORT_SYMBOL(page_address);
void *page_address(const struct page *page) {
  return phys_to_virt((unsigned long)(page - mem_map) << PAGE_SHIFT);
}

int pfn_valid(unsigned long pfn) { return mem_map && pfn < max_pfn; }

// ---- page state ----

struct page *compound_head(struct page *page) {
  if (page_flag(page, PG_tail)) return mem_map + page->private_;
  return page;
}

int PageReserved(const struct page *page) { return page_flag(page, PG_reserved); }
void SetPageReserved(struct page *page) { set_page_flag(page, PG_reserved); }
void ClearPageReserved(struct page *page) { clear_page_flag(page, PG_reserved); }

int page_count(struct page *page) { return atomic_read(&compound_head(page)->_count); }
void init_page_count(struct page *page) { atomic_set(&page->_count, 1); }

EXPORT_SYMBOL(get_page);
void get_page(struct page *page) {
  page = compound_head(page);
  if (atomic_read(&page->_count) <= 0) bad_page(page, "get_page on a free page");
  atomic_inc(&page->_count);
}

static void release_page(struct page *head, unsigned int order) {
  if (page_flag(head, PG_reserved)) {
    // Memory of the early layout is not the allocator's to take back.
    bad_page(head, "freeing a reserved page");
    atomic_set(&head->_count, 1);
    return;
  }
  free_pages_block(head, order);
}

EXPORT_SYMBOL(put_page);
void put_page(struct page *page) {
  page = compound_head(page);
  int c = atomic_read(&page->_count);
  if (c <= 0) {
    bad_page(page, "put_page on a free page");
    return;
  }
  if (atomic_dec_and_test(&page->_count)) release_page(page, page->order);
}

unsigned long nr_free_pages(void) { return __atomic_load_n(&zone.free_pages, __ATOMIC_RELAXED); }

// ---- allocation ----

struct page *__alloc_pages_uncounted(gfp_t gfp_mask, unsigned int order) {
  if (order >= MAX_ORDER) {
    if (!(gfp_mask & __GFP_NOWARN)) WARN(1, "alloc_pages: order %u too large\n", order);
    return NULL;
  }
  if (!zone.ready) {
    WARN(1, "alloc_pages: called before mem_init\n");
    return NULL;
  }
  struct page *page = NULL;
  unsigned long flags;
  spin_lock_irqsave(&zone.lock, flags);
  for (unsigned int o = order; o < MAX_ORDER; o++) {
    struct free_area *area = &zone.free_area[o];
    if (list_empty(&area->free_list)) continue;
    page = list_first_entry(&area->free_list, struct page, lru);
    list_del(&page->lru);
    area->nr_free--;
    clear_page_flag(page, PG_buddy);
    // Split: hand the upper halves back until the block has the wanted order.
    unsigned long pfn = pfn_of(page);
    while (o > order) {
      o--;
      struct page *upper = mem_map + pfn + (1UL << o);
      upper->order = o;
      set_page_flag(upper, PG_buddy);
      list_add(&upper->lru, &zone.free_area[o].free_list);
      zone.free_area[o].nr_free++;
    }
    zone.free_pages -= 1UL << order;
    break;
  }
  spin_unlock_irqrestore(&zone.lock, flags);

  if (!page) {
    if (!(gfp_mask & __GFP_NOWARN))
      printk(KERN_WARNING "page allocation failure. order:%u, mode:0x%x\n", order, gfp_mask);
    return NULL;
  }
  bool poisoned = prep_new_page(page, order);
  void *addr = page_address(page);
  if (poisoned) mm_unpoison(addr, PAGE_SIZE << order);
  if (gfp_mask & __GFP_ZERO) memset(addr, 0, PAGE_SIZE << order);
  return page;
}

EXPORT_SYMBOL(alloc_pages);
struct page *alloc_pages(gfp_t gfp_mask, unsigned int order) {
  if (!(gfp_mask & __GFP_NOFAIL) && sim_fault_should_fail(SIM_FAULT_ALLOC)) return NULL;
  if (order == MAX_ORDER - 1 && !(gfp_mask & __GFP_NOFAIL) && sim_fault_should_fail(SIM_FAULT_TOP_ORDER)) return NULL;
  return __alloc_pages_uncounted(gfp_mask, order);
}

EXPORT_SYMBOL(__get_free_pages);
unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order) {
  struct page *page = alloc_pages(gfp_mask & ~__GFP_HIGHMEM, order);
  return page ? (unsigned long)page_address(page) : 0;
}

EXPORT_SYMBOL(get_zeroed_page);
unsigned long get_zeroed_page(gfp_t gfp_mask) { return __get_free_pages(gfp_mask | __GFP_ZERO, 0); }

EXPORT_SYMBOL(__free_pages);
void __free_pages(struct page *page, unsigned int order) {
  if (!page) return;
  if (page_flag(page, PG_tail)) {
    bad_page(page, "freeing a tail page");
    return;
  }
  int c = atomic_read(&page->_count);
  if (c <= 0) {
    bad_page(page, "double free");
    return;
  }
  if (atomic_dec_and_test(&page->_count)) {
    if (order != page->order) {
      printk(KERN_WARNING "__free_pages: pfn %05lx allocated with order %u freed with order %u\n", pfn_of(page),
             page->order, order);
      order = page->order;
    }
    release_page(page, order);
  }
}

EXPORT_SYMBOL(free_pages);
void free_pages(unsigned long addr, unsigned int order) {
  if (addr == 0) return;
  struct page *page = virt_to_page((const void *)addr);
  if (!page) {
    WARN(1, "free_pages: %#lx is not a page of the kernel's memory\n", addr);
    return;
  }
  __free_pages(page, order);
}

EXPORT_SYMBOL(get_order);
int get_order(unsigned long size) {
  int order = -1;
  size = (size - 1) >> (PAGE_SHIFT - 1);
  do {
    size >>= 1;
    order++;
  } while (size);
  return order;
}

// ---- vmalloc: physically contiguous pages stand in for the vmalloc area ----

static void *vmalloc_gfp(unsigned long size, gfp_t gfp) {
  if (size == 0 || size > (PAGE_SIZE << KMALLOC_MAX_ORDER)) return NULL;
  if (sim_fault_should_fail(SIM_FAULT_ALLOC)) return NULL;
  struct page *page = __alloc_pages_uncounted(gfp, get_order(size));
  if (!page) return NULL;
  void *addr = page_address(page);
  // Only the requested bytes are addressable: an overrun is reported.
  mm_poison((char *)addr + size, (PAGE_SIZE << page->order) - size);
  return addr;
}

EXPORT_SYMBOL(vmalloc);
void *vmalloc(unsigned long size) { return vmalloc_gfp(size, GFP_KERNEL | __GFP_HIGHMEM); }

EXPORT_SYMBOL(vzalloc);
void *vzalloc(unsigned long size) { return vmalloc_gfp(size, GFP_KERNEL | __GFP_HIGHMEM | __GFP_ZERO); }

EXPORT_SYMBOL(vmalloc_user);
void *vmalloc_user(unsigned long size) {
  // Handed to user space with remap: whole pages, all zeroed.
  return vmalloc_gfp(PAGE_ALIGN(size), GFP_KERNEL | __GFP_HIGHMEM | __GFP_ZERO);
}

EXPORT_SYMBOL(vfree);
void vfree(const void *addr) {
  if (!addr) return;
  struct page *page = virt_to_page(addr);
  if (!page || page_flag(page, PG_tail) || page_address(page) != addr) {
    WARN(1, "vfree: trying to free an invalid area %p\n", addr);
    return;
  }
  __free_pages(page, page->order);
}

// ---- boot ----

// A page the early layout keeps: never the allocator's.
static void mark_reserved(unsigned long first, unsigned long last) {
  for (unsigned long pfn = first; pfn < last; pfn++) {
    struct page *p = mem_map + pfn;
    INIT_LIST_HEAD(&p->lru);
    set_page_flags(p, 1UL << PG_reserved);
    atomic_set(&p->_count, 1);
  }
}

// Hands the free pages [first, last) to the buddy allocator in the largest
// aligned blocks that fit. Only each block's head is written: the other pages'
// struct page stay as mmap gave them (zero: free, no flags), and the memory
// itself is not touched. Called with the zone lock held.
static void free_boot_range(unsigned long first, unsigned long last) {
  while (first < last) {
    unsigned int order = MAX_ORDER - 1;
    while (order && ((first & ((1UL << order) - 1)) || first + (1UL << order) > last)) order--;
    __free_one_page(first, order);
    zone.free_pages += 1UL << order;
    totalram_pages += 1UL << order;
    first += 1UL << order;
  }
}

// The first page at or above `pfn` that a reservation touches, or `limit`.
static unsigned long next_reserved_pfn(unsigned long pfn, unsigned long limit) {
  u64 addr = (u64)pfn << PAGE_SHIFT;
  unsigned long next = limit;
  for (unsigned long i = 0; i < lmb.reserved.cnt; i++) {
    const struct lmb_property *r = &lmb.reserved.region[i];
    if (r->size == 0 || r->base + r->size <= addr) continue;
    unsigned long at = r->base <= addr ? pfn : (unsigned long)min(r->base >> PAGE_SHIFT, (u64)limit);
    if (at < next) next = at;
  }
  return next;
}

// The first page at or after `pfn` that no reservation touches, or `limit`.
static unsigned long reserved_run_end(unsigned long pfn, unsigned long limit) {
  unsigned long end = pfn;
  long i;
  while (end < limit && (i = lmb_overlaps_region(&lmb.reserved, (u64)end << PAGE_SHIFT, PAGE_SIZE)) >= 0) {
    const struct lmb_property *r = &lmb.reserved.region[i];
    u64 top = (r->base + r->size + PAGE_SIZE - 1) >> PAGE_SHIFT;
    end = (unsigned long)max((u64)end + 1, min(top, (u64)limit));
  }
  return end;
}

void mem_init(void) {
  if (zone.ready) return;
  u64 ram_size = mm_ram_size();
  if (!ram_size) panic("mem_init: no physical memory");

  // Without an early layout the whole of RAM is memory, nothing reserved.
  if (lmb.memory.cnt == 0 || lmb_phys_mem_size() == 0) {
    if (lmb.memory.cnt == 0) lmb_init();
    lmb_add(0, ram_size);
  }
  lmb_analyze();

  u64 end = lmb_end_of_DRAM();
  if (end > ram_size) end = ram_size;
  max_pfn = (unsigned long)(end >> PAGE_SHIFT);
  // Anonymous memory reads as zero and costs nothing until written: only the
  // entries of reserved pages and of free blocks' heads are ever touched here.
  void *map = host_reserve(max_pfn * sizeof(struct page), HOST_MEM_RW);
  if (!map) panic("mem_init: cannot allocate mem_map for %lu pages", max_pfn);
  mem_map = (struct page *)map;

  for (unsigned int o = 0; o < MAX_ORDER; o++) {
    INIT_LIST_HEAD(&zone.free_area[o].free_list);
    zone.free_area[o].nr_free = 0;
  }
  zone.ready = true;

  // Pages outside memory and pages a reservation touches are reserved; the
  // rest goes to the buddy allocator. Free memory is not poisoned here (that
  // would walk the shadow of all of RAM): a page is poisoned once it has been
  // handed out and taken back.
  unsigned long reserved = 0;
  unsigned long done = 0;
  unsigned long flags;
  spin_lock_irqsave(&zone.lock, flags);
  for (unsigned long r = 0; r < lmb.memory.cnt; r++) {
    u64 base = lmb.memory.region[r].base;
    u64 top = base + lmb.memory.region[r].size;
    unsigned long first = (unsigned long)min((base + PAGE_SIZE - 1) >> PAGE_SHIFT, (u64)max_pfn);
    unsigned long last = (unsigned long)min(top >> PAGE_SHIFT, (u64)max_pfn);
    if (first < done) first = done;
    if (first > done) mark_reserved(done, first);
    unsigned long pfn = first;
    while (pfn < last) {
      unsigned long stop = next_reserved_pfn(pfn, last);
      if (stop > pfn) {
        free_boot_range(pfn, stop);
        pfn = stop;
        continue;
      }
      stop = reserved_run_end(pfn, last);
      mark_reserved(pfn, stop);
      reserved += stop - pfn;
      pfn = stop;
    }
    if (last > done) done = last;
  }
  if (done < max_pfn) mark_reserved(done, max_pfn);
  spin_unlock_irqrestore(&zone.lock, flags);

  printk(KERN_INFO "Memory: %luk/%luk available (%luk reserved)\n", totalram_pages << (PAGE_SHIFT - 10),
         (unsigned long)(lmb_phys_mem_size() >> 10), reserved << (PAGE_SHIFT - 10));
}

void free_initrd_mem(unsigned long start, unsigned long end) {
  if (start < end) printk(KERN_INFO "Freeing initrd memory: %ldk freed\n", (long)((end - start) >> 10));
  for (; start < end; start += PAGE_SIZE) {
    struct page *page = virt_to_page((const void *)start);
    if (!page) break;
    ClearPageReserved(page);
    init_page_count(page);
    page->order = 0;
    free_page(start);
    totalram_pages++;
  }
}

