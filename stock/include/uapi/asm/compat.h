#pragma once
// The board's user ABI. User space on the board is 32-bit big-endian: its
// ints, longs and pointers are 32 bits wide and every scalar is stored most
// significant byte first. User memory here holds exactly those bytes, on any
// host, so a record that crosses copy_to_user/copy_from_user is declared with
// the field types below: each stores its value as the board's user space does
// and converts on assignment and read, so `rec.len = len;` and
// `u32 n = rec.len;` are right everywhere. On the board itself (32-bit big
// endian) each type is its plain integer: same size, alignment and bytes, and
// the conversions compile to nothing.
//
// User pointers inside records are compat_uptr_t: 32 bits, never converted
// implicitly; compat_ptr() and ptr_to_compat() are the only ways in and out.
//
// Hardware descriptors and wire formats are not user records: they keep
// __be16/__be32 and the explicit conversions of <asm/byteorder.h>.
#include <bit>
#include <type_traits>

#include "uapi/linux/types.h"

template <typename Raw>
static inline constexpr Raw __compat_swab(Raw v) {
  if constexpr (sizeof(Raw) == 1) return v;
  else if constexpr (sizeof(Raw) == 2) return (Raw)__builtin_bswap16((u16)v);
  else if constexpr (sizeof(Raw) == 4) return (Raw)__builtin_bswap32((u32)v);
  else return (Raw)__builtin_bswap64((u64)v);
}

// A value of type T stored as a Raw-wide integer in the given byte order. T may
// be wider than Raw (a host long in a 32-bit board long): it is truncated on
// the way in and sign- or zero-extended on the way out, as the board's user
// space sees it.
template <typename T, typename Raw, std::endian Order = std::endian::big>
class compat_field {
  static_assert(std::is_integral_v<T> || std::is_enum_v<T>, "a user-memory field holds a scalar");
  static_assert(std::is_unsigned_v<Raw> && sizeof(Raw) <= sizeof(u64), "storage is an unsigned integer");
  using Signed = std::make_signed_t<Raw>;

  static constexpr Raw order(Raw v) { return Order == std::endian::native ? v : __compat_swab(v); }
  static constexpr Raw encode(T v) { return order((Raw)v); }
  static constexpr T decode(Raw r) {
    if constexpr (std::is_signed_v<T>) return (T)(Signed)order(r);
    else return (T)order(r);
  }

  Raw raw_;

 public:
  typedef T value_type;
  compat_field() = default;
  constexpr compat_field(T v) : raw_(encode(v)) {}
  constexpr operator T() const { return decode(raw_); }
  constexpr compat_field &operator=(T v) {
    raw_ = encode(v);
    return *this;
  }
  constexpr compat_field &operator+=(T v) { return *this = (T)(decode(raw_) + v); }
  constexpr compat_field &operator-=(T v) { return *this = (T)(decode(raw_) - v); }
  constexpr compat_field &operator|=(T v) { return *this = (T)(decode(raw_) | v); }
  constexpr compat_field &operator&=(T v) { return *this = (T)(decode(raw_) & v); }
};

// Fixed-width fields.
typedef compat_field<s16, u16> compat_s16;
typedef compat_field<u16, u16> compat_u16;
typedef compat_field<s32, u32> compat_s32;
typedef compat_field<u32, u32> compat_u32;
typedef compat_field<s64, u64> compat_s64;
typedef compat_field<u64, u64> compat_u64;
// The C types of the board's user space (PowerPC, 32 bits).
typedef compat_s16 compat_short_t;
typedef compat_u16 compat_ushort_t;
typedef compat_s32 compat_int_t;
typedef compat_u32 compat_uint_t;
typedef compat_field<long, u32> compat_long_t;
typedef compat_field<unsigned long, u32> compat_ulong_t;
typedef compat_field<size_t, u32> compat_size_t;
typedef compat_field<ssize_t, u32> compat_ssize_t;
typedef compat_long_t compat_time_t;
typedef compat_long_t compat_suseconds_t;
typedef compat_long_t compat_clock_t;
typedef compat_long_t compat_off_t;
typedef compat_s64 compat_loff_t;
typedef compat_field<pid_t, u32> compat_pid_t;
typedef compat_field<uid_t, u32> compat_uid_t;
typedef compat_field<gid_t, u32> compat_gid_t;
typedef compat_uint_t compat_mode_t;
typedef compat_uint_t compat_dev_t;
typedef compat_ulong_t compat_ino_t;
typedef compat_int_t compat_key_t;
typedef compat_ushort_t compat_sa_family_t;
typedef compat_ulong_t compat_elf_greg_t;

// A 32-bit user address in user memory.
class compat_uptr_t {
  compat_u32 addr_;

 public:
  compat_uptr_t() = default;
  friend compat_uptr_t ptr_to_compat(const void __user *p);
  friend void __user *compat_ptr(compat_uptr_t u);
};

// User pointers are 32-bit user addresses held in pointer types.
inline compat_uptr_t ptr_to_compat(const void __user *p) {
  compat_uptr_t u;
  u.addr_ = (u32)(uintptr_t)p;
  return u;
}
inline void __user *compat_ptr(compat_uptr_t u) { return (void __user *)(uintptr_t)(u32)u.addr_; }

static_assert(sizeof(compat_u16) == 2 && alignof(compat_u16) == alignof(u16), "board halfword");
static_assert(sizeof(compat_long_t) == 4 && alignof(compat_long_t) == 4, "board long");
static_assert(sizeof(compat_u64) == 8 && alignof(compat_u64) == alignof(u64), "board doubleword");
static_assert(sizeof(compat_uptr_t) == 4 && alignof(compat_uptr_t) == 4, "board user pointer");
static_assert(std::is_trivially_copyable_v<compat_uptr_t> && std::is_trivially_copyable_v<compat_long_t>,
              "records are copied byte for byte");
