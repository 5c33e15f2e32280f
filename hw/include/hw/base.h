// Common types of the device models: fixed-width words and the big-endian bus.
#pragma once
#include <cstdint>
#include <cstddef>

namespace hw {

using u8 = uint8_t;
using u16 = uint16_t;
using u32 = uint32_t;
using u64 = uint64_t;
using s64 = int64_t;

constexpr u16 swab16(u16 v) { return (u16)((v >> 8) | (v << 8)); }
constexpr u32 swab32(u32 v) {
  return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}

// Store and load big-endian words in a byte buffer (RAM, config blocks).
inline void put_be32(void *p, u32 v) {
  u8 *b = static_cast<u8 *>(p);
  b[0] = (u8)(v >> 24); b[1] = (u8)(v >> 16); b[2] = (u8)(v >> 8); b[3] = (u8)v;
}
inline void put_be16(void *p, u16 v) {
  u8 *b = static_cast<u8 *>(p);
  b[0] = (u8)(v >> 8); b[1] = (u8)v;
}
inline u32 get_be32(const void *p) {
  const u8 *b = static_cast<const u8 *>(p);
  return ((u32)b[0] << 24) | ((u32)b[1] << 16) | ((u32)b[2] << 8) | b[3];
}
inline u16 get_be16(const void *p) {
  const u8 *b = static_cast<const u8 *>(p);
  return (u16)((b[0] << 8) | b[1]);
}
inline void put_le32(void *p, u32 v) {
  u8 *b = static_cast<u8 *>(p);
  b[0] = (u8)v; b[1] = (u8)(v >> 8); b[2] = (u8)(v >> 16); b[3] = (u8)(v >> 24);
}
inline u32 get_le32(const void *p) {
  const u8 *b = static_cast<const u8 *>(p);
  return ((u32)b[3] << 24) | ((u32)b[2] << 16) | ((u32)b[1] << 8) | b[0];
}

// A device that answers bus cycles in a window of the physical address map.
// Values travel as the CPU's big-endian loads and stores see them: a 4-byte read
// at offset o returns bytes o..o+3 with o in the most significant position.
class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  virtual u64 mmio_read(u64 off, unsigned size) = 0;
  virtual void mmio_write(u64 off, u64 val, unsigned size) = 0;
  virtual const char *mmio_name() const = 0;
};

}  // namespace hw
