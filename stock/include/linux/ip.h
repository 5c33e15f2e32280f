#pragma once
// The IPv4 header as it lies in a packet (network order).
#include "asm/checksum.h"
#include "linux/compiler.h"
#include "linux/types.h"

#define IPVERSION 4
#define MAXTTL 255
#define IPDEFTTL 64

#define IP_CE 0x8000
#define IP_DF 0x4000
#define IP_MF 0x2000
#define IP_OFFSET 0x1FFF

// Packed: a frame written by a packet socket puts the header 14 bytes into
// the buffer, 2 bytes off a word, and the board's cores load it where it
// lies; packed fields are read at any alignment on every build, with the
// layout unchanged (every field already sits at its natural offset).
struct __packed iphdr {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  u8 version : 4, ihl : 4;
#else
  u8 ihl : 4, version : 4;
#endif
  u8 tos;
  __be16 tot_len;
  __be16 id;
  __be16 frag_off;
  u8 ttl;
  u8 protocol;
  __sum16 check;
  __be32 saddr;
  __be32 daddr;
};
static_assert(sizeof(struct iphdr) == 20, "the IPv4 header without options is 20 bytes");
