#pragma once
// Packet sockets as the kernel names them: the link-level address as it
// crosses to user space, the packet types and protocol ids.
#include <cstddef>

#include "linux/compat.h"
#include "linux/types.h"
#include "uapi/linux/if_packet.h"

struct sockaddr_ll {
  compat_u16 sll_family;
  __be16 sll_protocol;  // network order, as the frame carries it
  compat_int_t sll_ifindex;
  compat_u16 sll_hatype;
  u8 sll_pkttype;
  u8 sll_halen;
  u8 sll_addr[8];
};
static_assert(sizeof(struct sockaddr_ll) == sizeof(struct ppc_sockaddr_ll) &&
                  offsetof(struct sockaddr_ll, sll_addr) == offsetof(struct ppc_sockaddr_ll, sll_addr),
              "the kernel's struct sockaddr_ll is the user's");
