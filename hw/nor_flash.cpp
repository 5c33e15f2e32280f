#include "hw/nor_flash.h"

#include <cstdio>
#include <cstring>

namespace hw {

namespace {
// The CFI query structure, from offset 0x10.
constexpr u8 kCfi[] = {
    'Q', 'R', 'Y',
    0x02, 0x00,              // primary command set: AMD/Fujitsu
    0x40, 0x00,              // primary extended table
    0x00, 0x00, 0x00, 0x00,  // no alternate set
    0x27, 0x36, 0x00, 0x00,  // Vcc 2.7-3.6 V, no Vpp
    0x07, 0x07, 0x0a, 0x00,  // typical timeouts: write 128 us, buffer 128 us, erase 1 s
    0x01, 0x05, 0x04, 0x00,  // maximum timeouts
    23,                      // device size 2^23 bytes
    0x00, 0x00,              // interface: x8 only
    0x00, 0x00,              // no write buffer
    0x01,                    // one erase-block region
    0x3f, 0x00, 0x00, 0x02,  // 64 blocks of 0x200 * 256 bytes
};
}  // namespace

NorFlash::NorFlash() : mem_(BOOT_FLASH_SIZE, 0xff) {}

void NorFlash::load(u32 off, const void *data, size_t len) {
  std::lock_guard<std::mutex> g(lock_);
  if (off >= mem_.size()) return;
  std::memcpy(mem_.data() + off, data, std::min<size_t>(len, mem_.size() - off));
}

u8 NorFlash::byte(u32 off) const {
  std::lock_guard<std::mutex> g(lock_);
  return off < mem_.size() ? mem_[off] : 0xff;
}

u8 NorFlash::read_byte(u32 off) const {
  if (mode_ == CFI_QUERY) {
    if (off >= 0x10 && off < 0x10 + sizeof kCfi) return kCfi[off - 0x10];
    return 0;
  }
  return mem_[off];
}

void NorFlash::command(u32 off, u8 v) {
  if (program_) {
    mem_[off] &= v;  // programming only clears bits
    program_ = false;
    cycle_ = 0;
    return;
  }
  if (v == 0xf0 || v == 0xff) {
    mode_ = READ_ARRAY;
    cycle_ = 0;
    erase_setup_ = false;
    return;
  }
  if (v == 0x98 && (off & 0xff) == 0x55) {
    mode_ = CFI_QUERY;
    return;
  }
  if (cycle_ == 0 && v == 0xaa && (off & 0xfff) == 0x555) { cycle_ = 1; return; }
  if (cycle_ == 1 && v == 0x55 && (off & 0xfff) == 0x2aa) { cycle_ = 2; return; }
  if (cycle_ == 2 && (off & 0xfff) == 0x555 && (v == 0xa0 || v == 0x80)) {
    cycle_ = 0;
    if (v == 0xa0) program_ = true;
    else erase_setup_ = true;
    return;
  }
  if (cycle_ == 2 && erase_setup_ && v == 0x30) {
    u32 base = off & ~(BOOT_FLASH_SECTOR - 1);
    std::memset(mem_.data() + base, 0xff, BOOT_FLASH_SECTOR);
    erase_setup_ = false;
    cycle_ = 0;
    return;
  }
  bad_++;
  cycle_ = 0;
  std::fprintf(stderr, "hw: boot-flash: unknown command 0x%02x at 0x%x\n", v, off);
}

u64 NorFlash::mmio_read(u64 off, unsigned size) {
  std::lock_guard<std::mutex> g(lock_);
  u64 v = 0;
  for (unsigned i = 0; i < size; i++) v = (v << 8) | (off + i < mem_.size() ? read_byte((u32)(off + i)) : 0xff);
  return v;
}

void NorFlash::mmio_write(u64 off, u64 val, unsigned size) {
  std::lock_guard<std::mutex> g(lock_);
  if (size != 1 || off >= mem_.size()) {
    bad_++;
    std::fprintf(stderr, "hw: boot-flash: %u-byte write at 0x%llx\n", size, (unsigned long long)off);
    return;
  }
  command((u32)off, (u8)val);
}

}  // namespace hw
