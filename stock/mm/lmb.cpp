// Early memory regions: what RAM exists and what is reserved before the page
// allocator takes over. Both tables are kept sorted by base; neighbouring
// ranges merge as they are added.
#include "linux/lmb.h"

#include "internal.h"
#include "linux/kernel.h"

// Tracks physical address ranges in two tables, RAM and reservations, both held in the global lmb.
// After lmb_init resets them, RAM is added and ranges are reserved or freed; lmb_alloc searches
// RAM for a gap between reservations and records it as a new one. Additions go through
// lmb_add_region, which keeps the order that the top-down search and lmb_end_of_DRAM rely on. No
// function here takes a lock.
struct lmb lmb;

#define LMB_ALLOC_ANYWHERE (~(u64)0)
// The lowmem limit of a 32-bit PowerPC kernel: allocations stay in what the
// linear map covers.
#define LMB_REAL_LIMIT 0x30000000ULL

// Ranges are half-open, so two that merely touch do not overlap.
static int lmb_addrs_overlap(u64 base1, u64 size1, u64 base2, u64 size2) {
  return base1 < base2 + size2 && base2 < base1 + size1;
}

// Gives 1 when the second range starts where the first ends, -1 for the reverse, and 0 when they
// do not touch.
static long lmb_addrs_adjacent(u64 base1, u64 size1, u64 base2, u64 size2) {
  if (base2 == base1 + size1) return 1;
  if (base1 == base2 + size2) return -1;
  return 0;
}

static long lmb_regions_adjacent(struct lmb_region *rgn, unsigned long r1, unsigned long r2) {
  return lmb_addrs_adjacent(rgn->region[r1].base, rgn->region[r1].size, rgn->region[r2].base,
                            rgn->region[r2].size) > 0;
}

static void lmb_remove_region(struct lmb_region *rgn, unsigned long r) {
  for (unsigned long i = r; i + 1 < rgn->cnt; i++) rgn->region[i] = rgn->region[i + 1];
  rgn->cnt--;
}

static void lmb_coalesce_regions(struct lmb_region *rgn, unsigned long r1, unsigned long r2) {
  rgn->region[r1].size += rgn->region[r2].size;
  lmb_remove_region(rgn, r2);
}

void lmb_init(void) {
  // A zero-sized entry that the first add replaces keeps the add path simple.
  lmb.memory.region[0].base = 0;
  lmb.memory.region[0].size = 0;
  lmb.memory.cnt = 1;
  lmb.memory.size = 0;
  lmb.reserved.region[0].base = 0;
  lmb.reserved.region[0].size = 0;
  lmb.reserved.cnt = 1;
  lmb.reserved.size = 0;
}

// Run this again after later additions: lmb_add leaves memory.size alone, and lmb_phys_mem_size
// returns the stored sum whenever it is nonzero.
void lmb_analyze(void) {
  lmb.memory.size = 0;
  for (unsigned long i = 0; i < lmb.memory.cnt; i++) lmb.memory.size += lmb.memory.region[i].size;
}

// Returns the number of merges, 0 for a plain insert or an exact duplicate, or -1 when the table
// is full, so callers test for a negative value.
static long lmb_add_region(struct lmb_region *rgn, u64 base, u64 size) {
  unsigned long coalesced = 0;
  long i;

  if (rgn->cnt == 0 || (rgn->cnt == 1 && rgn->region[0].size == 0)) {
    rgn->region[0].base = base;
    rgn->region[0].size = size;
    rgn->cnt = 1;
    return 0;
  }

  for (i = 0; i < (long)rgn->cnt; i++) {
    u64 rgnbase = rgn->region[i].base;
    u64 rgnsize = rgn->region[i].size;
    if (rgnbase == base && rgnsize == size) return 0;  // already there
    long adjacent = lmb_addrs_adjacent(base, size, rgnbase, rgnsize);
    if (adjacent > 0) {
      rgn->region[i].base -= size;
      rgn->region[i].size += size;
      coalesced++;
      break;
    } else if (adjacent < 0) {
      rgn->region[i].size += size;
      coalesced++;
      break;
    }
  }

  // The grown entry may now reach its upper neighbour. With [0, 0x1000) and [0x2000, 0x3000)
  // present, adding [0x1000, 0x2000) extends the first entry, then joins both into [0, 0x3000) and
  // returns 2. Without a merge i equals cnt, and this test is false.
  if (i < (long)rgn->cnt - 1 && lmb_regions_adjacent(rgn, i, i + 1)) {
    lmb_coalesce_regions(rgn, i, i + 1);
    coalesced++;
  }
  if (coalesced) return coalesced;
  if (rgn->cnt >= MAX_LMB_REGIONS) return -1;

  // Could not merge: insert, keeping the table sorted.
  for (i = rgn->cnt - 1; i >= 0; i--) {
    if (base < rgn->region[i].base) {
      rgn->region[i + 1] = rgn->region[i];
    } else {
      rgn->region[i + 1].base = base;
      rgn->region[i + 1].size = size;
      break;
    }
  }
  // The loop has moved every entry up but never wrote slot 0, which still holds the old lowest
  // base to compare with.
  if (base < rgn->region[0].base) {
    rgn->region[0].base = base;
    rgn->region[0].size = size;
  }
  rgn->cnt++;
  return 0;
}

long lmb_add(u64 base, u64 size) {
  if (base == 0) lmb.rmo_size = size;
  return lmb_add_region(&lmb.memory, base, size);
}

static long __lmb_remove(struct lmb_region *rgn, u64 base, u64 size) {
  u64 rgnbegin = 0, rgnend = 0;
  u64 end = base + size;
  unsigned long i;

  for (i = 0; i < rgn->cnt; i++) {
    rgnbegin = rgn->region[i].base;
    rgnend = rgnbegin + rgn->region[i].size;
    if (rgnbegin <= base && end <= rgnend) break;
  }
  if (i == rgn->cnt) return -1;

  if (rgnbegin == base && rgnend == end) {
    lmb_remove_region(rgn, i);
    return 0;
  }
  if (rgnbegin == base) {
    rgn->region[i].base = end;
    rgn->region[i].size -= size;
    return 0;
  }
  if (rgnend == end) {
    rgn->region[i].size -= size;
    return 0;
  }
  // A hole in the middle: shorten this entry and add the part after the hole.
  rgn->region[i].size = base - rgn->region[i].base;
  // Removing [0x2000, 0x3000) from [0x1000, 0x5000) leaves [0x1000, 0x2000) above and adds
  // [0x3000, 0x5000) here.
  return lmb_add_region(rgn, end, rgnend - end);
}

long lmb_free(u64 base, u64 size) { return __lmb_remove(&lmb.reserved, base, size); }

long lmb_reserve(u64 base, u64 size) {
  BUG_ON(size == 0);
  return lmb_add_region(&lmb.reserved, base, size);
}

long lmb_overlaps_region(struct lmb_region *rgn, u64 base, u64 size) {
  unsigned long i;
  for (i = 0; i < rgn->cnt; i++) {
    if (rgn->region[i].size == 0) continue;
    if (lmb_addrs_overlap(base, size, rgn->region[i].base, rgn->region[i].size)) break;
  }
  return i < rgn->cnt ? (long)i : -1;
}

static u64 lmb_align_down(u64 addr, u64 size) { return addr & ~(size - 1); }
static u64 lmb_align_up(u64 addr, u64 size) { return (addr + (size - 1)) & ~(size - 1); }

// Returns 0 for failure, so address 0 is never handed out. The alignment must be a power of two,
// and the size is rounded up to it, so the reservation can be larger than the request.
static u64 __lmb_alloc_base(u64 size, u64 align, u64 max_addr) {
  u64 base = 0;

  if (size == 0) return 0;
  if (align == 0) align = 1;
  size = lmb_align_up(size, align);
  if (max_addr == LMB_ALLOC_ANYWHERE) max_addr = LMB_REAL_LIMIT;

  // Top-down: the highest fitting range below the limit that avoids every reservation.
  for (long i = (long)lmb.memory.cnt - 1; i >= 0; i--) {
    u64 lmbbase = lmb.memory.region[i].base;
    u64 lmbsize = lmb.memory.region[i].size;

    if (lmbsize < size) continue;
    if (lmbbase >= max_addr) continue;
    base = min(lmbbase + lmbsize, max_addr);
    // Keeps the unsigned subtraction below from wrapping.
    if (base < size) continue;
    base = lmb_align_down(base - size, align);

    while (base && lmbbase <= base) {
      long j = lmb_overlaps_region(&lmb.reserved, base, size);
      if (j < 0) {
        if (lmb_add_region(&lmb.reserved, base, size) < 0) return 0;
        return base;
      }
      // Retry just below the reservation in the way. For a 0x1000 block in RAM ending at 0x10000
      // with [0xf000, 0x10000) reserved, the candidate moves from 0xf000 to 0xe000.
      u64 res_base = lmb.reserved.region[j].base;
      if (res_base < size) break;
      base = lmb_align_down(res_base - size, align);
    }
  }
  return 0;
}

u64 lmb_alloc(u64 size, u64 align) { return __lmb_alloc_base(size, align, LMB_ALLOC_ANYWHERE); }

u64 lmb_phys_mem_size(void) {
  if (lmb.memory.size) return lmb.memory.size;
  u64 total = 0;
  for (unsigned long i = 0; i < lmb.memory.cnt; i++) total += lmb.memory.region[i].size;
  return total;
}

u64 lmb_end_of_DRAM(void) {
  if (lmb.memory.cnt == 0) return 0;
  unsigned long idx = lmb.memory.cnt - 1;
  // The last entry is the highest because the table is sorted by base.
  return lmb.memory.region[idx].base + lmb.memory.region[idx].size;
}

int lmb_is_reserved(u64 addr) {
  for (unsigned long i = 0; i < lmb.reserved.cnt; i++) {
    const struct lmb_property *r = &lmb.reserved.region[i];
    if (r->size == 0) continue;
    // Comparing with the last byte, not the end, keeps a range that reaches the top of the 64-bit
    // space from wrapping to 0.
    if (addr >= r->base && addr <= r->base + r->size - 1) return 1;
  }
  return 0;
}
