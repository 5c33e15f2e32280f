#pragma once
// IPv4 names of the kernel: protocol numbers, struct sockaddr_in as it crosses
// to user space (uapi/linux/in.h) and the address classes.
#include <cstddef>

#include "asm/byteorder.h"
#include "linux/compat.h"
#include "uapi/linux/in.h"

#define IPPROTO_IP 0
#define IPPROTO_ICMP 1
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17
#define IPPROTO_RAW 255
#define IPPROTO_UDPLITE 136
#define IPPROTO_MAX 256

#define INADDR_ANY 0x00000000u
#define INADDR_BROADCAST 0xffffffffu
#define INADDR_LOOPBACK 0x7f000001u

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
static_assert(IPPROTO_IP == PPC_IPPROTO_IP && IPPROTO_ICMP == PPC_IPPROTO_ICMP && IPPROTO_TCP == PPC_IPPROTO_TCP &&
                  IPPROTO_UDP == PPC_IPPROTO_UDP && IPPROTO_RAW == PPC_IPPROTO_RAW && INADDR_ANY == PPC_INADDR_ANY &&
                  INADDR_BROADCAST == PPC_INADDR_BROADCAST && INADDR_LOOPBACK == PPC_INADDR_LOOPBACK,
              "the kernel's IPv4 numbers are the board's");
