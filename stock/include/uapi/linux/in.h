#pragma once
// The board's user ABI of IPv4 sockets: protocol numbers, the well-known
// addresses and struct sockaddr_in (16 bytes; the port and the address in
// network order, the family in the board's order). Named ppc_sockaddr_in to keep
// it apart from the host's.
#include <cstddef>

#include "uapi/asm/compat.h"
#include "uapi/linux/types.h"

#define PPC_IPPROTO_IP 0
#define PPC_IPPROTO_ICMP 1
#define PPC_IPPROTO_TCP 6
#define PPC_IPPROTO_UDP 17
#define PPC_IPPROTO_RAW 255

#define PPC_INADDR_ANY 0x00000000u
#define PPC_INADDR_BROADCAST 0xffffffffu
#define PPC_INADDR_LOOPBACK 0x7f000001u

struct ppc_in_addr {
  __be32 s_addr;
};

struct ppc_sockaddr_in {
  compat_sa_family_t sin_family;
  __be16 sin_port;
  struct ppc_in_addr sin_addr;
  u8 sin_zero[8];
};
static_assert(sizeof(struct ppc_sockaddr_in) == 16, "struct sockaddr_in is 16 bytes");
static_assert(offsetof(struct ppc_sockaddr_in, sin_port) == 2 && offsetof(struct ppc_sockaddr_in, sin_addr) == 4,
              "struct sockaddr_in's fields sit where the board's C library puts them");
