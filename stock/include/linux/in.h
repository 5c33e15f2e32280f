#pragma once
// IPv4 names of the kernel: protocol numbers, struct sockaddr_in as it crosses
// to user space (uapi/linux/in.h) and the address classes.
#include <cstddef>

#include "asm/byteorder.h"
#include "linux/compat.h"
#include "uapi/linux/in.h"

#ifndef IPPROTO_IP
#define IPPROTO_IP PPC_IPPROTO_IP
#define IPPROTO_ICMP PPC_IPPROTO_ICMP
#define IPPROTO_TCP PPC_IPPROTO_TCP
#define IPPROTO_UDP PPC_IPPROTO_UDP
#define IPPROTO_RAW PPC_IPPROTO_RAW
#endif
#define IPPROTO_UDPLITE 136
#define IPPROTO_MAX 256

#ifndef INADDR_ANY
#define INADDR_ANY PPC_INADDR_ANY
#define INADDR_BROADCAST PPC_INADDR_BROADCAST
#define INADDR_LOOPBACK PPC_INADDR_LOOPBACK
#endif

struct in_addr {
  __be32 s_addr;
};

// An IPv4 socket address as it crosses to user space: the port and the
// address in network order, the family in the board's order.
struct sockaddr_in {
  compat_sa_family_t sin_family;
  __be16 sin_port;
  struct in_addr sin_addr;
  u8 sin_zero[8];
};
static_assert(sizeof(struct sockaddr_in) == sizeof(struct ppc_sockaddr_in) &&
                  offsetof(struct sockaddr_in, sin_addr) == offsetof(struct ppc_sockaddr_in, sin_addr),
              "the kernel's struct sockaddr_in is the user's");

static inline bool ipv4_is_loopback(__be32 addr) { return (addr & htonl(0xff000000)) == htonl(0x7f000000); }
static inline bool ipv4_is_multicast(__be32 addr) { return (addr & htonl(0xf0000000)) == htonl(0xe0000000); }
static inline bool ipv4_is_lbcast(__be32 addr) { return addr == htonl(INADDR_BROADCAST); }
static inline bool ipv4_is_zeronet(__be32 addr) { return (addr & htonl(0xff000000)) == htonl(0x00000000); }
