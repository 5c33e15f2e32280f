#pragma once
// User copies go through the calling task's address space: an address that is
// not mapped (or not writable, for a copy out) ends the copy, and the routines
// report the bytes that were not copied, as the kernel's do.
//
// get_user/put_user move one scalar in the board's order (see linux/compat.h):
// put_user(word, (u32 __user *)p) leaves the board's bytes at p on any host.
// A long or a pointer is 64 bits on some hosts and 32 on the board, so they
// are refused here: a user long is compat_long_t, a user pointer compat_uptr_t.
#include "linux/types.h"
#include "linux/errno.h"
#include "asm/page.h"
#include "linux/compat.h"
#define VERIFY_READ 0
#define VERIFY_WRITE 1

// The address limit of the current task: USER_DS checks every pointer as a
// user address; KERNEL_DS, raised around a kernel caller's use of a file's
// read or write operation, lets the copies take kernel buffers as they are.
typedef struct {
  unsigned long seg;
} mm_segment_t;
#define USER_DS ((mm_segment_t){0})
#define KERNEL_DS ((mm_segment_t){1})
#define segment_eq(a, b) ((a).seg == (b).seg)
#ifdef __cplusplus
extern "C" {
#endif
mm_segment_t get_fs(void);
void set_fs(mm_segment_t fs);
unsigned long copy_to_user(void __user *to, const void *from, unsigned long n);
unsigned long copy_from_user(void *to, const void __user *from, unsigned long n);
unsigned long clear_user(void __user *to, unsigned long n);
long strncpy_from_user(char *dst, const char __user *src, long count);
long strnlen_user(const char __user *s, long n);
int access_ok(int type, const void __user *addr, unsigned long size);
#ifdef __cplusplus
}
#endif
#define __copy_to_user copy_to_user
#define __copy_from_user copy_from_user

// How user memory holds a scalar of type P: a compat_field of P's width in the
// board's order; a field type or a fixed-order value (__be32, ...) as itself.
template <typename P>
struct __user_scalar {
  static_assert(std::is_integral_v<P> || std::is_enum_v<P>, "get_user/put_user move scalars");
  static_assert(!std::is_same_v<P, long> && !std::is_same_v<P, unsigned long>,
                "a user long is 32 bits: use compat_long_t or compat_ulong_t");
  typedef compat_field<P, std::make_unsigned_t<typename std::conditional_t<
                             std::is_enum_v<P>, std::underlying_type<P>, std::type_identity<P>>::type>>
      type;
};
template <typename T, typename Raw, std::endian O>
struct __user_scalar<compat_field<T, Raw, O>> {
  typedef compat_field<T, Raw, O> type;
};
#define __USER_SCALAR_AS_IS(P) \
  template <>                  \
  struct __user_scalar<P> {    \
    typedef P type;            \
  };
__USER_SCALAR_AS_IS(__be16)
__USER_SCALAR_AS_IS(__be32)
__USER_SCALAR_AS_IS(__be64)
__USER_SCALAR_AS_IS(__le16)
__USER_SCALAR_AS_IS(__le32)
__USER_SCALAR_AS_IS(__le64)
#undef __USER_SCALAR_AS_IS

template <typename P, typename V>
static inline int __put_user_fn(V x, P __user *ptr) {
  typedef std::remove_cv_t<P> T;
  T val = x;
  typename __user_scalar<T>::type u = val;
  return copy_to_user(ptr, &u, sizeof u) ? -EFAULT : 0;
}

template <typename X, typename P>
static inline int __get_user_fn(X &x, const P __user *ptr) {
  typedef std::remove_cv_t<P> T;
  typename __user_scalar<T>::type u;
  if (copy_from_user(&u, ptr, sizeof u)) {
    x = X();
    return -EFAULT;
  }
  T val = u;
  x = val;
  return 0;
}

#define get_user(x, ptr) __get_user_fn((x), (ptr))
#define put_user(x, ptr) __put_user_fn((x), (ptr))
#define __get_user get_user
#define __put_user put_user
