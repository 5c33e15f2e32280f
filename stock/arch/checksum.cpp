// The Internet checksum's partial sum over bytes in memory order.
#include "asm/checksum.h"
#include "linux/export.h"

extern "C" {

EXPORT_SYMBOL(csum_partial);
__wsum csum_partial(const void *buff, int len, __wsum wsum) {
  const u8 *p = (const u8 *)buff;
  u64 sum = wsum;
  // 16-bit words as they lie in memory: the host's load of two bytes.
  while (len > 1) {
    u16 w;
    __builtin_memcpy(&w, p, 2);
    sum += w;
    p += 2;
    len -= 2;
  }
  if (len > 0) {
    u16 w = 0;
    __builtin_memcpy(&w, p, 1);
    sum += w;
  }
  while (sum >> 32) sum = (sum & 0xffffffffu) + (sum >> 32);
  return (__wsum)sum;
}

}  // extern "C"
