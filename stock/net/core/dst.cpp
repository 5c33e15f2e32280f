// Destination cache entries: reference counting. An entry lives while a socket
// caches it or a packet carries it; the last reference destroys it through its
// family's operations.
#include "linux/export.h"
#include "linux/kernel.h"
#include "net/dst.h"

extern "C" {

EXPORT_SYMBOL(dst_release);
void dst_release(struct dst_entry *dst) {
  if (!dst) return;
  int newrefcnt = atomic_dec_return(&dst->__refcnt);
  if (WARN_ON(newrefcnt < 0)) return;  // a put without a get
  if (newrefcnt == 0) dst->ops->destroy(dst);
}

}  // extern "C"
