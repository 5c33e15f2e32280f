// User I/O vectors and addresses of the socket calls: the board's iovec
// array copied in, data moved through it, socket addresses in and out.
#include "asm/uaccess.h"
#include "linux/errno.h"
#include "linux/export.h"
#include "linux/kernel.h"
#include "linux/socket.h"
#include "linux/uio.h"

// Moves the arguments of socket calls between user and kernel memory. verify_iovec first turns the
// user's array into a kernel one, and the memcpy functions then move data through it. Two of them
// use the array up as they go, while memcpy_fromiovecend leaves it unchanged and takes an offset
// instead. Their loops stop on the byte count, not at the array's end, so the caller must keep the
// length within the array's total.
EXPORT_SYMBOL(move_addr_to_kernel);
int move_addr_to_kernel(void __user *uaddr, int ulen, struct sockaddr *kaddr) {
  if (ulen < 0 || ulen > (int)sizeof(struct sockaddr_storage)) return -EINVAL;
  // No address counts as success and leaves kaddr untouched.
  if (ulen == 0) return 0;
  if (copy_from_user(kaddr, uaddr, (unsigned long)ulen)) return -EFAULT;
  return 0;
}

EXPORT_SYMBOL(move_addr_to_user);
int move_addr_to_user(struct sockaddr *kaddr, int klen, void __user *uaddr, int __user *ulen) {
  int len;
  if (get_user(len, ulen)) return -EFAULT;
  // With klen 16, a user length of 128 copies 16 bytes and one of 8 copies 8; both get 16
  // reported. A negative length passes this clamp and is refused by the next test.
  if (len > klen) len = klen;
  if (len < 0 || len > (int)sizeof(struct sockaddr_storage)) return -EINVAL;
  if (len && copy_to_user(uaddr, kaddr, (unsigned long)len)) return -EFAULT;
  // The whole length is reported, so the caller can tell its buffer was short.
  return put_user(klen, ulen) ? -EFAULT : 0;
}

EXPORT_SYMBOL(verify_iovec);
int verify_iovec(struct msghdr *m, struct iovec *iov, struct sockaddr *address, int mode) {
  if (m->msg_namelen) {
    if (mode == VERIFY_READ) {
      int err = move_addr_to_kernel(m->msg_name, m->msg_namelen, address);
      if (err < 0) return err;
    }
    m->msg_name = address;
  } else {
    m->msg_name = NULL;
  }
  // Still the user's pointer: msg_iov is switched to the kernel array after the loop. The caller's
  // iov must have room for msg_iovlen entries.
  const struct compat_iovec __user *uiov = (const struct compat_iovec __user *)m->msg_iov;
  size_t size = 0;
  for (size_t i = 0; i < m->msg_iovlen; i++) {
    struct compat_iovec v;
    if (copy_from_user(&v, &uiov[i], sizeof v)) return -EFAULT;
    iov[i].iov_base = compat_ptr(v.iov_base);
    iov[i].iov_len = v.iov_len;
    size += iov[i].iov_len;
    // The total must fit the int the call returns.
    if ((size_t)v.iov_len > (size_t)INT_MAX || size > (size_t)INT_MAX) return -EMSGSIZE;
  }
  m->msg_iov = iov;
  return (int)size;
}

EXPORT_SYMBOL(memcpy_toiovec);
int memcpy_toiovec(struct iovec *iov, const unsigned char *kdata, int len) {
  while (len > 0) {
    if (iov->iov_len) {
      int copy = (int)(iov->iov_len < (size_t)len ? iov->iov_len : (size_t)len);
      if (copy_to_user(iov->iov_base, kdata, (unsigned long)copy)) return -EFAULT;
      kdata += copy;
      len -= copy;
      // Recording the progress lets a later call resume: with lengths 4 and 10, a 6-byte copy
      // leaves 0 and 8, and the next call skips the empty entry.
      iov->iov_len -= (size_t)copy;
      iov->iov_base = (char *)iov->iov_base + copy;
    }
    iov++;
  }
  return 0;
}

EXPORT_SYMBOL(memcpy_fromiovec);
int memcpy_fromiovec(unsigned char *kdata, struct iovec *iov, int len) {
  while (len > 0) {
    if (iov->iov_len) {
      int copy = (int)(iov->iov_len < (size_t)len ? iov->iov_len : (size_t)len);
      if (copy_from_user(kdata, iov->iov_base, (unsigned long)copy)) return -EFAULT;
      len -= copy;
      kdata += copy;
      iov->iov_base = (char *)iov->iov_base + copy;
      iov->iov_len -= (size_t)copy;
    }
    iov++;
  }
  return 0;
}

EXPORT_SYMBOL(memcpy_fromiovecend);
int memcpy_fromiovecend(unsigned char *kdata, const struct iovec *iov, int offset, int len) {
  // Nothing to copy: the skip below would walk past the last iovec.
  if (len <= 0) return 0;
  // Skip over the finished iovecs.
  while ((size_t)offset >= iov->iov_len) {
    offset -= (int)iov->iov_len;
    iov++;
  }
  while (len > 0) {
    // Offset 10 over lengths 4, 8 and 20 is 6 by now, in the second entry, which yields 2 bytes;
    // the entries after it are read from their start.
    char __user *base = (char __user *)iov->iov_base + offset;
    int copy = (int)(iov->iov_len - (size_t)offset < (size_t)len ? iov->iov_len - (size_t)offset : (size_t)len);
    offset = 0;
    if (copy_from_user(kdata, base, (unsigned long)copy)) return -EFAULT;
    len -= copy;
    kdata += copy;
    iov++;
  }
  return 0;
}
