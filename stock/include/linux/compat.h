#pragma once
// The board's user-memory layout types are part of its user ABI.
#include "uapi/asm/compat.h"

// Records of the board's 32-bit user space that the kernel copies in and out.
struct compat_timeval {
  compat_time_t tv_sec;
  compat_suseconds_t tv_usec;
};
struct compat_timespec {
  compat_time_t tv_sec;
  compat_long_t tv_nsec;
};
struct compat_iovec {
  compat_uptr_t iov_base;
  compat_size_t iov_len;
};
struct compat_msghdr {
  compat_uptr_t msg_name;
  compat_int_t msg_namelen;
  compat_uptr_t msg_iov;
  compat_size_t msg_iovlen;
  compat_uptr_t msg_control;
  compat_size_t msg_controllen;
  compat_uint_t msg_flags;
};
// A control message: the header, then its data at the next 4-byte boundary.
struct compat_cmsghdr {
  compat_size_t cmsg_len;
  compat_int_t cmsg_level;
  compat_int_t cmsg_type;
};
// SO_PEERCRED's record.
struct compat_ucred {
  compat_pid_t pid;
  compat_uid_t uid;
  compat_gid_t gid;
};
#define CMSG_COMPAT_ALIGN(len) (((len) + 3u) & ~3u)
#define CMSG_COMPAT_SPACE(len) (CMSG_COMPAT_ALIGN(sizeof(struct compat_cmsghdr)) + CMSG_COMPAT_ALIGN(len))
#define CMSG_COMPAT_LEN(len) (CMSG_COMPAT_ALIGN(sizeof(struct compat_cmsghdr)) + (len))
// A signal mask: signals 1-32, then 33-64.
typedef struct {
  compat_u32 sig[2];
} compat_sigset_t;
// struct sigaction as rt_sigaction reads and writes it.
struct compat_sigaction {
  compat_u32 handler;
  compat_u32 flags;
  compat_u32 restorer;
  compat_sigset_t mask;
};
static_assert(sizeof(struct compat_timeval) == 8 && sizeof(struct compat_timespec) == 8 &&
                  sizeof(struct compat_iovec) == 8 && sizeof(struct compat_msghdr) == 28 &&
                  sizeof(struct compat_cmsghdr) == 12 && sizeof(compat_sigset_t) == 8 &&
                  sizeof(struct compat_sigaction) == 20,
              "the board's 32-bit records");
