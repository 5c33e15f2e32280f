/*
 * Models a byte-wide boot flash: reads return the array or the CFI query table, and writes drive a
 * command state machine that programs bytes and erases sectors. The array is stored inverted, so
 * untouched zero pages read as erased 0xff without being filled. The public methods take lock_;
 * read_byte and command expect it held and the offset in range.
 */
#include "hw/nor_flash.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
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

NorFlash::NorFlash() {
  void *p = mmap(nullptr, BOOT_FLASH_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    std::fprintf(stderr, "hw: boot-flash: cannot reserve its array\n");
    std::abort();
  }
  inv_ = static_cast<u8 *>(p);
}

NorFlash::~NorFlash() { munmap(inv_, BOOT_FLASH_SIZE); }

void NorFlash::load(u32 off, const void *data, size_t len) {
  std::lock_guard<std::mutex> g(lock_);
  if (off >= BOOT_FLASH_SIZE) return;
  const u8 *src = static_cast<const u8 *>(data);
  // The check above keeps this subtraction from wrapping; data beyond the end is dropped.
  size_t n = std::min<size_t>(len, BOOT_FLASH_SIZE - off);
  for (size_t i = 0; i < n; i++) inv_[off + i] = (u8)~src[i];
}

u8 NorFlash::byte(u32 off) const {
  std::lock_guard<std::mutex> g(lock_);
  return off < BOOT_FLASH_SIZE ? (u8)~inv_[off] : 0xff;
}

u8 NorFlash::read_byte(u32 off) const {
  if (mode_ == CFI_QUERY) {
    if (off >= 0x10 && off < 0x10 + sizeof kCfi) return kCfi[off - 0x10];
    return 0;
  }
  return (u8)~inv_[off];
}

void NorFlash::command(u32 off, u8 v) {
  // Tested before the commands, so that a data byte such as 0xf0 is programmed and not taken as a
  // reset.
  if (program_) {
    // In the inverted store, setting a bit clears it for the reader: 0xf0 programmed with 0x3c is
    // 0x0f | 0xc3 = 0xcf, which reads as 0x30.
    inv_[off] |= (u8)~v;  // programming only clears bits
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
    // Erase needs the two unlock writes a second time, so the count restarts while erase_setup_
    // remembers the first half.
    cycle_ = 0;
    if (v == 0xa0) program_ = true;
    else erase_setup_ = true;
    return;
  }
  if (cycle_ == 2 && erase_setup_ && v == 0x30) {
    // Any address in the sector will do; the mask rounds down to its start and relies on a
    // power-of-two sector size.
    u32 base = off & ~(BOOT_FLASH_SECTOR - 1);
    std::memset(inv_ + base, 0, BOOT_FLASH_SECTOR);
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
  // Bytes are joined big-endian, the lowest address on top: 0x12 then 0x34 reads as 0x1234. Bytes
  // past the end read as 0xff.
  for (unsigned i = 0; i < size; i++) v = (v << 8) | (off + i < BOOT_FLASH_SIZE ? read_byte((u32)(off + i)) : 0xff);
  return v;
}

void NorFlash::mmio_write(u64 off, u64 val, unsigned size) {
  std::lock_guard<std::mutex> g(lock_);
  // Wider writes are counted and dropped before they can disturb a command sequence.
  if (size != 1 || off >= BOOT_FLASH_SIZE) {
    bad_++;
    std::fprintf(stderr, "hw: boot-flash: %u-byte write at 0x%llx\n", size, (unsigned long long)off);
    return;
  }
  command((u32)off, (u8)val);
}

}  // namespace hw
