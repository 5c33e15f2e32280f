#pragma once
// Socket buffers: a header (struct sk_buff) over a linear data area in board
// memory whose end holds the shared info with the page fragments; clones share
// the data area (counted by dataref), copies do not. Queues of buffers with
// their own lock.
#include "linux/atomic.h"
#include "linux/gfp.h"
#include "linux/kernel.h"
#include "linux/ktime.h"
#include "linux/mm.h"
#include "linux/spinlock.h"
#include "linux/string.h"
#include "linux/types.h"

typedef __u32 __wsum;

#define CHECKSUM_NONE 0
#define CHECKSUM_UNNECESSARY 1
#define CHECKSUM_COMPLETE 2
#define CHECKSUM_PARTIAL 3

// Packet types (skb->pkt_type), as the link layer classifies a frame.
#define PACKET_HOST 0
#define PACKET_BROADCAST 1
#define PACKET_MULTICAST 2
#define PACKET_OTHERHOST 3
#define PACKET_OUTGOING 4
#define PACKET_LOOPBACK 5

#define MAX_SKB_FRAGS (65536 / PAGE_SIZE + 2)
#define NET_SKB_PAD 32
#define SMP_CACHE_BYTES 32
#define SKB_DATA_ALIGN(X) (((X) + (SMP_CACHE_BYTES - 1)) & ~(SMP_CACHE_BYTES - 1))

struct net_device;
struct sock;
struct sk_buff;

typedef struct skb_frag_struct {
  struct page *page;
  __u32 page_offset;
  __u32 size;
} skb_frag_t;

// At the end of the data area, shared by a buffer and its clones.
struct skb_shared_info {
  atomic_t dataref;
  unsigned short nr_frags;
  struct sk_buff *frag_list;
  skb_frag_t frags[MAX_SKB_FRAGS];
};

struct sk_buff_head {
  // These two members must be first (a head is also a list element).
  struct sk_buff *next;
  struct sk_buff *prev;
  __u32 qlen;
  spinlock_t lock;
};

typedef unsigned char *sk_buff_data_t;

struct sk_buff {
  // These two members must be first.
  struct sk_buff *next;
  struct sk_buff *prev;

  struct sock *sk;
  ktime_t tstamp;
  struct net_device *dev;
  unsigned long _skb_dst;
  // Control buffer: private to the layer that holds the buffer.
  char cb[48];

  unsigned int len, data_len;
  __u16 mac_len, hdr_len;
  __wsum csum;
  __u32 priority;
  __u8 local_df : 1, cloned : 1, ip_summed : 2, nohdr : 1, nfctinfo : 3;
  __u8 pkt_type : 3, fclone : 2, ipvs_property : 1, peeked : 1, nf_trace : 1;
  __be16 protocol;

  void (*destructor)(struct sk_buff *skb);
  int iif;
  __u16 queue_mapping;
  // The board's three bytes: the VRF id of the device's namespace (stamped
  // where a packet is offered to the diverters) and two bytes for separately
  // delivered modules. Zero at allocation, carried by clones and copies.
  __u8 vrfid;
  __u8 aux_byte1;
  __u8 aux_byte2;
  // A packet queued on a socket carries the socket's drop count in place of
  // its mark (SO_RXQ_OVFL).
  union {
    __u32 mark;
    __u32 dropcount;
  };
  __u16 vlan_tci;

  sk_buff_data_t transport_header;
  sk_buff_data_t network_header;
  sk_buff_data_t mac_header;
  // These elements must be at the end (alloc_skb stops clearing here).
  sk_buff_data_t tail;
  sk_buff_data_t end;
  unsigned char *head, *data;
  unsigned int truesize;
  atomic_t users;
};

#ifdef __cplusplus
extern "C" {
#endif
struct sk_buff *__alloc_skb(unsigned int size, gfp_t priority, int fclone, int node);
void kfree_skb(struct sk_buff *skb);
void consume_skb(struct sk_buff *skb);
void __kfree_skb(struct sk_buff *skb);
struct sk_buff *skb_clone(struct sk_buff *skb, gfp_t priority);
struct sk_buff *skb_copy(const struct sk_buff *skb, gfp_t priority);
struct sk_buff *pskb_copy(struct sk_buff *skb, gfp_t gfp_mask);
int pskb_expand_head(struct sk_buff *skb, int nhead, int ntail, gfp_t gfp_mask);
unsigned char *__pskb_pull_tail(struct sk_buff *skb, int delta);
int skb_copy_bits(const struct sk_buff *skb, int offset, void *to, int len);
unsigned char *skb_put(struct sk_buff *skb, unsigned int len);
unsigned char *skb_push(struct sk_buff *skb, unsigned int len);
unsigned char *skb_pull(struct sk_buff *skb, unsigned int len);
void skb_trim(struct sk_buff *skb, unsigned int len);
struct sk_buff *__netdev_alloc_skb(struct net_device *dev, unsigned int length, gfp_t gfp_mask);
struct sk_buff *dev_alloc_skb(unsigned int length);
void skb_add_rx_frag(struct sk_buff *skb, int i, struct page *page, int off, int size);

void skb_queue_head(struct sk_buff_head *list, struct sk_buff *newsk);
void skb_queue_tail(struct sk_buff_head *list, struct sk_buff *newsk);
struct sk_buff *skb_dequeue(struct sk_buff_head *list);
struct sk_buff *skb_dequeue_tail(struct sk_buff_head *list);
void skb_queue_purge(struct sk_buff_head *list);
void skb_unlink(struct sk_buff *skb, struct sk_buff_head *list);
#ifdef __cplusplus
}
#endif

#define dev_kfree_skb(a) consume_skb(a)
#define dev_kfree_skb_any(a) kfree_skb(a)
#define dev_kfree_skb_irq(a) kfree_skb(a)

static inline struct sk_buff *alloc_skb(unsigned int size, gfp_t priority) { return __alloc_skb(size, priority, 0, -1); }
static inline struct sk_buff *netdev_alloc_skb(struct net_device *dev, unsigned int length) {
  return __netdev_alloc_skb(dev, length, GFP_ATOMIC);
}

static inline unsigned char *skb_end_pointer(const struct sk_buff *skb) { return skb->end; }
static inline unsigned char *skb_tail_pointer(const struct sk_buff *skb) { return skb->tail; }
#define skb_shinfo(SKB) ((struct skb_shared_info *)(skb_end_pointer(SKB)))

static inline struct sk_buff *skb_get(struct sk_buff *skb) {
  atomic_inc(&skb->users);
  return skb;
}
// Detaches the buffer from its owning socket (its destructor runs now).
static inline void skb_orphan(struct sk_buff *skb) {
  if (skb->destructor) skb->destructor(skb);
  skb->destructor = NULL;
  skb->sk = NULL;
}
static inline int skb_shared(const struct sk_buff *skb) { return atomic_read(&skb->users) != 1; }
static inline int skb_cloned(const struct sk_buff *skb) {
  return skb->cloned && (atomic_read(&skb_shinfo(skb)->dataref) & 0xffff) != 1;
}
static inline int skb_is_nonlinear(const struct sk_buff *skb) { return skb->data_len != 0; }
static inline unsigned int skb_headlen(const struct sk_buff *skb) { return skb->len - skb->data_len; }
static inline int skb_headroom(const struct sk_buff *skb) { return (int)(skb->data - skb->head); }
static inline int skb_tailroom(const struct sk_buff *skb) {
  return skb_is_nonlinear(skb) ? 0 : (int)(skb->end - skb->tail);
}
static inline void skb_reserve(struct sk_buff *skb, int len) {
  skb->data += len;
  skb->tail += len;
}
static inline unsigned char *__skb_put(struct sk_buff *skb, unsigned int len) {
  unsigned char *tmp = skb_tail_pointer(skb);
  skb->tail += len;
  skb->len += len;
  return tmp;
}
static inline unsigned char *__skb_push(struct sk_buff *skb, unsigned int len) {
  skb->data -= len;
  skb->len += len;
  return skb->data;
}
static inline unsigned char *__skb_pull(struct sk_buff *skb, unsigned int len) {
  skb->len -= len;
  return skb->data += len;
}
static inline unsigned char *pskb_pull(struct sk_buff *skb, unsigned int len) {
  if (len > skb->len) return NULL;
  if (len > skb_headlen(skb) && !__pskb_pull_tail(skb, (int)(len - skb_headlen(skb)))) return NULL;
  skb->len -= len;
  return skb->data += len;
}
static inline int pskb_may_pull(struct sk_buff *skb, unsigned int len) {
  if (len <= skb_headlen(skb)) return 1;
  if (len > skb->len) return 0;
  return __pskb_pull_tail(skb, (int)(len - skb_headlen(skb))) != NULL;
}
static inline void __skb_trim(struct sk_buff *skb, unsigned int len) {
  skb->len = len;
  skb->tail = skb->data + len;
}

static inline void skb_reset_mac_header(struct sk_buff *skb) { skb->mac_header = skb->data; }
static inline void skb_reset_network_header(struct sk_buff *skb) { skb->network_header = skb->data; }
static inline void skb_reset_transport_header(struct sk_buff *skb) { skb->transport_header = skb->data; }
static inline void skb_set_mac_header(struct sk_buff *skb, int offset) { skb->mac_header = skb->data + offset; }
static inline void skb_set_network_header(struct sk_buff *skb, int offset) { skb->network_header = skb->data + offset; }
static inline void skb_set_transport_header(struct sk_buff *skb, int offset) {
  skb->transport_header = skb->data + offset;
}
static inline unsigned char *skb_mac_header(const struct sk_buff *skb) { return skb->mac_header; }
static inline unsigned char *skb_network_header(const struct sk_buff *skb) { return skb->network_header; }
static inline unsigned char *skb_transport_header(const struct sk_buff *skb) { return skb->transport_header; }
static inline int skb_network_offset(const struct sk_buff *skb) { return (int)(skb->network_header - skb->data); }
static inline int skb_transport_offset(const struct sk_buff *skb) { return (int)(skb->transport_header - skb->data); }

// ---- queues ----

static inline void skb_queue_head_init(struct sk_buff_head *list) {
  spin_lock_init(&list->lock);
  list->prev = list->next = (struct sk_buff *)list;
  list->qlen = 0;
}
static inline __u32 skb_queue_len(const struct sk_buff_head *list) { return list->qlen; }
static inline int skb_queue_empty(const struct sk_buff_head *list) {
  return list->next == (const struct sk_buff *)list;
}
static inline struct sk_buff *skb_peek(const struct sk_buff_head *list) {
  struct sk_buff *skb = list->next;
  return skb == (const struct sk_buff *)list ? NULL : skb;
}
static inline void __skb_insert(struct sk_buff *newsk, struct sk_buff *prev, struct sk_buff *next,
                                struct sk_buff_head *list) {
  newsk->next = next;
  newsk->prev = prev;
  next->prev = prev->next = newsk;
  list->qlen++;
}
static inline void __skb_queue_tail(struct sk_buff_head *list, struct sk_buff *newsk) {
  __skb_insert(newsk, ((struct sk_buff *)list)->prev, (struct sk_buff *)list, list);
}
static inline void __skb_queue_head(struct sk_buff_head *list, struct sk_buff *newsk) {
  __skb_insert(newsk, (struct sk_buff *)list, ((struct sk_buff *)list)->next, list);
}
static inline void __skb_unlink(struct sk_buff *skb, struct sk_buff_head *list) {
  list->qlen--;
  struct sk_buff *next = skb->next, *prev = skb->prev;
  skb->next = skb->prev = NULL;
  next->prev = prev;
  prev->next = next;
}
static inline struct sk_buff *__skb_dequeue(struct sk_buff_head *list) {
  struct sk_buff *skb = skb_peek(list);
  if (skb) __skb_unlink(skb, list);
  return skb;
}
static inline void __skb_queue_purge(struct sk_buff_head *list) {
  struct sk_buff *skb;
  while ((skb = __skb_dequeue(list)) != NULL) kfree_skb(skb);
}
#define skb_queue_walk(queue, skb) \
  for (skb = (queue)->next; skb != (struct sk_buff *)(queue); skb = skb->next)
#define skb_queue_walk_safe(queue, skb, tmp) \
  for (skb = (queue)->next, tmp = skb->next; skb != (struct sk_buff *)(queue); skb = tmp, tmp = skb->next)

// A buffer this holder may change: a shared one is replaced by a clone (the
// original's reference dropped); NULL when the clone cannot be made.
static inline struct sk_buff *skb_share_check(struct sk_buff *skb, gfp_t pri) {
  if (skb_shared(skb)) {
    struct sk_buff *nskb = skb_clone(skb, pri);
    kfree_skb(skb);
    skb = nskb;
  }
  return skb;
}

// Trims a received buffer to len bytes (padding beyond a protocol's length);
// a checksum over the whole buffer no longer holds. 0, or -ENOMEM.
static inline int pskb_trim_rcsum(struct sk_buff *skb, unsigned int len) {
  if (len >= skb->len) return 0;
  if (skb->ip_summed == CHECKSUM_COMPLETE) skb->ip_summed = CHECKSUM_NONE;
  if (skb_is_nonlinear(skb) && !__pskb_pull_tail(skb, (int)skb->data_len)) return -ENOMEM;
  __skb_trim(skb, len);
  return 0;
}
