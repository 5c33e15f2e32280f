// The boot flash: an 8 MiB NOR device, 8 bits wide, AMD command set, 64
// uniform 128 KiB sectors, at the top of the physical address space
// (0xff800000; the CCSR window inside it takes precedence).
//
// Read-array mode after reset. Writing 0x98 at offset 0x55 enters CFI query
// mode (the query structure from offset 0x10: "QRY", command set 0x0002, size
// 2^23, one erase-block region of 64 x 128 KiB); 0xf0 or 0xff goes back to read
// array. Programming and erase (the unlock cycles 0xaa@0x555, 0x55@0x2aa, then
// 0xa0 or 0x80..0x30) complete at once. Other command writes are reported.
#pragma once
#include <mutex>
#include "hw/base.h"

namespace hw {

constexpr u32 BOOT_FLASH_BASE = 0xff800000u;
constexpr u32 BOOT_FLASH_SIZE = 0x800000u;
constexpr u32 BOOT_FLASH_SECTOR = 0x20000u;

class NorFlash : public MmioDevice {
 public:
  NorFlash();
  ~NorFlash() override;
  NorFlash(const NorFlash &) = delete;
  NorFlash &operator=(const NorFlash &) = delete;
  // ---- wires ----
  void load(u32 off, const void *data, size_t len);
  u8 byte(u32 off) const;
  unsigned bad_commands() const { return bad_; }

  u64 mmio_read(u64 off, unsigned size) override;
  void mmio_write(u64 off, u64 val, unsigned size) override;
  const char *mmio_name() const override { return "boot-flash"; }

 private:
  enum Mode { READ_ARRAY, CFI_QUERY };
  u8 read_byte(u32 off) const;
  void command(u32 off, u8 v);
  mutable std::mutex lock_;
  // The array holds each byte's complement, so that erased flash (0xff) is
  // anonymous memory that reads as zero and costs nothing until programmed.
  u8 *inv_;
  Mode mode_ = READ_ARRAY;
  unsigned cycle_ = 0;  // position in the unlock sequence
  bool erase_setup_ = false, program_ = false;
  unsigned bad_ = 0;
};

}  // namespace hw
