#pragma once
// Destination cache entries: where a packet goes next (the output device and
// the functions that send it on or deliver it), shared by reference between
// the sockets that cache a route and the packets that carry it.
#include "asm/atomic.h"
#include "linux/types.h"

struct dst_entry;
struct net_device;
struct sk_buff;

struct dst_ops {
  unsigned short family;
  // Releases what the entry holds and frees it; called once, on the last put.
  void (*destroy)(struct dst_entry *dst);
};

struct dst_entry {
  atomic_t __refcnt;
  int __use;
  unsigned long lastuse;
  struct net_device *dev;  // held (dev_hold) while the entry lives
  short error;
  int (*input)(struct sk_buff *skb);
  int (*output)(struct sk_buff *skb);
  const struct dst_ops *ops;
};

static inline struct dst_entry *dst_clone(struct dst_entry *dst) {
  if (dst) atomic_inc(&dst->__refcnt);
  return dst;
}
static inline void dst_hold(struct dst_entry *dst) { atomic_inc(&dst->__refcnt); }

#ifdef __cplusplus
extern "C" {
#endif
// Drops a reference; the last one destroys the entry.
void dst_release(struct dst_entry *dst);
#ifdef __cplusplus
}
#endif

// The route a packet carries (referenced), kept in skb->_skb_dst.
#include "linux/skbuff.h"

static inline struct dst_entry *skb_dst(const struct sk_buff *skb) { return (struct dst_entry *)skb->_skb_dst; }
static inline void skb_dst_set(struct sk_buff *skb, struct dst_entry *dst) { skb->_skb_dst = (unsigned long)dst; }
static inline void skb_dst_drop(struct sk_buff *skb) {
  if (skb->_skb_dst) dst_release(skb_dst(skb));
  skb->_skb_dst = 0UL;
}
