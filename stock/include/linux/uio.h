#pragma once
// Kernel copies of user I/O vectors: each element names a user buffer. The
// socket calls copy a user's iovec array (the board's layout) into these and
// then move data through them, consuming the vector as they go.
#include "linux/types.h"

// A buffer address and a length (the C library's layout, whichever header
// names it first).
#ifndef __iovec_defined
#define __iovec_defined 1
struct iovec {
  void *iov_base;
  size_t iov_len;
};
#endif

#ifndef UIO_FASTIOV
#define UIO_FASTIOV 8
#endif
// The kernel's limit on a vector's elements (the host C library may name
// its own, which is the same 1024).
#undef UIO_MAXIOV
#define UIO_MAXIOV 1024

static inline size_t iov_length(const struct iovec *iov, unsigned long nr_segs) {
  size_t ret = 0;
  for (unsigned long seg = 0; seg < nr_segs; seg++) ret += iov[seg].iov_len;
  return ret;
}

#ifdef __cplusplus
extern "C" {
#endif
// Copy from kernel memory into the user buffers of iov, consuming them; 0 or -EFAULT.
int memcpy_toiovec(struct iovec *iov, const unsigned char *kdata, int len);
// Copy from the user buffers of iov into kernel memory, consuming them; 0 or -EFAULT.
int memcpy_fromiovec(unsigned char *kdata, struct iovec *iov, int len);
// The same, starting `offset` bytes into the vector, without consuming it.
int memcpy_fromiovecend(unsigned char *kdata, const struct iovec *iov, int offset, int len);
#ifdef __cplusplus
}
#endif
