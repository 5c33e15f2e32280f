#pragma once
// The UDP header as it lies in a packet (network order).
#include "asm/checksum.h"
#include "linux/compiler.h"
#include "linux/types.h"

// Packed: it follows the IPv4 header, wherever that lies (linux/ip.h).
struct __packed udphdr {
  __be16 source;
  __be16 dest;
  __be16 len;
  __sum16 check;
};
static_assert(sizeof(struct udphdr) == 8, "the UDP header is 8 bytes");
