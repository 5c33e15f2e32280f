#pragma once
// The board's user ABI of sockets: address families, socket types, message
// flags, the socketcall (102) call numbers with their argument counts, and
// the records that cross the system-call boundary (struct sockaddr, iovec,
// msghdr, cmsghdr, linger, timeval, timespec) in the board's layout: 32-bit
// big-endian, pointers and size_t 32 bits wide.
#include <cstddef>

#include "uapi/asm/compat.h"
#include "uapi/asm/socket.h"

#define PPC_AF_UNSPEC 0
#define PPC_AF_UNIX 1
#define PPC_AF_INET 2
#define PPC_AF_NETLINK 16
#define PPC_AF_PACKET 17
#define PPC_AF_MAX 37
#define PPC_PF_UNSPEC PPC_AF_UNSPEC
#define PPC_PF_INET PPC_AF_INET
#define PPC_PF_PACKET PPC_AF_PACKET

#define PPC_SOCK_STREAM 1
#define PPC_SOCK_DGRAM 2
#define PPC_SOCK_RAW 3
#define PPC_SOCK_RDM 4
#define PPC_SOCK_SEQPACKET 5
#define PPC_SOCK_DCCP 6
#define PPC_SOCK_PACKET 10
#define PPC_SOCK_MAX 11
#define PPC_SOCK_TYPE_MASK 0xf
// Flags or'ed into the type of socket() and socketpair(), and accept4's.
#define PPC_SOCK_CLOEXEC 02000000
#define PPC_SOCK_NONBLOCK 04000

#define PPC_MSG_OOB 0x1
#define PPC_MSG_PEEK 0x2
#define PPC_MSG_DONTROUTE 0x4
#define PPC_MSG_CTRUNC 0x8
#define PPC_MSG_PROBE 0x10
#define PPC_MSG_TRUNC 0x20
#define PPC_MSG_DONTWAIT 0x40
#define PPC_MSG_EOR 0x80
#define PPC_MSG_WAITALL 0x100
#define PPC_MSG_FIN 0x200
#define PPC_MSG_SYN 0x400
#define PPC_MSG_CONFIRM 0x800
#define PPC_MSG_RST 0x1000
#define PPC_MSG_ERRQUEUE 0x2000
#define PPC_MSG_NOSIGNAL 0x4000
#define PPC_MSG_MORE 0x8000
#define PPC_MSG_CMSG_CLOEXEC 0x40000000

#define PPC_SHUT_RD 0
#define PPC_SHUT_WR 1
#define PPC_SHUT_RDWR 2

#define PPC_SCM_RIGHTS 1
#define PPC_SCM_CREDENTIALS 2

// socketcall(call, args): every socket call of the board's C library enters
// here, with its arguments as an array of 32-bit words at args.
#define PPC_SYS_SOCKET 1
#define PPC_SYS_BIND 2
#define PPC_SYS_CONNECT 3
#define PPC_SYS_LISTEN 4
#define PPC_SYS_ACCEPT 5
#define PPC_SYS_GETSOCKNAME 6
#define PPC_SYS_GETPEERNAME 7
#define PPC_SYS_SOCKETPAIR 8
#define PPC_SYS_SEND 9
#define PPC_SYS_RECV 10
#define PPC_SYS_SENDTO 11
#define PPC_SYS_RECVFROM 12
#define PPC_SYS_SHUTDOWN 13
#define PPC_SYS_SETSOCKOPT 14
#define PPC_SYS_GETSOCKOPT 15
#define PPC_SYS_SENDMSG 16
#define PPC_SYS_RECVMSG 17
#define PPC_SYS_ACCEPT4 18
// Words of arguments each call reads from the block.
inline constexpr unsigned char ppc_socketcall_nargs[PPC_SYS_ACCEPT4 + 1] = {0, 3, 3, 3, 2, 3, 3, 3, 4, 4,
                                                                            4, 6, 6, 2, 5, 5, 3, 3, 4};

// The largest address a socket call copies in or out.
#define PPC_MAX_SOCK_ADDR 128
#define PPC_UIO_MAXIOV 1024

struct ppc_sockaddr {
  compat_sa_family_t sa_family;
  char sa_data[14];
};
static_assert(sizeof(struct ppc_sockaddr) == 16, "struct sockaddr is 16 bytes");

struct ppc_iovec {
  compat_uptr_t iov_base;
  compat_size_t iov_len;
};
static_assert(sizeof(struct ppc_iovec) == 8, "struct iovec is 8 bytes on the board");

struct ppc_msghdr {
  compat_uptr_t msg_name;
  compat_int_t msg_namelen;
  compat_uptr_t msg_iov;
  compat_size_t msg_iovlen;
  compat_uptr_t msg_control;
  compat_size_t msg_controllen;
  compat_uint_t msg_flags;
};
static_assert(sizeof(struct ppc_msghdr) == 28, "struct msghdr is 28 bytes on the board");

// A control message: the header, then its data at the next 4-byte boundary.
struct ppc_cmsghdr {
  compat_size_t cmsg_len;
  compat_int_t cmsg_level;
  compat_int_t cmsg_type;
};
static_assert(sizeof(struct ppc_cmsghdr) == 12, "struct cmsghdr is 12 bytes on the board");
#define PPC_CMSG_ALIGN(len) (((len) + 3u) & ~3u)
#define PPC_CMSG_SPACE(len) (PPC_CMSG_ALIGN(sizeof(struct ppc_cmsghdr)) + PPC_CMSG_ALIGN(len))
#define PPC_CMSG_LEN(len) (PPC_CMSG_ALIGN(sizeof(struct ppc_cmsghdr)) + (len))

struct ppc_linger {
  compat_int_t l_onoff;
  compat_int_t l_linger;
};
static_assert(sizeof(struct ppc_linger) == 8, "struct linger is 8 bytes");

struct ppc_timeval {
  compat_time_t tv_sec;
  compat_suseconds_t tv_usec;
};
static_assert(sizeof(struct ppc_timeval) == 8, "struct timeval is 8 bytes on the board");

struct ppc_timespec {
  compat_time_t tv_sec;
  compat_long_t tv_nsec;
};
static_assert(sizeof(struct ppc_timespec) == 8, "struct timespec is 8 bytes on the board");

// SO_PEERCRED's record.
struct ppc_ucred {
  compat_pid_t pid;
  compat_uid_t uid;
  compat_gid_t gid;
};
static_assert(sizeof(struct ppc_ucred) == 12, "struct ucred is 12 bytes");
