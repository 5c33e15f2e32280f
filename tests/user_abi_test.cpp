// The board's user ABI as the kernel side writes it: the board-layout field
// types and get_user/put_user leave the bytes the board's 32-bit big-endian
// user space holds, on any host.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "asm/byteorder.h"
#include "asm/uaccess.h"
#include "user/process.h"

using namespace boardtest;

namespace {

template <class T>
std::vector<uint8_t> bytes_of(const T &v) {
  const uint8_t *b = reinterpret_cast<const uint8_t *>(&v);
  return std::vector<uint8_t>(b, b + sizeof v);
}
using Bytes = std::vector<uint8_t>;

TEST(UserAbi, FieldsHoldTheBoardsBytesAndConvertBack) {
  EXPECT_EQ(bytes_of(compat_u32(0x11223344u)), (Bytes{0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(bytes_of(compat_s16(-2)), (Bytes{0xff, 0xfe}));
  EXPECT_EQ(bytes_of(compat_u64(0x0102030405060708ull)), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  // A board long is 32 bits: a host long is cut to them and extended back.
  compat_long_t l = -5L;
  EXPECT_EQ(bytes_of(l), (Bytes{0xff, 0xff, 0xff, 0xfb}));
  EXPECT_EQ((long)l, -5L);
  compat_ulong_t ul = 0xfffffffful;
  EXPECT_EQ((unsigned long)ul, 0xfffffffful);
  compat_size_t n = 7;
  n += 3;
  EXPECT_EQ((size_t)n, 10u);
  EXPECT_EQ(bytes_of(uptr(0x10203040)), (Bytes{0x10, 0x20, 0x30, 0x40}));
  EXPECT_EQ((uintptr_t)compat_ptr(uptr(0x7fff0000)), 0x7fff0000u);
  // Fixed-order values keep their bytes and convert only explicitly.
  EXPECT_EQ(bytes_of(cpu_to_be32(0xa1b2c3d4u)), (Bytes{0xa1, 0xb2, 0xc3, 0xd4}));
  EXPECT_EQ(bytes_of(cpu_to_le16(0x1234)), (Bytes{0x34, 0x12}));
  EXPECT_EQ(be32_to_cpu(cpu_to_be32(0xa1b2c3d4u) & cpu_to_be32(0xffff0000u)), 0xa1b20000u);
}

// What a driver's put_user/get_user leave in and take from user memory.
TEST(UserAbi, GetUserAndPutUserMoveScalarsInTheBoardsOrder) {
  boot();
  UserProcess p("abi");
  uint32_t m = p.alloc(4096);
  {
    AsTask as(p.task());
    EXPECT_EQ(put_user(0x0a0b0c0du, (u32 __user *)(uintptr_t)m), 0);
    EXPECT_EQ(put_user((short)-3, (s16 __user *)(uintptr_t)(m + 4)), 0);
    EXPECT_EQ(put_user(cpu_to_be16(0x0102), (__be16 __user *)(uintptr_t)(m + 6)), 0);
    EXPECT_EQ(put_user(-1L, (compat_long_t __user *)(uintptr_t)(m + 8)), 0);
    EXPECT_EQ(put_user('x', (char __user *)(uintptr_t)(m + 12)), 0);
    EXPECT_EQ(put_user(1u, (u32 __user *)(uintptr_t)0x1000), -EFAULT);
  }
  EXPECT_EQ(p.peek_bytes(m, 13),
            (Bytes{0x0a, 0x0b, 0x0c, 0x0d, 0xff, 0xfd, 0x01, 0x02, 0xff, 0xff, 0xff, 0xff, 'x'}));
  const uint8_t in[8] = {0x80, 0x00, 0x00, 0x01, 0x12, 0x34, 0x56, 0x78};
  p.poke(m + 16, in, sizeof in);
  AsTask as(p.task());
  int i = 0;
  long l = 0;
  u32 w = 7;
  EXPECT_EQ(get_user(i, (const int __user *)(uintptr_t)(m + 16)), 0);
  EXPECT_EQ(i, (int)0x80000001);
  EXPECT_EQ(get_user(l, (const compat_long_t __user *)(uintptr_t)(m + 16)), 0);
  EXPECT_EQ(l, (long)(int)0x80000001);
  EXPECT_EQ(get_user(w, (const u32 __user *)(uintptr_t)(m + 20)), 0);
  EXPECT_EQ(w, 0x12345678u);
  EXPECT_EQ(get_user(w, (const u32 __user *)(uintptr_t)0x1000), -EFAULT);
  EXPECT_EQ(w, 0u);
}

}  // namespace
