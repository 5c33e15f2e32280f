// Socket buffers: allocation from the buffer-head cache and kmalloc'd data,
// clones sharing the data area, copies, page fragments, freeing (dropped or
// consumed) and the locked queue operations.
#include "linux/skbuff.h"

#include "linux/export.h"
#include "linux/init.h"
#include "linux/netdevice.h"
#include "linux/slab.h"
#include "net/dst.h"
#include "sim/sim.h"

namespace {

// Builds, shares and frees socket buffers, each made of a head from a slab cache and a kmalloc'd
// data area with a skb_shared_info behind it. Two counts govern lifetime: users counts the holders
// of a head, dataref the heads that share a data area. Cloning adds a head to the same area, while
// the copy functions and pskb_expand_head make a new one. A final free releases the route and
// destructor, then the data, then the head. Payload beyond the header area sits in page fragments
// or a list of further buffers, which skb_copy_bits walks in that order.
struct kmem_cache *skbuff_head_cache;
// Counts heads, clones included: raised once an allocation has fully succeeded, lowered in
// kfree_skbmem.
atomic_t skbs_alive = ATOMIC_INIT(0);

int skb_init(void) {
  skbuff_head_cache = kmem_cache_create("skbuff_head_cache", sizeof(struct sk_buff), 0, 0, NULL);
  return skbuff_head_cache ? 0 : -ENOMEM;
}
core_initcall(skb_init);

// The header area that allocation clears, and a clone copies, ends at tail.
constexpr size_t kHeaderClear = offsetof(struct sk_buff, tail);

void skb_release_data(struct sk_buff *skb) {
  // dataref holds all references in its low 16 bits and payload-only ones above them, so a nohdr
  // head gives back 65537. With two heads, one of them nohdr, 65538 drops to 1 when that one goes,
  // and the other's release reaches 0 and frees the area. A buffer never cloned skips the atomic
  // step.
  if (!skb->cloned || !atomic_sub_return(skb->nohdr ? (1 << 16) + 1 : 1, &skb_shinfo(skb)->dataref)) {
    struct skb_shared_info *sh = skb_shinfo(skb);
    for (int i = 0; i < sh->nr_frags; i++) put_page(sh->frags[i].page);
    struct sk_buff *list = sh->frag_list;
    sh->frag_list = NULL;
    while (list) {
      // Read before the free, which may release the node and its next pointer.
      struct sk_buff *next = list->next;
      kfree_skb(list);
      list = next;
    }
    // Comes last, because the shared info is part of this same allocation.
    kfree(skb->head);
  }
}

void skb_release_head_state(struct sk_buff *skb) {
  skb_dst_drop(skb);
  // Runs before the data is released, so the destructor still finds the data area in place.
  if (skb->destructor) skb->destructor(skb);
}

void kfree_skbmem(struct sk_buff *skb) {
  kmem_cache_free(skbuff_head_cache, skb);
  atomic_dec(&skbs_alive);
}

// Header fields a copy takes from the original.
void __copy_skb_header(struct sk_buff *n, const struct sk_buff *old) {
  n->tstamp = old->tstamp;
  // A plain pointer copy: no reference on the device is taken.
  n->dev = old->dev;
  n->transport_header = old->transport_header;
  n->network_header = old->network_header;
  n->mac_header = old->mac_header;
  // The copy holds the route too.
  skb_dst_set(n, dst_clone(skb_dst(old)));
  // Copied byte for byte, so anything cb points to is shared without being counted.
  memcpy(n->cb, old->cb, sizeof(old->cb));
  n->local_df = old->local_df;
  n->pkt_type = old->pkt_type;
  n->ip_summed = old->ip_summed;
  n->priority = old->priority;
  n->protocol = old->protocol;
  n->iif = old->iif;
  n->queue_mapping = old->queue_mapping;
  n->vrfid = old->vrfid;
  n->aux_byte1 = old->aux_byte1;
  n->aux_byte2 = old->aux_byte2;
  n->mark = old->mark;
  n->vlan_tci = old->vlan_tci;
}

// The header pointers follow the data to an area offset bytes away (an
// unset MAC header stays unset).
void skb_headers_move(struct sk_buff *skb, long offset) {
  skb->transport_header += offset;
  skb->network_header += offset;
  if (skb->mac_header) skb->mac_header += offset;
}

// A copy made into a new data area: the header fields, its checksum and
// MAC length, and the header pointers moved to the new area.
void copy_skb_header(struct sk_buff *n, const struct sk_buff *old) {
  // Measured between the data pointers, so n must already have its headroom reserved. A network
  // header 14 bytes past old->data ends up 14 bytes past n->data.
  long offset = n->data - old->data;
  __copy_skb_header(n, old);
  n->csum = old->csum;
  n->mac_len = old->mac_len;
  skb_headers_move(n, offset);
}

}  // namespace

extern "C" {

EXPORT_SYMBOL(__alloc_skb);
struct sk_buff *__alloc_skb(unsigned int size, gfp_t gfp_mask, int, int) {
  // The DMA restriction is dropped for the head, as it matters for the data area alone.
  struct sk_buff *skb = (struct sk_buff *)kmem_cache_alloc(skbuff_head_cache, gfp_mask & ~__GFP_DMA);
  if (!skb) return NULL;
  // Rounding up keeps the shared info that follows the data aligned.
  size = SKB_DATA_ALIGN(size);
  unsigned char *data = (unsigned char *)kmalloc(size + sizeof(struct skb_shared_info), gfp_mask);
  if (!data) {
    kmem_cache_free(skbuff_head_cache, skb);
    return NULL;
  }
  atomic_inc(&skbs_alive);
  // The cache does not zero its objects. Fields from tail on escape this clearing, so they are set
  // one by one below; a field added there needs setting here and in skb_clone.
  memset(skb, 0, kHeaderClear);
  // Charges the head and the rounded data size, but not the shared info.
  skb->truesize = size + sizeof(struct sk_buff);
  atomic_set(&skb->users, 1);
  skb->head = data;
  skb->data = data;
  skb->tail = data;
  skb->end = data + size;
  struct skb_shared_info *shinfo = skb_shinfo(skb);
  atomic_set(&shinfo->dataref, 1);
  // Marks the frags entries as unused; their contents are whatever kmalloc returned.
  shinfo->nr_frags = 0;
  shinfo->frag_list = NULL;
  return skb;
}

EXPORT_SYMBOL(__netdev_alloc_skb);
struct sk_buff *__netdev_alloc_skb(struct net_device *dev, unsigned int length, gfp_t gfp_mask) {
  // The extra bytes become headroom, so headers can be pushed later without reallocating and
  // length bytes still fit behind them.
  struct sk_buff *skb = __alloc_skb(length + NET_SKB_PAD, gfp_mask, 0, -1);
  if (skb) {
    skb_reserve(skb, NET_SKB_PAD);
    skb->dev = dev;
  }
  return skb;
}

EXPORT_SYMBOL(dev_alloc_skb);
// GFP_ATOMIC never sleeps, so this may be called from interrupt context.
struct sk_buff *dev_alloc_skb(unsigned int length) { return __netdev_alloc_skb(NULL, length, GFP_ATOMIC); }

// Ignores the users count, so the caller must hold the last reference. The head goes last because
// it holds the pointers the earlier steps need.
EXPORT_SYMBOL(__kfree_skb);
void __kfree_skb(struct sk_buff *skb) {
  skb_release_head_state(skb);
  skb_release_data(skb);
  kfree_skbmem(skb);
}

// Frees a buffer that was dropped.
EXPORT_SYMBOL(kfree_skb);
void kfree_skb(struct sk_buff *skb) {
  if (!skb) return;
  // A count of 1 means the caller is the sole holder, which saves the atomic decrement. With two
  // holders the first call lowers 2 to 1 and returns; the second reads 1 and frees.
  if (atomic_read(&skb->users) != 1 && !atomic_dec_and_test(&skb->users)) return;
  __kfree_skb(skb);
}

// Frees a buffer that was delivered: the same release, only the accounting of
// drops differs.
EXPORT_SYMBOL(consume_skb);
void consume_skb(struct sk_buff *skb) {
  if (!skb) return;
  if (atomic_read(&skb->users) != 1 && !atomic_dec_and_test(&skb->users)) return;
  __kfree_skb(skb);
}

EXPORT_SYMBOL(skb_clone);
struct sk_buff *skb_clone(struct sk_buff *skb, gfp_t gfp_mask) {
  struct sk_buff *n = (struct sk_buff *)kmem_cache_alloc(skbuff_head_cache, gfp_mask);
  if (!n) return NULL;
  atomic_inc(&skbs_alive);
  memset(n, 0, kHeaderClear);
  __copy_skb_header(n, skb);
  n->next = n->prev = NULL;
  // The clone belongs to no socket and has no destructor, so the original's accounting is undone
  // just once.
  n->sk = NULL;
  n->len = skb->len;
  n->data_len = skb->data_len;
  n->mac_len = skb->mac_len;
  // An original that gave up its header has no hdr_len worth inheriting, so the clone records the
  // present headroom.
  n->hdr_len = skb->nohdr ? skb_headroom(skb) : skb->hdr_len;
  n->csum = skb->csum;
  n->cloned = 1;
  n->nohdr = 0;
  n->destructor = NULL;
  n->tail = skb->tail;
  n->end = skb->end;
  n->head = skb->head;
  n->data = skb->data;
  // The full size is charged to the clone as well, although the data is shared.
  n->truesize = skb->truesize;
  atomic_set(&n->users, 1);
  atomic_inc(&skb_shinfo(skb)->dataref);
  // Both heads need the mark: without it the original's release would skip dataref and free the
  // area under the clone.
  skb->cloned = 1;
  return n;
}

EXPORT_SYMBOL(skb_copy);
struct sk_buff *skb_copy(const struct sk_buff *skb, gfp_t gfp_mask) {
  int headerlen = skb_headroom(skb);
  // Room for the whole old header area plus the fragments, since the copy is linear. An area of
  // 256 bytes with 1400 in fragments asks for 1656.
  unsigned int size = (unsigned int)(skb->end - skb->head) + skb->data_len;
  struct sk_buff *n = alloc_skb(size, gfp_mask);
  if (!n) return NULL;
  skb_reserve(n, headerlen);
  skb_put(n, skb->len);
  // Starting at minus headerlen takes the headroom along: with 64 bytes of it and a length of
  // 1500, 1564 bytes land at n->head.
  if (skb_copy_bits(skb, -headerlen, n->head, headerlen + (int)skb->len)) {
    kfree_skb(n);
    return NULL;
  }
  copy_skb_header(n, skb);
  return n;
}

// A private copy of the header area; the fragments are shared (referenced).
EXPORT_SYMBOL(pskb_copy);
struct sk_buff *pskb_copy(struct sk_buff *skb, gfp_t gfp_mask) {
  struct sk_buff *n = alloc_skb((unsigned int)(skb->end - skb->head), gfp_mask);
  if (!n) return NULL;
  skb_reserve(n, skb_headroom(skb));
  // Must come before data_len is set, because skb_put refuses a nonlinear buffer. It sets len to
  // the header part, which is replaced by the full length below.
  skb_put(n, skb_headlen(skb));
  // Unlike skb_copy, this leaves the headroom's contents behind.
  memcpy(n->data, skb->data, skb_headlen(skb));
  n->truesize += skb->data_len;
  n->data_len = skb->data_len;
  n->len = skb->len;
  struct skb_shared_info *from = skb_shinfo(skb), *to = skb_shinfo(n);
  for (int i = 0; i < from->nr_frags; i++) {
    to->frags[i] = from->frags[i];
    get_page(from->frags[i].page);
  }
  to->nr_frags = from->nr_frags;
  if (from->frag_list) {
    to->frag_list = from->frag_list;
    // Both buffers now point at the same chain, and skb_release_data frees each member, so each
    // needs a reference of its own.
    for (struct sk_buff *l = to->frag_list; l; l = l->next) skb_get(l);
  }
  copy_skb_header(n, skb);
  return n;
}

// Reallocates the header area with nhead more bytes of headroom and ntail more
// of tailroom; the buffer becomes the sole owner of its (new) data area.
EXPORT_SYMBOL(pskb_expand_head);
int pskb_expand_head(struct sk_buff *skb, int nhead, int ntail, gfp_t gfp_mask) {
  // Another holder of this head would be left with stale pointers into the old area. Callers too
  // must reload pointers into the data after a success.
  if (nhead < 0 || skb_shared(skb)) BUG();
  int size = (int)SKB_DATA_ALIGN((unsigned int)(nhead + (skb->end - skb->head) + ntail));
  unsigned char *data = (unsigned char *)kmalloc((size_t)size + sizeof(struct skb_shared_info), gfp_mask);
  if (!data) return -ENOMEM;
  memcpy(data, skb->head, (size_t)(skb->tail - skb->head));
  struct skb_shared_info *sh = skb_shinfo(skb);
  // Has to precede the release below, which may clear the old frag_list. Just the fragments in use
  // are copied.
  memcpy(data + size, sh, offsetof(struct skb_shared_info, frags) + sh->nr_frags * sizeof(skb_frag_t));
  // Clones still use the old area, so the new one takes its own page and list references before
  // the old share is given up. Without clones those references simply move over with the copied
  // shared info, and the old memory alone is freed.
  if (skb_cloned(skb)) {
    for (int i = 0; i < sh->nr_frags; i++) get_page(sh->frags[i].page);
    for (struct sk_buff *l = sh->frag_list; l; l = l->next) skb_get(l);
    skb_release_data(skb);
  } else {
    kfree(skb->head);
  }
  long off = (data + nhead) - skb->head;
  skb->head = data;
  skb->end = data + size;
  skb->data += off;
  skb->tail += off;
  skb_headers_move(skb, off);
  skb->hdr_len = 0;
  skb->cloned = 0;
  skb->nohdr = 0;
  // The copied count still described the old area's sharers; the new area has one owner, in step
  // with cloned being 0.
  atomic_set(&skb_shinfo(skb)->dataref, 1);
  return 0;
}

// Moves delta bytes from the fragments into the header area; returns the new
// tail, or NULL when no memory is left (the buffer unchanged).
EXPORT_SYMBOL(__pskb_pull_tail);
unsigned char *__pskb_pull_tail(struct sk_buff *skb, int delta) {
  // The shortfall in tailroom: with 20 bytes free and a delta of 50 it is 30, and the area grows
  // by 158, the extra 128 sparing later pulls a reallocation.
  int eat = (int)(skb->tail + delta - skb->end);
  // A cloned buffer is reallocated even when the bytes fit, since the tail and the fragment table
  // are about to be changed.
  if (eat > 0 || skb_cloned(skb)) {
    if (pskb_expand_head(skb, 0, eat > 0 ? eat + 128 : 0, GFP_ATOMIC)) return NULL;
  }
  // The first byte past the header area is the first fragment byte. A delta beyond the data
  // available fails here and stops the kernel.
  if (skb_copy_bits(skb, (int)skb_headlen(skb), skb_tail_pointer(skb), delta)) BUG();
  struct skb_shared_info *sh = skb_shinfo(skb);
  if (sh->frag_list) {
    // Fragment lists are linearised only as far as the pages go here.
    BUG();
  }
  eat = delta;
  int k = 0;
  for (int i = 0; i < sh->nr_frags; i++) {
    // Fragments of 30, 100 and 40 with a delta of 50: the first is dropped, the second advances by
    // 20 to size 80 and moves to slot 0, the third moves to slot 1, and two remain.
    if ((int)sh->frags[i].size <= eat) {
      put_page(sh->frags[i].page);
      eat -= (int)sh->frags[i].size;
    } else {
      sh->frags[k] = sh->frags[i];
      if (eat) {
        sh->frags[k].page_offset += (__u32)eat;
        sh->frags[k].size -= (__u32)eat;
        eat = 0;
      }
      k++;
    }
  }
  sh->nr_frags = (unsigned short)k;
  skb->tail += delta;
  // len stays the same, as the bytes merely changed places.
  skb->data_len -= (unsigned int)delta;
  return skb_tail_pointer(skb);
}

// Copies len bytes from offset (which may be negative: into the headroom)
// out of the header area, the page fragments and the fragment list.
EXPORT_SYMBOL(skb_copy_bits);
int skb_copy_bits(const struct sk_buff *skb, int offset, void *to, int len) {
  int start = (int)skb_headlen(skb);
  // Guards the end alone; a negative offset must stay within the headroom.
  if (offset > (int)skb->len - len) return -EFAULT;
  // With 100 header bytes, offset 80 and length 50, 20 bytes come from here and the other 30 from
  // the fragments. start and end track each piece's position relative to skb->data.
  int copy = start - offset;
  char *out = (char *)to;
  if (copy > 0) {
    if (copy > len) copy = len;
    memcpy(out, skb->data + offset, (size_t)copy);
    if ((len -= copy) == 0) return 0;
    offset += copy;
    out += copy;
  }
  const struct skb_shared_info *sh = skb_shinfo(skb);
  for (int i = 0; i < sh->nr_frags; i++) {
    int end = start + (int)sh->frags[i].size;
    if ((copy = end - offset) > 0) {
      if (copy > len) copy = len;
      const char *vaddr = (const char *)page_address(sh->frags[i].page);
      memcpy(out, vaddr + sh->frags[i].page_offset + offset - start, (size_t)copy);
      if ((len -= copy) == 0) return 0;
      offset += copy;
      out += copy;
    }
    start = end;
  }
  for (const struct sk_buff *l = sh->frag_list; l; l = l->next) {
    int end = start + (int)l->len;
    if ((copy = end - offset) > 0) {
      if (copy > len) copy = len;
      // Recursion, because a listed buffer can have fragments and a list of its own.
      if (skb_copy_bits(l, offset - start, out, copy)) return -EFAULT;
      if ((len -= copy) == 0) return 0;
      offset += copy;
      out += copy;
    }
    start = end;
  }
  return len ? -EFAULT : 0;
}

EXPORT_SYMBOL(skb_add_rx_frag);
void skb_add_rx_frag(struct sk_buff *skb, int i, struct page *page, int off, int size) {
  skb_frag_t *frag = &skb_shinfo(skb)->frags[i];
  // No reference is taken: the caller's passes to the buffer, whose release puts the page. Slots
  // must be filled in order, since nr_frags becomes i + 1.
  frag->page = page;
  frag->page_offset = (__u32)off;
  frag->size = (__u32)size;
  skb_shinfo(skb)->nr_frags = (unsigned short)(i + 1);
  skb->len += (unsigned int)size;
  skb->data_len += (unsigned int)size;
  skb->truesize += (unsigned int)size;
}

EXPORT_SYMBOL(skb_put);
unsigned char *skb_put(struct sk_buff *skb, unsigned int len) {
  // Bytes added at the tail would fall in front of the fragment data.
  if (skb_is_nonlinear(skb)) BUG();
  unsigned char *tmp = __skb_put(skb, len);
  // Tested after tail has moved, so the message shows the overrun; the caller never gets a pointer
  // to write through.
  if (skb->tail > skb->end) {
    printk(KERN_EMERG "skb_over_panic: text:%p len:%d put:%d head:%p data:%p tail:%#lx end:%#lx dev:%s\n",
           __builtin_return_address(0), skb->len, len, (void *)skb->head, (void *)skb->data,
           (unsigned long)(skb->tail - skb->head), (unsigned long)(skb->end - skb->head),
           skb->dev ? skb->dev->name : "<NULL>");
    BUG();
  }
  return tmp;
}

EXPORT_SYMBOL(skb_push);
unsigned char *skb_push(struct sk_buff *skb, unsigned int len) {
  __skb_push(skb, len);
  // More bytes were pushed than the headroom held.
  if (skb->data < skb->head) {
    printk(KERN_EMERG "skb_under_panic: text:%p len:%d put:%d head:%p data:%p tail:%#lx end:%#lx dev:%s\n",
           __builtin_return_address(0), skb->len, len, (void *)skb->head, (void *)skb->data,
           (unsigned long)(skb->tail - skb->head), (unsigned long)(skb->end - skb->head),
           skb->dev ? skb->dev->name : "<NULL>");
    BUG();
  }
  return skb->data;
}

EXPORT_SYMBOL(skb_pull);
unsigned char *skb_pull(struct sk_buff *skb, unsigned int len) {
  if (len > skb->len) return NULL;
  // The bytes exist but lie in fragments; __pskb_pull_tail must bring them into the header area
  // first.
  if (len > skb_headlen(skb)) BUG();
  return __skb_pull(skb, len);
}

EXPORT_SYMBOL(skb_trim);
void skb_trim(struct sk_buff *skb, unsigned int len) {
  // Never lengthens a buffer, and leaves a nonlinear one as it is without telling the caller.
  if (skb->len > len && !skb_is_nonlinear(skb)) __skb_trim(skb, len);
}

EXPORT_SYMBOL(skb_queue_head);
void skb_queue_head(struct sk_buff_head *list, struct sk_buff *newsk) {
  unsigned long flags;
  // Interrupts are off while the lock is held, so an interrupt handler using the same queue cannot
  // deadlock on it. The queue takes over the caller's reference.
  spin_lock_irqsave(&list->lock, flags);
  __skb_queue_head(list, newsk);
  spin_unlock_irqrestore(&list->lock, flags);
}

EXPORT_SYMBOL(skb_queue_tail);
void skb_queue_tail(struct sk_buff_head *list, struct sk_buff *newsk) {
  unsigned long flags;
  spin_lock_irqsave(&list->lock, flags);
  __skb_queue_tail(list, newsk);
  spin_unlock_irqrestore(&list->lock, flags);
}

EXPORT_SYMBOL(skb_dequeue);
struct sk_buff *skb_dequeue(struct sk_buff_head *list) {
  unsigned long flags;
  spin_lock_irqsave(&list->lock, flags);
  struct sk_buff *result = __skb_dequeue(list);
  spin_unlock_irqrestore(&list->lock, flags);
  return result;
}

EXPORT_SYMBOL(skb_dequeue_tail);
struct sk_buff *skb_dequeue_tail(struct sk_buff_head *list) {
  unsigned long flags;
  spin_lock_irqsave(&list->lock, flags);
  // The list head stands in as a node of the ring, so a prev that points back at it means an empty
  // queue.
  struct sk_buff *skb = list->prev == (struct sk_buff *)list ? NULL : list->prev;
  if (skb) __skb_unlink(skb, list);
  spin_unlock_irqrestore(&list->lock, flags);
  return skb;
}

EXPORT_SYMBOL(skb_queue_purge);
// Takes the lock anew for each buffer and frees outside it, so destructors run unlocked and
// buffers queued meanwhile are purged too. One that has other holders just loses the queue's
// reference.
void skb_queue_purge(struct sk_buff_head *list) {
  struct sk_buff *skb;
  while ((skb = skb_dequeue(list)) != NULL) kfree_skb(skb);
}

EXPORT_SYMBOL(skb_unlink);
// The buffer must be on this very list, as the lock taken protects no other.
void skb_unlink(struct sk_buff *skb, struct sk_buff_head *list) {
  unsigned long flags;
  spin_lock_irqsave(&list->lock, flags);
  __skb_unlink(skb, list);
  spin_unlock_irqrestore(&list->lock, flags);
}

unsigned long sim_skbs_alive(void) { return (unsigned long)atomic_read(&skbs_alive); }

}  // extern "C"
