/*
 * Integer counters shared between threads, built on the compiler's atomic builtins, with
 * sequentially consistent order throughout. The plain add, subtract, increment and decrement forms
 * go through atomic_add_return and atomic_sub_return, which give the new value; atomic_add_unless
 * is a retry loop around atomic_cmpxchg. The barrier macros are thread fences.
 */
#pragma once
#include "linux/types.h"

typedef struct { volatile int counter; } atomic_t;
#define ATOMIC_INIT(i) {.counter = (i)}
static inline int atomic_read(const atomic_t *v) { return __atomic_load_n(&v->counter, __ATOMIC_SEQ_CST); }
static inline void atomic_set(atomic_t *v, int i) { __atomic_store_n(&v->counter, i, __ATOMIC_SEQ_CST); }
static inline int atomic_add_return(int i, atomic_t *v) { return __atomic_add_fetch(&v->counter, i, __ATOMIC_SEQ_CST); }
static inline int atomic_sub_return(int i, atomic_t *v) { return __atomic_sub_fetch(&v->counter, i, __ATOMIC_SEQ_CST); }
static inline void atomic_add(int i, atomic_t *v) { atomic_add_return(i, v); }
static inline void atomic_sub(int i, atomic_t *v) { atomic_sub_return(i, v); }
static inline void atomic_inc(atomic_t *v) { atomic_add_return(1, v); }
static inline void atomic_dec(atomic_t *v) { atomic_sub_return(1, v); }
static inline int atomic_inc_return(atomic_t *v) { return atomic_add_return(1, v); }
static inline int atomic_dec_return(atomic_t *v) { return atomic_sub_return(1, v); }
static inline int atomic_dec_and_test(atomic_t *v) { return atomic_sub_return(1, v) == 0; }
static inline int atomic_inc_and_test(atomic_t *v) { return atomic_add_return(1, v) == 0; }
/* Returns what the counter held before the call, so the swap took place exactly when the result
   equals old. On failure the builtin writes the value it found into the local old. */
static inline int atomic_cmpxchg(atomic_t *v, int old, int n) {
  __atomic_compare_exchange_n(&v->counter, &old, n, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return old;
}
static inline int atomic_xchg(atomic_t *v, int n) { return __atomic_exchange_n(&v->counter, n, __ATOMIC_SEQ_CST); }
/* Returns 1 when a was added, 0 when the counter was u. With a = 1, u = 0 and a counter that falls
   from 1 to 0 after the read, the swap fails, c becomes 0 and nothing is added. */
static inline int atomic_add_unless(atomic_t *v, int a, int u) {
  int c = atomic_read(v);
  while (c != u) {
    int old = atomic_cmpxchg(v, c, c + a);
    if (old == c) return 1;
    c = old;
  }
  return 0;
}
#define atomic_inc_not_zero(v) atomic_add_unless((v), 1, 0)
#define smp_mb() __atomic_thread_fence(__ATOMIC_SEQ_CST)
#define smp_rmb() __atomic_thread_fence(__ATOMIC_ACQUIRE)
#define smp_wmb() __atomic_thread_fence(__ATOMIC_RELEASE)
#define mb() smp_mb()
#define rmb() smp_rmb()
#define wmb() smp_wmb()
#define smp_mb__before_clear_bit() smp_mb()
#define smp_mb__after_clear_bit() smp_mb()
