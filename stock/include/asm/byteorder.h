#pragma once
// Byte order: the board is big endian. __be16/__be32/__be64 (and the __le
// types) hold a value in that order whatever the host's; the helpers below are
// the only way between them and the CPU's integers, and they cost nothing where
// the orders agree.
#include "linux/types.h"

static inline constexpr u16 __swab16(u16 x) { return (u16)((x >> 8) | (x << 8)); }
static inline constexpr u32 __swab32(u32 x) {
  return (x >> 24) | ((x >> 8) & 0xff00u) | ((x << 8) & 0xff0000u) | (x << 24);
}
static inline constexpr u64 __swab64(u64 x) {
  return ((u64)__swab32((u32)x) << 32) | __swab32((u32)(x >> 32));
}
#define swab16 __swab16
#define swab32 __swab32
#define swab64 __swab64

#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define __BIG_ENDIAN 4321
#define __be_order(x) (x)
#define __le_order(x) __swab_any(x)
#else
#define __LITTLE_ENDIAN 1234
#define __be_order(x) __swab_any(x)
#define __le_order(x) (x)
#endif

static inline constexpr u16 __swab_any(u16 x) { return __swab16(x); }
static inline constexpr u32 __swab_any(u32 x) { return __swab32(x); }
static inline constexpr u64 __swab_any(u64 x) { return __swab64(x); }

static inline constexpr __be16 cpu_to_be16(u16 x) { return (__be16)__be_order(x); }
static inline constexpr __be32 cpu_to_be32(u32 x) { return (__be32)__be_order(x); }
static inline constexpr __be64 cpu_to_be64(u64 x) { return (__be64)__be_order(x); }
static inline constexpr u16 be16_to_cpu(__be16 x) { return __be_order((u16)x); }
static inline constexpr u32 be32_to_cpu(__be32 x) { return __be_order((u32)x); }
static inline constexpr u64 be64_to_cpu(__be64 x) { return __be_order((u64)x); }
static inline constexpr __le16 cpu_to_le16(u16 x) { return (__le16)__le_order(x); }
static inline constexpr __le32 cpu_to_le32(u32 x) { return (__le32)__le_order(x); }
static inline constexpr __le64 cpu_to_le64(u64 x) { return (__le64)__le_order(x); }
static inline constexpr u16 le16_to_cpu(__le16 x) { return __le_order((u16)x); }
static inline constexpr u32 le32_to_cpu(__le32 x) { return __le_order((u32)x); }
static inline constexpr u64 le64_to_cpu(__le64 x) { return __le_order((u64)x); }
#undef __be_order
#undef __le_order

#define htonl(x) cpu_to_be32(x)
#define ntohl(x) be32_to_cpu(x)
#define htons(x) cpu_to_be16(x)
#define ntohs(x) be16_to_cpu(x)

// Loads through a pointer into a buffer that may be unaligned (a device-tree
// property, the board-information block).
static inline u32 be32_to_cpup(const __be32 *p) {
  const u8 *b = (const u8 *)p;
  return ((u32)b[0] << 24) | ((u32)b[1] << 16) | ((u32)b[2] << 8) | b[3];
}
static inline u16 be16_to_cpup(const __be16 *p) {
  const u8 *b = (const u8 *)p;
  return (u16)((b[0] << 8) | b[1]);
}
