/*
 * Bit operations on arrays of unsigned long, in which the changes are sequentially consistent
 * atomic read-modify-writes, so CPUs setting different bits of one word lose no update.
 */
#pragma once
#include "linux/types.h"
/* Rounds up to whole words: with 64-bit longs, 65 bits take 2. */
#define BITS_TO_LONGS(n) (((n) + 8 * sizeof(long) - 1) / (8 * sizeof(long)))
#define DECLARE_BITMAP(name, bits) unsigned long name[BITS_TO_LONGS(bits)]
#define BIT_WORD(nr) ((nr) / (8 * sizeof(long)))
#define BIT_MASK(nr) (1UL << ((nr) % (8 * sizeof(long))))
static inline void set_bit(int nr, volatile unsigned long *addr) {
  __atomic_fetch_or(&addr[BIT_WORD(nr)], BIT_MASK(nr), __ATOMIC_SEQ_CST);
}
static inline void clear_bit(int nr, volatile unsigned long *addr) {
  __atomic_fetch_and(&addr[BIT_WORD(nr)], ~BIT_MASK(nr), __ATOMIC_SEQ_CST);
}
static inline int test_bit(int nr, const volatile unsigned long *addr) {
  return (__atomic_load_n(&addr[BIT_WORD(nr)], __ATOMIC_SEQ_CST) & BIT_MASK(nr)) != 0;
}
/* Returns the bit's old value, so of several racing callers just one sees 0 and may claim it. */
static inline int test_and_set_bit(int nr, volatile unsigned long *addr) {
  return (__atomic_fetch_or(&addr[BIT_WORD(nr)], BIT_MASK(nr), __ATOMIC_SEQ_CST) & BIT_MASK(nr)) != 0;
}
static inline int test_and_clear_bit(int nr, volatile unsigned long *addr) {
  return (__atomic_fetch_and(&addr[BIT_WORD(nr)], ~BIT_MASK(nr), __ATOMIC_SEQ_CST) & BIT_MASK(nr)) != 0;
}
/* Counts from 1, with 0 for no bit: fls(0x10) is 5. */
static inline int fls(unsigned int x) { return x ? 32 - __builtin_clz(x) : 0; }
#define ffs(x) __builtin_ffs(x)
/* Counts from 0; x must not be 0, where the builtin's result is undefined. */
static inline unsigned long __ffs(unsigned long x) { return (unsigned long)__builtin_ctzl(x); }
static inline int hweight32(unsigned int w) { return __builtin_popcount(w); }
#ifdef __cplusplus
extern "C" {
#endif
unsigned long find_first_zero_bit(const unsigned long *addr, unsigned long size);
unsigned long find_next_bit(const unsigned long *addr, unsigned long size, unsigned long offset);
#ifdef __cplusplus
}
#endif
