#pragma once
// The board's user ABI of packet sockets (AF_PACKET): the link-level address
// and the packet types a received frame is marked with.
#include "uapi/asm/compat.h"
#include "uapi/linux/types.h"

struct ppc_sockaddr_ll {
  compat_u16 sll_family;
  __be16 sll_protocol;  // network order, as the frame carries it
  compat_int_t sll_ifindex;
  compat_u16 sll_hatype;
  u8 sll_pkttype;
  u8 sll_halen;
  u8 sll_addr[8];
};
static_assert(sizeof(struct ppc_sockaddr_ll) == 20, "struct sockaddr_ll is 20 bytes");

#define PPC_PACKET_HOST 0
#define PPC_PACKET_BROADCAST 1
#define PPC_PACKET_MULTICAST 2
#define PPC_PACKET_OTHERHOST 3
#define PPC_PACKET_OUTGOING 4
#define PPC_PACKET_LOOPBACK 5

// Ethernet protocol ids (host order here; sll_protocol holds them in network order).
#define PPC_ETH_P_ALL 0x0003
#define PPC_ETH_P_IP 0x0800
