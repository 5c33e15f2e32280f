#pragma once
// A cached route (destination cache entry): what a socket keeps of the last
// route it sent on, referenced, until it is reset.
#include "linux/atomic.h"

struct net_device;
struct dst_entry;

struct dst_ops {
  // Frees an entry whose last reference went.
  void (*destroy)(struct dst_entry *dst);
};

struct dst_entry {
  atomic_t __refcnt;
  struct net_device *dev;
  const struct dst_ops *ops;
  int obsolete;
};

static inline void dst_hold(struct dst_entry *dst) { atomic_inc(&dst->__refcnt); }
static inline struct dst_entry *dst_clone(struct dst_entry *dst) {
  if (dst) dst_hold(dst);
  return dst;
}
static inline void dst_release(struct dst_entry *dst) {
  if (dst && atomic_dec_and_test(&dst->__refcnt) && dst->ops && dst->ops->destroy) dst->ops->destroy(dst);
}
