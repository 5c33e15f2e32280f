#pragma once
// The scalar types of the board's user ABI: fixed widths, values in a fixed
// byte order, and the C types of processes, users and files. The kernel's
// "linux/types.h" adds its own to these.
#include <stddef.h>
#include <stdint.h>

// A user pointer is a 32-bit user address held in a pointer type; the mark
// carries no code.
#define __user

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef unsigned long long u64;  // as the C library's <linux/types.h> has it
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef signed long long s64;
typedef u8 __u8;
typedef u16 __u16;
typedef u32 __u32;
typedef u64 __u64;
typedef s8 __s8;
typedef s16 __s16;
typedef s32 __s32;
typedef s64 __s64;
// Values in a fixed byte order (hardware registers and descriptors, wire
// formats, the device tree): types of their own, so that a value that skips
// cpu_to_be32/be32_to_cpu and friends fails to compile instead of reaching the
// hardware in the host's order. Two of them compare and combine bitwise.
#ifdef __cplusplus
// The names stand for the distinct types from here on.
#define __be16 rp_be16
#define __be32 rp_be32
#define __be64 rp_be64
#define __le16 rp_le16
#define __le32 rp_le32
#define __le64 rp_le64
enum class __be16 : u16 {};
enum class __be32 : u32 {};
enum class __be64 : u64 {};
enum class __le16 : u16 {};
enum class __le32 : u32 {};
enum class __le64 : u64 {};
#define __BITWISE_OPS(T, R)                                                                       \
  static inline constexpr T operator&(T a, T b) { return (T)((R)a & (R)b); }                      \
  static inline constexpr T operator|(T a, T b) { return (T)((R)a | (R)b); }                      \
  static inline constexpr T operator^(T a, T b) { return (T)((R)a ^ (R)b); }                      \
  static inline constexpr T operator~(T a) { return (T)(R) ~(R)a; }                               \
  static inline constexpr T &operator&=(T &a, T b) { return a = a & b; }                          \
  static inline constexpr T &operator|=(T &a, T b) { return a = a | b; }
__BITWISE_OPS(__be16, u16)
__BITWISE_OPS(__be32, u32)
__BITWISE_OPS(__be64, u64)
__BITWISE_OPS(__le16, u16)
__BITWISE_OPS(__le32, u32)
__BITWISE_OPS(__le64, u64)
#undef __BITWISE_OPS
#else
typedef u16 __be16;
typedef u32 __be32;
typedef __u64 __be64;
typedef u16 __le16;
typedef u32 __le32;
typedef __u64 __le64;
#endif
// The scalar types, of the compiler's own widths: the same types the
// C library gives these names, so that either may come first.
typedef __UINT64_TYPE__ dev_t;
typedef __INT64_TYPE__ loff_t;
typedef unsigned int uid_t;
typedef unsigned int gid_t;
typedef int pid_t;
typedef __PTRDIFF_TYPE__ ssize_t;
typedef unsigned int mode_t;
typedef long time_t;
typedef long clock_t;
typedef long suseconds_t;
typedef unsigned short umode_t;
