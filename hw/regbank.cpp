/*
 * Holds a device's registers as a table of definitions with a parallel array of values, both
 * addressed by row number. An offset is turned into a row through an index built once in the
 * constructor. Bus accesses apply the read and write rules of the row and complain about unknown
 * offsets, while get, set and row reach the stored value directly for the device model's own use.
 */
#include "hw/regbank.h"

#include <algorithm>
#include <cstdio>

namespace hw {

RegBank::RegBank(const char *device, std::span<const RegDef> defs, const Clock *clock)
    : device_(device), defs_(defs), clock_(clock), values_(defs.size()) {
  build_index();
  reset();
}

// Every bus access looks its register up: a word-aligned table of small
// offsets is indexed directly, any other through an open-addressed hash of
// its offsets (at most half full). Where a table holds an offset twice, its
// first row answers.
void RegBank::build_index() {
  u32 top = 0;
  bool aligned = true;
  for (const RegDef &d : defs_) {
    top = std::max(top, d.offset);
    aligned = aligned && !(d.offset & 3);
  }
  if (aligned && top < DIRECT_LIMIT) {
    direct_.assign(top / 4 + 1, -1);
    // Runs backwards so that the first of two rows with the same offset is written last and wins.
    for (size_t i = defs_.size(); i-- > 0;) direct_[defs_[i].offset / 4] = (int)i;
    return;
  }
  // A power of two lets n - 1 serve as the wrap mask; five rows give 16 slots. The free half
  // guarantees that a probe for an unknown offset meets an empty slot and ends.
  size_t n = 1;
  while (n < 2 * defs_.size()) n *= 2;
  hashed_.assign(n, Slot{.offset = 0, .index = -1});
  for (size_t i = 0; i < defs_.size(); i++) {
    size_t h = slot_of(defs_[i].offset);
    while (hashed_[h].index >= 0 && hashed_[h].offset != defs_[i].offset) h = (h + 1) & (n - 1);
    if (hashed_[h].index < 0) hashed_[h] = {.offset = defs_[i].offset, .index = (int)i};
  }
}

size_t RegBank::slot_of(u32 offset) const {
  return (size_t)(((offset >> 2) ^ (offset << 7)) * 0x9e3779b1u) & (hashed_.size() - 1);
}

void RegBank::reset() {
  for (size_t i = 0; i < defs_.size(); i++) values_[i] = defs_[i].reset;
}

int RegBank::index_of(u32 offset) const {
  // Misaligned offsets and those past the table are unknown; gaps inside it hold -1.
  if (!direct_.empty()) return (offset & 3) || offset / 4 >= direct_.size() ? -1 : direct_[offset / 4];
  if (hashed_.empty()) return -1;
  for (size_t h = slot_of(offset);; h = (h + 1) & (hashed_.size() - 1)) {
    const Slot &s = hashed_[h];
    if (s.index < 0 || s.offset == offset) return s.index;
  }
}

const RegDef *RegBank::find(u32 offset) const {
  int i = index_of(offset);
  return i < 0 ? nullptr : &defs_[i];
}

bool RegBank::bus_read(u32 offset, u32 *val) {
  int i = index_of(offset);
  if (i < 0) {
    unmodelled_++;
    std::fprintf(stderr, "hw: %s: read of unmodelled register 0x%x\n", device_, offset);
    *val = 0xffffffff;
    return false;
  }
  const RegDef &d = defs_[i];
  *val = (d.flags & REG_WO) ? 0 : values_[i];
  // Cleared after the value was taken, so the reader still sees the old contents.
  if (d.flags & REG_RC) values_[i] = 0;
  return true;
}

bool RegBank::bus_write(u32 offset, u32 val, u32 *old_out) {
  int i = index_of(offset);
  if (i < 0) {
    unmodelled_++;
    std::fprintf(stderr, "hw: %s: write 0x%x to unmodelled register 0x%x\n", device_, val, offset);
    return false;
  }
  const RegDef &d = defs_[i];
  u32 old = values_[i];
  if (old_out) *old_out = old;
  // Read-only and write-one-to-clear bits first keep their old value, then ones written to the
  // latter clear them: old 0x05, w1c_mask 0x0f and a write of 0x01 leave 0x04.
  u32 keep = d.ro_mask | d.w1c_mask;
  u32 nv = (old & keep) | (val & ~keep);
  nv &= ~(val & d.w1c_mask);
  values_[i] = nv;
  if (!(d.flags & REG_NOLOG)) {
    std::lock_guard<Mutex> g(log_lock_);
    // Logs the value as the bus sent it, before masking.
    log_.push({.t_ns = clock_ ? clock_->now_ns() : 0, .offset = offset, .value = val});
  }
  return true;
}

u32 RegBank::get(u32 offset) const {
  int i = index_of(offset);
  return i < 0 ? 0xffffffff : values_[i];
}

// Ignores the masks and the log, so a model can change bits that the bus cannot. An unknown offset
// is ignored.
void RegBank::set(u32 offset, u32 val) {
  int i = index_of(offset);
  if (i >= 0) values_[i] = val;
}

u32 *RegBank::row(u32 offset) {
  int i = index_of(offset);
  return i < 0 ? nullptr : &values_[i];
}

std::vector<RegWrite> RegBank::writes() const {
  std::lock_guard<Mutex> g(log_lock_);
  return log_.entries();
}

void RegBank::clear_log() {
  std::lock_guard<Mutex> g(log_lock_);
  log_.clear();
}

}  // namespace hw
