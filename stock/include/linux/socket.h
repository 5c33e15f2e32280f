#pragma once
// Sockets as the kernel names them: address families, socket-level options,
// message flags (the board's values, uapi/linux/socket.h and
// uapi/asm/socket.h), and the kernel's own records: struct sockaddr, the
// kernel msghdr whose iovec array has been copied in (its buffers are user
// addresses) and the control-message helpers.
#include "linux/types.h"
#include "linux/uio.h"
#include "uapi/linux/socket.h"

typedef unsigned short sa_family_t;

// Socket addresses stay in the kernel as the user's bytes: the board's layout,
// the family a big-endian halfword read through its field type (as
// struct sockaddr_in and struct sockaddr_ll are, linux/in.h, linux/if_packet.h).
struct sockaddr {
  compat_sa_family_t sa_family;
  char sa_data[14];
};
static_assert(sizeof(struct sockaddr) == sizeof(struct ppc_sockaddr), "struct sockaddr is the user's");

// Large enough for any address a socket call copies in or out.
#define _K_SS_MAXSIZE 128
struct __kernel_sockaddr_storage {
  compat_sa_family_t ss_family;
  char __data[_K_SS_MAXSIZE - sizeof(compat_sa_family_t)];
} __attribute__((aligned(8)));
#define sockaddr_storage __kernel_sockaddr_storage

// A message being sent or received. msg_name is a kernel buffer (the address
// copied in or to be copied out); msg_iov is the kernel copy of the user's
// vector; msg_control is the user's control buffer (msg_controllen bytes
// left), which put_cmsg fills on receive; on send it points at a kernel copy.
struct msghdr {
  void *msg_name;
  int msg_namelen;
  struct iovec *msg_iov;
  size_t msg_iovlen;
  void *msg_control;
  size_t msg_controllen;
  unsigned msg_flags;
};

// A control message of a send, as sendmsg copies the sender's buffer in: the
// header in the kernel's own layout (CMSG_* below); the data bytes as the
// sender wrote them, in the board's layout.
struct cmsghdr {
  size_t cmsg_len;
  int cmsg_level;
  int cmsg_type;
};
#define CMSG_ALIGN(len) (((len) + sizeof(long) - 1) & ~(sizeof(long) - 1))
#define CMSG_DATA(cmsg) ((unsigned char *)((char *)(cmsg) + CMSG_ALIGN(sizeof(struct cmsghdr))))
#define CMSG_SPACE(len) (CMSG_ALIGN(sizeof(struct cmsghdr)) + CMSG_ALIGN(len))
#define CMSG_LEN(len) (CMSG_ALIGN(sizeof(struct cmsghdr)) + (len))
#define CMSG_OK(mhdr, cmsg) \
  ((cmsg)->cmsg_len >= sizeof(struct cmsghdr) && \
   (cmsg)->cmsg_len <= (unsigned long)((mhdr)->msg_controllen - ((char *)(cmsg) - (char *)(mhdr)->msg_control)))
static inline struct cmsghdr *CMSG_FIRSTHDR(const struct msghdr *msg);
static inline struct cmsghdr *cmsg_nxthdr(const struct msghdr *msg, const struct cmsghdr *cmsg);
#define for_each_cmsghdr(cmsg, msg) \
  for (cmsg = CMSG_FIRSTHDR(msg); cmsg; cmsg = cmsg_nxthdr(msg, cmsg))

static inline struct cmsghdr *CMSG_FIRSTHDR(const struct msghdr *msg) {
  return msg->msg_controllen >= sizeof(struct cmsghdr) ? (struct cmsghdr *)msg->msg_control : NULL;
}
static inline struct cmsghdr *cmsg_nxthdr(const struct msghdr *msg, const struct cmsghdr *cmsg) {
  char *next = (char *)cmsg + CMSG_ALIGN(cmsg->cmsg_len);
  size_t used = (size_t)(next - (char *)msg->msg_control);
  if (used + sizeof(struct cmsghdr) > msg->msg_controllen) return NULL;
  return (struct cmsghdr *)next;
}

// SO_LINGER's record, as the user holds it.
struct linger {
  compat_int_t l_onoff;
  compat_int_t l_linger;
};

struct ucred {
  u32 pid;
  u32 uid;
  u32 gid;
};

#define AF_UNSPEC PPC_AF_UNSPEC
#define AF_UNIX PPC_AF_UNIX
#define AF_INET PPC_AF_INET
#define AF_NETLINK PPC_AF_NETLINK
#define AF_PACKET PPC_AF_PACKET
#define AF_MAX PPC_AF_MAX
#define PF_UNSPEC AF_UNSPEC
#define PF_UNIX AF_UNIX
#define PF_INET AF_INET
#define PF_NETLINK AF_NETLINK
#define PF_PACKET AF_PACKET
#define NPROTO AF_MAX

#define MSG_OOB PPC_MSG_OOB
#define MSG_PEEK PPC_MSG_PEEK
#define MSG_DONTROUTE PPC_MSG_DONTROUTE
#define MSG_TRYHARD MSG_DONTROUTE
#define MSG_CTRUNC PPC_MSG_CTRUNC
#define MSG_PROBE PPC_MSG_PROBE
#define MSG_TRUNC PPC_MSG_TRUNC
#define MSG_DONTWAIT PPC_MSG_DONTWAIT
#define MSG_EOR PPC_MSG_EOR
#define MSG_WAITALL PPC_MSG_WAITALL
#define MSG_FIN PPC_MSG_FIN
#define MSG_SYN PPC_MSG_SYN
#define MSG_CONFIRM PPC_MSG_CONFIRM
#define MSG_RST PPC_MSG_RST
#define MSG_ERRQUEUE PPC_MSG_ERRQUEUE
#define MSG_NOSIGNAL PPC_MSG_NOSIGNAL
#define MSG_MORE PPC_MSG_MORE
#define MSG_CMSG_CLOEXEC PPC_MSG_CMSG_CLOEXEC
#define MSG_CMSG_COMPAT 0

#define SOL_IP 0
#define SOL_SOCKET PPC_SOL_SOCKET
#define SOL_UDP 17
#define SOL_RAW 255
#define SOL_PACKET 263

#define SCM_RIGHTS PPC_SCM_RIGHTS
#define SCM_CREDENTIALS PPC_SCM_CREDENTIALS

#define SO_DEBUG PPC_SO_DEBUG
#define SO_REUSEADDR PPC_SO_REUSEADDR
#define SO_TYPE PPC_SO_TYPE
#define SO_ERROR PPC_SO_ERROR
#define SO_DONTROUTE PPC_SO_DONTROUTE
#define SO_BROADCAST PPC_SO_BROADCAST
#define SO_SNDBUF PPC_SO_SNDBUF
#define SO_RCVBUF PPC_SO_RCVBUF
#define SO_SNDBUFFORCE PPC_SO_SNDBUFFORCE
#define SO_RCVBUFFORCE PPC_SO_RCVBUFFORCE
#define SO_KEEPALIVE PPC_SO_KEEPALIVE
#define SO_OOBINLINE PPC_SO_OOBINLINE
#define SO_NO_CHECK PPC_SO_NO_CHECK
#define SO_PRIORITY PPC_SO_PRIORITY
#define SO_LINGER PPC_SO_LINGER
#define SO_BSDCOMPAT PPC_SO_BSDCOMPAT
#define SO_RCVLOWAT PPC_SO_RCVLOWAT
#define SO_SNDLOWAT PPC_SO_SNDLOWAT
#define SO_RCVTIMEO PPC_SO_RCVTIMEO
#define SO_SNDTIMEO PPC_SO_SNDTIMEO
#define SO_PASSCRED PPC_SO_PASSCRED
#define SO_PEERCRED PPC_SO_PEERCRED
#define SO_SECURITY_AUTHENTICATION PPC_SO_SECURITY_AUTHENTICATION
#define SO_SECURITY_ENCRYPTION_TRANSPORT PPC_SO_SECURITY_ENCRYPTION_TRANSPORT
#define SO_SECURITY_ENCRYPTION_NETWORK PPC_SO_SECURITY_ENCRYPTION_NETWORK
#define SO_BINDTODEVICE PPC_SO_BINDTODEVICE
#define SO_ATTACH_FILTER PPC_SO_ATTACH_FILTER
#define SO_DETACH_FILTER PPC_SO_DETACH_FILTER
#define SO_PEERNAME PPC_SO_PEERNAME
#define SO_TIMESTAMP PPC_SO_TIMESTAMP
#define SCM_TIMESTAMP SO_TIMESTAMP
#define SO_ACCEPTCONN PPC_SO_ACCEPTCONN
#define SO_PEERSEC PPC_SO_PEERSEC
#define SO_PASSSEC PPC_SO_PASSSEC
#define SO_VRFID PPC_SO_VRFID
#define SO_TASK_VRFID PPC_SO_TASK_VRFID
#define SO_TIMESTAMPNS PPC_SO_TIMESTAMPNS
#define SCM_TIMESTAMPNS SO_TIMESTAMPNS
#define SO_MARK PPC_SO_MARK
#define SO_TIMESTAMPING PPC_SO_TIMESTAMPING
#define SCM_TIMESTAMPING SO_TIMESTAMPING
#define SO_PROTOCOL PPC_SO_PROTOCOL
#define SO_DOMAIN PPC_SO_DOMAIN
#define SO_RXQ_OVFL PPC_SO_RXQ_OVFL

#ifdef __cplusplus
extern "C" {
#endif
// Adds a control message to a receive's user control buffer; 0, or -EFAULT.
// A buffer too short sets MSG_CTRUNC instead (the message is cut or dropped).
int put_cmsg(struct msghdr *msg, int level, int type, int len, void *data);
// Copies a user's address into kernel memory (at most sizeof(struct sockaddr_storage)).
int move_addr_to_kernel(void __user *uaddr, int ulen, struct sockaddr *kaddr);
// Copies an address to the user, with its length at ulen (the smaller of the
// two lengths is copied, the full one reported).
int move_addr_to_user(struct sockaddr *kaddr, int klen, void __user *uaddr, int __user *ulen);
// Copies the user's iovec array (the board's layout) into iov and the
// address buffer for msg_name; the total length or a -errno.
int verify_iovec(struct msghdr *m, struct iovec *iov, struct sockaddr *address, int mode);
// Copies the user's control messages (the board's layout, at m->msg_control,
// m->msg_controllen bytes) into a kmalloc'd buffer of kernel cmsghdrs
// (*kbuf, *klen bytes; kfree it): 0, -EINVAL for a malformed message,
// -ENOBUFS when too large, -EFAULT or -ENOMEM.
int cmsghdr_from_user_to_kern(struct msghdr *m, unsigned char **kbuf, size_t *klen);
#ifdef __cplusplus
}
#endif
#define VERIFY_READ 0
#define VERIFY_WRITE 1
