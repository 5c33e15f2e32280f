// Registers as data: each device model describes its registers in one table
// (name, offset, reset value, read-only mask, write-1-to-clear mask, hooks) and
// keeps a log of the recent writes with the virtual time of each. Accesses to offsets
// that the table does not hold are reported loudly and read as all ones.
#pragma once
#include <mutex>
#include <span>
#include <vector>
#include "hw/access_log.h"
#include "hw/base.h"
#include "hw/lock.h"
#include "hw/clock.h"

namespace hw {

enum RegFlags : u32 {
  REG_RW = 0,
  REG_WO = 1u << 0,      // reads give 0; writes are only logged and kept
  REG_RC = 1u << 1,      // read clears the register
  REG_NOLOG = 1u << 2,   // frequent writes that would flood the log
  REG_I2C_WORD = 1u << 3,  // an I2C register of two bytes, least significant first
};

struct RegDef {
  const char *name;
  u32 offset;
  u32 reset;
  u32 ro_mask;   // bits that writes do not change (set by the model only)
  u32 w1c_mask;  // bits cleared by writing 1
  u32 flags;
};

struct RegWrite {
  u64 t_ns;
  u32 offset;
  u32 value;  // the value written on the bus
};

class RegBank {
 public:
  RegBank(const char *device, std::span<const RegDef> defs, const Clock *clock);

  void reset();
  const RegDef *find(u32 offset) const;
  // Bus accesses: masks and modes applied. Returns false for an unmodelled offset.
  bool bus_read(u32 offset, u32 *val);
  bool bus_write(u32 offset, u32 val, u32 *old_out = nullptr);
  // Model-side accesses: no masks, no log.
  u32 get(u32 offset) const;
  void set(u32 offset, u32 val);
  // The value cell of a register, resolved once by a model for the registers it
  // touches on every access (the cells do not move for the bank's life); null
  // for an offset the table does not hold.
  u32 *row(u32 offset);
  void set_bits(u32 offset, u32 bits) { set(offset, get(offset) | bits); }
  void clear_bits(u32 offset, u32 bits) { set(offset, get(offset) & ~bits); }

  std::vector<RegWrite> writes() const;
  void clear_log();
  unsigned unmodelled_accesses() const { return unmodelled_; }

 private:
  int index_of(u32 offset) const;
  void build_index();
  static constexpr u32 DIRECT_LIMIT = 0x10000;
  struct Slot {
    u32 offset;
    int index;
  };
  std::vector<int> direct_;   // by offset / 4, for aligned tables below DIRECT_LIMIT
  std::vector<Slot> hashed_;  // otherwise, by a hash of the offset
  size_t slot_of(u32 offset) const;
  const char *device_;
  std::span<const RegDef> defs_;
  const Clock *clock_;
  std::vector<u32> values_;
  mutable Mutex log_lock_;
  AccessLog<RegWrite> log_;
  unsigned unmodelled_ = 0;
};

}  // namespace hw
