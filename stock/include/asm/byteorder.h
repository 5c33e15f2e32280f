#pragma once
// Byte order: the board is big endian; these helpers give the right answer on
// either host.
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
#define cpu_to_be16(x) ((u16)(x))
#define cpu_to_be32(x) ((u32)(x))
#define cpu_to_be64(x) ((u64)(x))
#define cpu_to_le16(x) __swab16(x)
#define cpu_to_le32(x) __swab32(x)
#define cpu_to_le64(x) __swab64(x)
#else
#define __LITTLE_ENDIAN 1234
#define cpu_to_be16(x) __swab16(x)
#define cpu_to_be32(x) __swab32(x)
#define cpu_to_be64(x) __swab64(x)
#define cpu_to_le16(x) ((u16)(x))
#define cpu_to_le32(x) ((u32)(x))
#define cpu_to_le64(x) ((u64)(x))
#endif
#define be16_to_cpu(x) cpu_to_be16(x)
#define be32_to_cpu(x) cpu_to_be32(x)
#define be64_to_cpu(x) cpu_to_be64(x)
#define le16_to_cpu(x) cpu_to_le16(x)
#define le32_to_cpu(x) cpu_to_le32(x)
#define le64_to_cpu(x) cpu_to_le64(x)
#define htonl(x) cpu_to_be32(x)
#define ntohl(x) be32_to_cpu(x)
#define htons(x) cpu_to_be16(x)
#define ntohs(x) be16_to_cpu(x)

static inline u32 be32_to_cpup(const __be32 *p) {
  const u8 *b = (const u8 *)p;
  return ((u32)b[0] << 24) | ((u32)b[1] << 16) | ((u32)b[2] << 8) | b[3];
}
static inline u16 be16_to_cpup(const __be16 *p) {
  const u8 *b = (const u8 *)p;
  return (u16)((b[0] << 8) | b[1]);
}
