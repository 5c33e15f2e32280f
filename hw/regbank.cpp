#include "hw/regbank.h"

#include <cstdio>

namespace hw {

RegBank::RegBank(const char *device, std::span<const RegDef> defs, const Clock *clock)
    : device_(device), defs_(defs), clock_(clock), values_(defs.size()) {
  reset();
}

void RegBank::reset() {
  for (size_t i = 0; i < defs_.size(); i++) values_[i] = defs_[i].reset;
}

int RegBank::index_of(u32 offset) const {
  for (size_t i = 0; i < defs_.size(); i++)
    if (defs_[i].offset == offset) return (int)i;
  return -1;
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
  u32 keep = d.ro_mask | d.w1c_mask;
  u32 nv = (old & keep) | (val & ~keep);
  nv &= ~(val & d.w1c_mask);
  values_[i] = nv;
  if (!(d.flags & REG_NOLOG)) {
    std::lock_guard<std::mutex> g(log_lock_);
    log_.push({.t_ns = clock_ ? clock_->now_ns() : 0, .offset = offset, .value = val});
  }
  return true;
}

u32 RegBank::get(u32 offset) const {
  int i = index_of(offset);
  return i < 0 ? 0xffffffff : values_[i];
}

void RegBank::set(u32 offset, u32 val) {
  int i = index_of(offset);
  if (i >= 0) values_[i] = val;
}

std::vector<RegWrite> RegBank::writes() const {
  std::lock_guard<std::mutex> g(log_lock_);
  return log_.entries();
}

void RegBank::clear_log() {
  std::lock_guard<std::mutex> g(log_lock_);
  log_.clear();
}

}  // namespace hw
