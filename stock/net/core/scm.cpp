// Control messages: those a receive hands back (put_cmsg, into the user's
// buffer in the board's layout) and those a send brings (copied in).
#include <climits>

#include "asm/uaccess.h"
#include "linux/errno.h"
#include "linux/export.h"
#include "linux/kernel.h"
#include "linux/slab.h"
#include "linux/socket.h"
#include "linux/string.h"

// Adds one control message to the receive's user buffer. `data` holds the
// message's bytes as the board's user space reads them (a compat_timeval, a
// compat_u32, ...). A buffer without room for the header sets MSG_CTRUNC and
// adds nothing; one without room for all the data gets what fits, with
// MSG_CTRUNC.
EXPORT_SYMBOL(put_cmsg);
int put_cmsg(struct msghdr *msg, int level, int type, int len, void *data) {
  struct compat_cmsghdr __user *cm = (struct compat_cmsghdr __user *)msg->msg_control;
  if (!cm || !msg->msg_controllen) return 0;
  if (msg->msg_controllen < sizeof(struct compat_cmsghdr)) {
    msg->msg_flags |= MSG_CTRUNC;
    return 0;  // the caller has run out of room
  }
  size_t cmlen = CMSG_COMPAT_LEN((size_t)len);
  if (msg->msg_controllen < cmlen) {
    msg->msg_flags |= MSG_CTRUNC;
    cmlen = msg->msg_controllen;
  }
  struct compat_cmsghdr cmhdr;
  cmhdr.cmsg_level = level;
  cmhdr.cmsg_type = type;
  cmhdr.cmsg_len = cmlen;
  if (copy_to_user(cm, &cmhdr, sizeof cmhdr)) return -EFAULT;
  if (copy_to_user((char __user *)cm + CMSG_COMPAT_ALIGN(sizeof(struct compat_cmsghdr)), data,
                   cmlen - sizeof(struct compat_cmsghdr)))
    return -EFAULT;
  cmlen = CMSG_COMPAT_SPACE((size_t)len);
  if (msg->msg_controllen < cmlen) cmlen = msg->msg_controllen;
  msg->msg_control = (char *)msg->msg_control + cmlen;
  msg->msg_controllen -= cmlen;
  return 0;
}

// The board's control messages of a send into kernel cmsghdrs, checking
// each header's length against the buffer as the kernel does.
EXPORT_SYMBOL(cmsghdr_from_user_to_kern);
int cmsghdr_from_user_to_kern(struct msghdr *m, unsigned char **kbuf, size_t *klen) {
  const char __user *ubase = (const char __user *)m->msg_control;
  size_t ulen = m->msg_controllen;
  // First pass: check every header and size the kernel's buffer.
  size_t need = 0, off = 0;
  while (off + sizeof(struct compat_cmsghdr) <= ulen) {
    struct compat_cmsghdr uc;
    if (copy_from_user(&uc, ubase + off, sizeof uc)) return -EFAULT;
    size_t clen = uc.cmsg_len;
    if (clen < sizeof(struct compat_cmsghdr) || clen > ulen - off) return -EINVAL;
    need += CMSG_SPACE(clen - sizeof(struct compat_cmsghdr));
    off += CMSG_COMPAT_ALIGN(clen);
  }
  if (need == 0) {
    *kbuf = NULL;
    *klen = 0;
    return 0;
  }
  if (need > (size_t)INT_MAX / 2) return -ENOBUFS;
  unsigned char *kb = (unsigned char *)kzalloc(need, GFP_KERNEL);
  if (!kb) return -ENOMEM;
  // Second pass: copy. The user's buffer is read again and must not have changed.
  size_t koff = 0;
  off = 0;
  while (off + sizeof(struct compat_cmsghdr) <= ulen) {
    struct compat_cmsghdr uc;
    if (copy_from_user(&uc, ubase + off, sizeof uc)) goto efault;
    size_t clen = uc.cmsg_len;
    if (clen < sizeof(struct compat_cmsghdr) || clen > ulen - off) goto einval;
    size_t dlen = clen - sizeof(struct compat_cmsghdr);
    if (koff + CMSG_SPACE(dlen) > need) goto einval;
    struct cmsghdr *kc = (struct cmsghdr *)(kb + koff);
    kc->cmsg_len = CMSG_LEN(dlen);
    kc->cmsg_level = uc.cmsg_level;
    kc->cmsg_type = uc.cmsg_type;
    if (dlen && copy_from_user(CMSG_DATA(kc), ubase + off + CMSG_COMPAT_ALIGN(sizeof(struct compat_cmsghdr)), dlen))
      goto efault;
    koff += CMSG_SPACE(dlen);
    off += CMSG_COMPAT_ALIGN(clen);
  }
  *kbuf = kb;
  *klen = koff;
  return 0;
efault:
  kfree(kb);
  return -EFAULT;
einval:
  kfree(kb);
  return -EINVAL;
}
