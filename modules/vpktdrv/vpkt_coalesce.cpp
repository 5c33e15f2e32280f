// Transmit coalescing. The ASIC's transmit descriptor takes one contiguous
// buffer, while a packet leaving the fix-up manager is a chain of particles:
// each packet bound for the ASIC is copied into one 16 KiB coalescing buffer,
// by a DMA-engine memory-copy channel when there is one and DMA coalescing is
// on, else by the CPU. When the copy has landed, the single-particle packet
// goes to the DMA half's transmit handler.
//
// /proc/sys/tbif/dma_coalesce_status switches between DMA and CPU copying.
#include "linux/dma-mapping.h"
#include "linux/dmaengine.h"
#include "linux/gfp.h"
#include "linux/kernel.h"
#include "linux/mm.h"
#include "linux/spinlock.h"
#include "linux/string.h"
#include "linux/sysctl.h"
#include "vpkt_internal.h"

#define COALESCE_BUFFER_ORDER 2  // four pages
// A free buffer's first bytes link it into the free list (word 1 is cleared
// on free); a buffer in use holds its packet's completion there. Packet data
// starts at byte 8.
#define COALESCE_DATA_OFFSET 8

typedef void (*tbif_coalesce_done_fn)(struct tbif_particle *p);
static_assert(sizeof(tbif_coalesce_done_fn) <= COALESCE_DATA_OFFSET, "the completion fits before the data");

// Behind the packet data, a buffer in use notes whether copies of its packet
// went to the DMA engine, and the channel's newest cookie before the first of
// them: every copy of the packet has a later cookie.
struct coalesce_trailer {
  dma_cookie_t floor;
  u32 dma_used;
};
#define COALESCE_TRAILER_OFFSET ((COALESCE_DATA_OFFSET + TBIF_COALESCE_MAX + 7) & ~7)
static_assert(COALESCE_TRAILER_OFFSET + sizeof(struct coalesce_trailer) <= (PAGE_SIZE << COALESCE_BUFFER_ORDER),
              "the trailer fits in the buffer");

static void *coalesce_buffer_array[TBIF_COALESCE_BUFFERS];
// Free buffers, linked through their first bytes, then the buffers of the
// array below coalesce_buffer_unlinked that have not been handed out since
// the start (newest first, as if each had been freed in turn at the start):
// a buffer is written only once it is used.
static void *coalesce_buffer_free_q;
static int coalesce_buffer_unlinked;
static u32 coalesce_buffer_free_count;
static DEFINE_SPINLOCK(coalesce_free_q_spinlock);
static struct tbif_buffer_ops coalesce_buffer_ft;

static struct dma_chan *tbif_coalesce_chan;
static u8 tbif_use_dma_to_coalesce = 1;
static int tbif_dma_coalesce_status;
static dma_cookie_t last_cookie;
static struct ctl_table_header *tbif_sysctl_hdr;

// ---- the free list ----

static void free_coalesce_buffer(void *buf) {
  unsigned long flags;
  ((u32 *)buf)[1] = 0;
  spin_lock_irqsave(&coalesce_free_q_spinlock, flags);
  *(void **)buf = coalesce_buffer_free_q;
  coalesce_buffer_free_q = buf;
  coalesce_buffer_free_count++;
  spin_unlock_irqrestore(&coalesce_free_q_spinlock, flags);
  tbif_count(TBIF_ST_COAL_ENQ);
}

// The newest buffer of the array below `i` never handed out, or NULL.
static void *next_unlinked_coalesce_buffer(int *i) {
  while (*i > 0)
    if (coalesce_buffer_array[--*i]) return coalesce_buffer_array[*i];
  return NULL;
}

static void *dequeue_coalesce_buffer(void) {
  unsigned long flags;
  spin_lock_irqsave(&coalesce_free_q_spinlock, flags);
  void *buf = coalesce_buffer_free_q;
  if (buf) {
    coalesce_buffer_free_q = *(void **)buf;
    coalesce_buffer_free_count--;
  } else if ((buf = next_unlinked_coalesce_buffer(&coalesce_buffer_unlinked))) {
    // Linked now as the start would have linked it.
    int i = coalesce_buffer_unlinked;
    ((u32 *)buf)[1] = 0;
    *(void **)buf = next_unlinked_coalesce_buffer(&i);
    coalesce_buffer_free_count--;
  }
  spin_unlock_irqrestore(&coalesce_free_q_spinlock, flags);
  if (!buf) {
    printk(KERN_ALERT "dequeue_coalesce_buffer() - queue empty\n");
    tbif_count(TBIF_ST_COAL_EXHAUSTED);
  }
  return buf;
}

u32 coalesce_free_count(void) {
  unsigned long flags;
  spin_lock_irqsave(&coalesce_free_q_spinlock, flags);
  u32 n = coalesce_buffer_free_count;
  spin_unlock_irqrestore(&coalesce_free_q_spinlock, flags);
  return n;
}

// A coalesced particle's buffer is its data start less the link words.
static void coalesce_freebuf(void *data, u32 pool) { free_coalesce_buffer((u8 *)data - COALESCE_DATA_OFFSET); }

// ---- copying ----

// One copy by the DMA engine: 1 when submitted (the completion, if any, runs
// once it has landed), 0 when the CPU did it instead. Before a CPU copy, every
// copy submitted earlier on the channel is waited for, so that a packet whose
// copying falls back to the CPU half-way is complete when its completion runs.
static int tbif_coalesce_dma_memcpy(struct dma_chan *chan, void *dst, const void *src, u32 len,
                                    dma_async_tx_callback completion, void *arg) {
  if (!chan || !chan->device || !chan->device->dev) {
    memcpy(dst, src, len);
    return 0;
  }
  struct dma_device *dev = chan->device;
  dma_addr_t dma_src = dma_map_single(dev->dev, (void *)src, len, DMA_TO_DEVICE);
  dma_addr_t dma_dst = dma_map_single(dev->dev, dst, len, DMA_FROM_DEVICE);
  unsigned long flags = DMA_CTRL_ACK | (completion ? DMA_PREP_INTERRUPT : 0);
  struct dma_async_tx_descriptor *tx = NULL;
  if (!dma_mapping_error(dev->dev, dma_src) && !dma_mapping_error(dev->dev, dma_dst))
    tx = dev->device_prep_dma_memcpy(chan, dma_dst, dma_src, len, flags);
  if (tx) {
    tx->callback = completion;
    tx->callback_param = arg;
    dma_cookie_t cookie = tx->tx_submit(tx);
    if (!dma_submit_error(cookie)) {
      last_cookie = cookie;
      return 1;
    }
    printk(KERN_ALERT "coalesce_tbif_particle() - dma_submit_error !\n");
  }
  dma_unmap_single(dev->dev, dma_dst, len, DMA_FROM_DEVICE);
  dma_unmap_single(dev->dev, dma_src, len, DMA_TO_DEVICE);
  // The channel's newest cookie: writers on other CPUs may have stored an
  // older one in last_cookie after this packet's own.
  dma_sync_wait(chan, ACCESS_ONCE(chan->cookie));
  memcpy(dst, src, len);
  return 0;
}

static struct coalesce_trailer *coalesce_trailer_of(struct tbif_particle *cp) {
  return (struct coalesce_trailer *)((u8 *)cp->buffer - COALESCE_DATA_OFFSET + COALESCE_TRAILER_OFFSET);
}

// The bytes a particle adds to the coalesced packet with `room` left.
static u32 coalesce_bytes(const struct tbif_particle *p, u32 room) {
  return p->data ? min(room, p->len) : 0;
}

// Whether the engine failed a copy submitted after `floor`, up to the last it
// has finished (the packet's own copies are all finished when this is asked).
// Copies of other packets in that span make the answer cautious, never wrong.
static bool coalesce_dma_failed(struct dma_chan *chan, dma_cookie_t floor) {
  dma_cookie_t done = floor;
  dma_async_is_tx_complete(chan, floor, &done, NULL);
  if ((u32)(done - floor) > (u32)INT_MAX) return true;  // not finished: a wait gave up
  for (dma_cookie_t c = floor; c != done;) {
    c = c == INT_MAX ? DMA_MIN_COOKIE : c + 1;
    if (dma_async_is_tx_complete(chan, c, NULL, NULL) == DMA_ERROR) return true;
  }
  return false;
}

// Before a coalesced packet goes on: when the engine reported a transfer error
// for any of its copies, the CPU copies the whole packet again from the source
// chain, which is still held.
static void coalesce_check_copies(struct tbif_particle *cp) {
  struct coalesce_trailer *tr = coalesce_trailer_of(cp);
  if (!tr->dma_used || !coalesce_dma_failed(tbif_coalesce_chan, tr->floor)) return;
  TBPKT_TRACE(tbpkt_trace_err, KERN_ALERT "coalesce_tbif_particle() - dma transfer error, copied by the CPU\n");
  u8 *wr = (u8 *)cp->data;
  u32 room = TBIF_COALESCE_MAX;
  for (struct tbif_particle *p = cp->next; p && room; p = p->next) {
    u32 n = coalesce_bytes(p, room);
    if (!n) continue;
    memcpy(wr, p->data, n);
    wr += n;
    room -= n;
  }
}

// The DMA engine's completion of a packet's last copy: runs the completion
// the packet was given, kept in its buffer.
static void tbif_coalesce_dma_done(void *arg) {
  struct tbif_particle *cp = (struct tbif_particle *)arg;
  tbif_coalesce_done_fn completion;
  memcpy(&completion, (u8 *)cp->buffer - COALESCE_DATA_OFFSET, sizeof completion);
  coalesce_check_copies(cp);
  completion(cp);
}

// Takes the chain over (1) or refuses it (0: no buffer or no particle; the
// caller still owns it). The completion runs exactly once, with the coalesced
// particle, after the packet's last copy has landed.
int coalesce_tbif_particle(struct tbif_particle *chain, tbif_coalesce_done_fn completion) {
  if (!chain) return 0;
  tbif_count(TBIF_ST_COAL_DEQ);
  u8 *buf = (u8 *)dequeue_coalesce_buffer();
  if (!buf) {
    printk(KERN_ALERT "coalesce_tbif_particle() - no free coalesce buffer !\n");
    return 0;
  }
  struct tbif_particle *cp = tbif_getbuf(0, 0, NULL);
  if (!cp) {
    printk(KERN_ALERT "get_tbif_coalesce_buffer() - cannot get tbif_particle !\n");
    free_coalesce_buffer(buf);
    printk(KERN_ALERT "coalesce_tbif_particle() - no free coalesce buffer !\n");
    return 0;
  }
  cp->ops = &coalesce_buffer_ft;
  cp->buffer = cp->data = buf + COALESCE_DATA_OFFSET;
  cp->len = 0;
  cp->flags = 0;
  cp->queue = chain->queue;
  cp->asic = chain->asic;
  cp->next = chain;  // kept until the copy is done
  memcpy(buf, &completion, sizeof completion);

  // The completion goes with the last copy that moves bytes: particles after
  // it (empty, or past the 9280 bytes) copy nothing and complete nothing.
  struct tbif_particle *last = NULL, *p;
  u32 room = TBIF_COALESCE_MAX;
  for (p = chain; p && room; p = p->next) {
    u32 n = coalesce_bytes(p, room);
    if (n) last = p;
    room -= n;
  }

  struct dma_chan *chan = tbif_coalesce_chan;
  struct coalesce_trailer *tr = coalesce_trailer_of(cp);
  bool dma = tbif_use_dma_to_coalesce, handed = false;
  u8 *wr = (u8 *)cp->data;
  tr->dma_used = 0;
  room = TBIF_COALESCE_MAX;
  for (p = chain; p && room; p = p->next) {
    u32 n = coalesce_bytes(p, room);
    if (!n) continue;
    cp->len += n;
    bool is_last = p == last;
    if (dma && chan && !tr->dma_used) {
      tr->floor = ACCESS_ONCE(chan->cookie);
      tr->dma_used = 1;
    }
    if (dma && tbif_coalesce_dma_memcpy(chan, wr, p->data, n, is_last ? tbif_coalesce_dma_done : NULL,
                                        is_last ? cp : NULL)) {
      // From here the completion may run on another CPU and free the chain.
      if (is_last) {
        handed = true;
        break;
      }
    } else if (dma) {
      dma = false;
    } else {
      memcpy(wr, p->data, n);
    }
    wr += n;
    room -= n;
  }
  if (handed) {
    dma_async_issue_pending(chan);
    return 1;
  }
  // Copies that went to the engine before a fall-back have been waited for.
  coalesce_check_copies(cp);
  completion(cp);
  return 1;
}

// The copy has landed: the source chain goes back to its owners and the
// coalesced packet to the transmit handler.
void tbif_post_coalesce_callback(struct tbif_particle *p) {
  TBPKT_TRACE(tbpkt_trace, "VPKT: %s[%d] Entering %s\n", __FILE__, __LINE__, __func__);
  if (!p) return;
  tbif_tbpkt_freebuf(p->next);
  p->next = NULL;
  if (!tbif_tx_handler.tx) {
    tbif_count(TBIF_ST_TX_DROPS);
    tbif_free_tx_buf(p, p->queue);
    return;
  }
  if (tbif_tx_handler.tx(p, p->queue, p->asic) == 0) {
    tbif_count(TBIF_ST_TO_ASIC);
  } else {
    tbif_count(TBIF_ST_TBPD_ERR_DROPS);
    tbif_free_tx_buf(p, p->queue);
  }
}

u8 tbif_get_dma_coalesce(void) { return ACCESS_ONCE(tbif_use_dma_to_coalesce); }
void tbif_set_dma_coalesce(u8 value) { ACCESS_ONCE(tbif_use_dma_to_coalesce) = value; }

// ---- start and stop ----

void init_coalesce_buffers(void) {
  coalesce_buffer_free_q = NULL;
  coalesce_buffer_free_count = 0;
  for (int i = 0; i < TBIF_COALESCE_BUFFERS; i++) {
    void *buf = (void *)__get_free_pages(GFP_KERNEL, COALESCE_BUFFER_ORDER);
    coalesce_buffer_array[i] = buf;
    if (!buf) {
      printk(KERN_ALERT "Failed to allocate coalesce buffer !!\n");
      continue;
    }
    // On the free list from now on; linked when first handed out.
    coalesce_buffer_free_count++;
    tbif_count(TBIF_ST_COAL_ENQ);
  }
  coalesce_buffer_unlinked = TBIF_COALESCE_BUFFERS;
  coalesce_buffer_ft.freebuf = coalesce_freebuf;

  dmaengine_get();
  if (!tbif_coalesce_chan) {
    dma_cap_mask_t mask;
    dma_cap_zero(mask);
    dma_cap_set(DMA_MEMCPY, mask);
    dma_cap_set(DMA_INTERRUPT, mask);
    tbif_coalesce_chan = dma_request_channel(mask, NULL, NULL);
    if (!tbif_coalesce_chan) tbif_set_dma_coalesce(0);
  }
}

// Releasing the channel lets a chain still running finish (and its packets
// reach the transmit handler) before the buffers are given back.
void cleanup_coalesce_buffers(void) {
  dmaengine_put();
  if (tbif_coalesce_chan) dma_release_channel(tbif_coalesce_chan);
  tbif_coalesce_chan = NULL;
  for (void *&buf : coalesce_buffer_array) {
    if (buf) free_pages((unsigned long)buf, COALESCE_BUFFER_ORDER);
    buf = NULL;
  }
  coalesce_buffer_free_q = NULL;
  coalesce_buffer_unlinked = 0;
  coalesce_buffer_free_count = 0;
}

// ---- /proc/sys/tbif ----

static int tbif_coalesce_status_fn(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
                                   loff_t *ppos) {
  TBPKT_TRACE(tbpkt_trace, "VPKT: %s[%d] Entering %s\n", __FILE__, __LINE__, __func__);
  u8 old = tbif_get_dma_coalesce();
  tbif_dma_coalesce_status = old;
  proc_dointvec(table, write, buffer, lenp, ppos);
  TBPKT_TRACE(tbpkt_trace, KERN_INFO "TBIF: DMA Coalesce Status - %s : new value %d old value %d\n",
              write ? "write" : "read", tbif_dma_coalesce_status, old);
  if (write && tbif_dma_coalesce_status != old) {
    tbif_set_dma_coalesce(tbif_dma_coalesce_status ? 1 : 0);
    TBPKT_TRACE(tbpkt_trace, KERN_INFO "TBIF: DMA Coalesce Status changed - value %d\n", tbif_dma_coalesce_status);
  } else {
    TBPKT_TRACE(tbpkt_trace, KERN_INFO "TBIF: DMA Coalesce Status no change - value %d\n",
                tbif_dma_coalesce_status);
  }
  return 0;
}

static struct ctl_table tbif_ctl_table[] = {
    {
        .ctl_name = CTL_UNNUMBERED,
        .procname = "dma_coalesce_status",
        .data = &tbif_dma_coalesce_status,
        .maxlen = sizeof(int),
        .mode = 0644,
        .child = NULL,
        .proc_handler = tbif_coalesce_status_fn,
    },
    {},
};

static struct ctl_table tbif_sysctl_root[] = {
    {
        .ctl_name = CTL_UNNUMBERED,
        .procname = "tbif",
        .data = NULL,
        .maxlen = 0,
        .mode = 0555,
        .child = tbif_ctl_table,
    },
    {},
};

int tbif_procsys_init(void) {
  tbif_sysctl_hdr = register_sysctl_table(tbif_sysctl_root);
  if (!tbif_sysctl_hdr) {
    printk(KERN_ALERT "TBIF: register_sysctl_table failed\n");
    return -1;
  }
  return 0;
}

void tbif_procsys_exit(void) {
  if (tbif_sysctl_hdr) unregister_sysctl_table(tbif_sysctl_hdr);
  tbif_sysctl_hdr = NULL;
}
