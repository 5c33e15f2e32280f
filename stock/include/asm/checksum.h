#pragma once
// The Internet checksum. The one's-complement sum of 16-bit words is the same
// in either byte order as long as the words are read and the result stored in
// memory order, so these work on the bytes as they lie: a 32-bit partial sum
// (__wsum) and the folded, complemented 16-bit checksum (__sum16) as it goes
// into a header.
#include "linux/types.h"

typedef u16 __sum16;
typedef u32 __wsum;

#ifdef __cplusplus
extern "C" {
#endif
// Adds len bytes at buff to the partial sum.
__wsum csum_partial(const void *buff, int len, __wsum sum);
#ifdef __cplusplus
}
#endif

static inline __sum16 csum_fold(__wsum csum) {
  u32 sum = csum;
  sum = (sum & 0xffff) + (sum >> 16);
  sum = (sum & 0xffff) + (sum >> 16);
  return (__sum16)~sum;
}

static inline __wsum csum_add(__wsum csum, __wsum addend) {
  u32 res = csum + addend;
  return res + (res < addend);
}

// The header checksum of an IPv4 header of ihl words.
static inline __sum16 ip_fast_csum(const void *iph, unsigned int ihl) {
  return csum_fold(csum_partial(iph, (int)ihl * 4, 0));
}

// The pseudo-header of TCP and UDP (addresses in network order) added to sum.
static inline __wsum csum_tcpudp_nofold(__be32 saddr, __be32 daddr, unsigned short len, unsigned short proto,
                                        __wsum sum) {
  u8 ph[12];
  __builtin_memcpy(ph, &saddr, 4);
  __builtin_memcpy(ph + 4, &daddr, 4);
  ph[8] = 0;
  ph[9] = (u8)proto;
  ph[10] = (u8)(len >> 8);
  ph[11] = (u8)len;
  return csum_partial(ph, sizeof ph, sum);
}

static inline __sum16 csum_tcpudp_magic(__be32 saddr, __be32 daddr, unsigned short len, unsigned short proto,
                                        __wsum sum) {
  return csum_fold(csum_tcpudp_nofold(saddr, daddr, len, proto, sum));
}
