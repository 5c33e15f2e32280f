#pragma once
// User copies go through the calling task's address space: an address that is
// not mapped (or not writable, for a copy out) ends the copy, and the routines
// report the bytes that were not copied, as the kernel's do.
#include "linux/types.h"
#include "linux/errno.h"
#include "asm/page.h"
#ifdef __cplusplus
#include <type_traits>
#define __uaccess_val_t(ptr) std::remove_cv_t<__typeof__(*(ptr))>
#else
#define __uaccess_val_t(ptr) __typeof__(*(ptr))
#endif
#define VERIFY_READ 0
#define VERIFY_WRITE 1
#ifdef __cplusplus
extern "C" {
#endif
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
#define get_user(x, ptr)                                                           \
  ({                                                                               \
    __uaccess_val_t(ptr) __gu_val;                                                 \
    int __gu_err = copy_from_user(&__gu_val, (ptr), sizeof(*(ptr))) ? -EFAULT : 0; \
    (x) = __gu_err ? (__uaccess_val_t(ptr))0 : __gu_val;                             \
    __gu_err;                                                                      \
  })
#define put_user(x, ptr)                                                       \
  ({                                                                           \
    __uaccess_val_t(ptr) __pu_val = (x);                                         \
    copy_to_user((ptr), &__pu_val, sizeof(*(ptr))) ? -EFAULT : 0;              \
  })
#define __get_user get_user
#define __put_user put_user
