// The ASIC's descriptor rings: 32 receive rings on the punting ASIC and 4
// transmit rings on every ASIC, laid back to back in one block per ASIC. Every
// receive descriptor always holds a particle; the receive handler exchanges the
// filled particles of one packet for fresh ones, and the transmit handler puts
// one particle with its ASIC header on a transmit ring.
#include "linux/gfp.h"
#include "linux/module.h"
#include "linux/slab.h"
#include "linux/string.h"
#include "vpkt_internal.h"

// The counts in pkt_dma_init_0 must add up to these totals, because the block is sized from the
// totals while the rings are laid out from the counts. Receive has five rings of 256 and 27 of
// 128, 1280 + 3456 = 4736; transmit has 512 + 512 + 32 + 32 = 1088.
#define TBPKT_RX_DESCS 4736
#define TBPKT_TX_DESCS 1088
#define TBPKT_HOFPGA 0xFF
#define TBPKT_HOFPGA_OFF 50
#define TBPKT_PAD_SPAN 256

struct tbpkt_dma_init {
  u32 rx_count[TBPKT_RX_QUEUES];
  u32 rx_bufsize[TBPKT_RX_QUEUES];
  u32 tx_count[TBPKT_TX_QUEUES];
};

static const struct tbpkt_dma_init pkt_dma_init_0 = {
    .rx_count = {256, 256, 256, 256, 128, 128, 128, 128, 256, 128, 128, 128, 128, 128, 128, 128,
                 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128},
    .rx_bufsize = {320, 320, 320, 320, 320, 320, 320, 320, 320, 320, 320, 320, 320, 320, 320, 320,
                   320, 320, 320, 320, 320, 320, 320, 320, 320, 320, 320, 320, 320, 320, 320, 320},
    .tx_count = {512, 512, 32, 32},
};
static struct tbpkt_dma_init tbpkt_dma_init[TBPKT_MAX_ASICS];

EXPORT_SYMBOL(tbpkt_rx_handler);
struct tbif_rx_handler_tbl tbpkt_rx_handler;
EXPORT_SYMBOL(tbpkt_tx_handler);
struct tbif_tx_handler_tbl tbpkt_tx_handler;

// Assigns both tables whole, so their buffer hooks go back to NULL. The hooks have to be filled in
// after this call, and get_rx_buf before the receive rings are set up, since a missing hook there
// counts as an allocation failure.
void tbpkt_init_rxtx_fn(void) {
  tbpkt_rx_handler = (struct tbif_rx_handler_tbl){
      .rx_pull = tbpkt_pkt_rx_handler,
      .indication = NULL,
      .free_rx_buf = NULL,
      .get_rx_buf = NULL,
      .headroom = TBPKT_HEADROOM,
  };
  tbpkt_tx_handler = (struct tbif_tx_handler_tbl){
      .tx = tbpkt_pkt_tx_handler,
      .free_tx_buf = NULL,
      .stats = NULL,
      .headroom = TBPKT_HEADROOM,
  };
}

static u32 __iomem *tbpkt_reg_addr(int asic, u32 off) {
  return (u32 __iomem *)((char __iomem *)g_tbpkt_asic[asic].regs + off);
}

static void tbpkt_free_rx_particle(struct tbif_particle *p, u32 queue) {
  if (p && tbpkt_rx_handler.free_rx_buf) tbpkt_rx_handler.free_rx_buf(p, queue);
}

static void tbpkt_tx_done(struct tbif_particle *p, u32 queue) {
  if (p && tbpkt_tx_handler.free_tx_buf) tbpkt_tx_handler.free_tx_buf(p, queue);
}

// Gives back what an ASIC's rings hold, complete or not.
static void tbpkt_exit_asic_rings(int a) {
  struct tbpkt_asic *as = &g_tbpkt_asic[a];
  for (u32 q = 0; q < TBPKT_RX_QUEUES; q++) {
    // count is set before buf_tbl is allocated and kcalloc zeroes the table, so a setup that
    // stopped halfway is undone by this same walk: a table never allocated is skipped, and slots
    // never filled are NULL, which the free helpers ignore.
    struct tbpkt_ring *r = &as->rx[q];
    if (!r->buf_tbl) continue;
    for (u32 k = 0; k < r->count; k++) tbpkt_free_rx_particle(r->buf_tbl[k], q);
    kfree(r->buf_tbl);
  }
  for (u32 q = 0; q < TBPKT_TX_QUEUES; q++) {
    struct tbpkt_ring *r = &as->tx[q];
    if (!r->buf_tbl) continue;
    for (u32 k = 0; k < r->count; k++) tbpkt_tx_done(r->buf_tbl[k], q);
    kfree(r->buf_tbl);
  }
  if (as->desc_area) free_pages(as->desc_area, (unsigned)as->desc_order);
  // With the area and the rings zeroed, a repeated call finds nothing to free and a later setup
  // passes its check for an existing block.
  as->desc_area = 0;
  as->desc_order = 0;
  memset(as->rx, 0, sizeof as->rx);
  memset(as->tx, 0, sizeof as->tx);
}

// The start, end, read and write registers form four arrays 0x200 apart with four bytes per queue.
// For receive queue 5 the base 0x71000 gives 0x71014, 0x71214, 0x71414 and 0x71614.
static void tbpkt_ring_regs(int a, struct tbpkt_ring *r, u32 base, u32 q) {
  r->start_reg = tbpkt_reg_addr(a, base + 4 * q);
  r->end_reg = tbpkt_reg_addr(a, base + 0x200 + 4 * q);
  r->rd_reg = tbpkt_reg_addr(a, base + 0x400 + 4 * q);
  r->wr_reg = tbpkt_reg_addr(a, base + 0x600 + 4 * q);
  spin_lock_init(&r->lock);
}

// cur is the running bus address inside the block: each ring starts where the one before it ended,
// and the transmit rings carry on from the value left here. On failure the caller releases what
// was taken so far.
static int tbpkt_setup_rx_rings(int a, u32 *cur) {
  struct tbpkt_asic *as = &g_tbpkt_asic[a];
  for (u32 q = 0; q < TBPKT_RX_QUEUES; q++) {
    struct tbpkt_ring *r = &as->rx[q];
    tbpkt_ring_regs(a, r, TBPKT_RX_RING_START, q);
    r->start = r->wr_pos = r->sw_rd_ptr = *cur;
    r->count = tbpkt_dma_init[a].rx_count[q];
    r->buf_size = tbpkt_dma_init[a].rx_bufsize[q];
    tbpkt_write(a, TBPKT_RX_RING_BUFSIZE + 4 * q, r->buf_size);
    tbpkt_write(a, TBPKT_RX_RING_START + 4 * q, r->start);
    tbpkt_write(a, TBPKT_RX_RING_READ + 4 * q, r->start);
    // The write register starts one descriptor ahead of the read register. tbpkt_serve_queue
    // subtracts one descriptor from it before comparing with sw_rd_ptr, so this state reads as an
    // empty ring.
    tbpkt_write(a, TBPKT_RX_RING_WRITE + 4 * q, r->start + TBPKT_DESC_SIZE);
    r->buf_tbl = (struct tbif_particle **)kcalloc(r->count, sizeof(*r->buf_tbl), GFP_KERNEL);
    if (!r->buf_tbl) {
      TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "VPKT: alloc failure for dma buf ptr storage\n");
      return -ENOMEM;
    }
    for (u32 k = 0; k < r->count; k++) {
      struct tbif_particle *p = tbpkt_rx_handler.get_rx_buf ? tbpkt_rx_handler.get_rx_buf(1, q) : NULL;
      if (!p) {
        as->st.rx_nobuf[q]++;
        TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "VPKT: alloc failure for dma buf %d %d %d\n", q, k, r->buf_size);
        return -ENOMEM;
      }
      r->buf_tbl[k] = p;
      // Word 0 of a descriptor is the bus address the ASIC fills, so it must always match the
      // particle kept in the same slot of buf_tbl.
      tbpkt_desc_set_word(r->start + k * TBPKT_DESC_SIZE, 0, (u32)virt_to_bus(p->data));
    }
    r->end = r->start + r->count * TBPKT_DESC_SIZE;
    tbpkt_write(a, TBPKT_RX_RING_END + 4 * q, r->end);
    *cur = r->end;
  }
  return 0;
}

static int tbpkt_setup_tx_rings(int a, u32 *cur, u32 block_end) {
  struct tbpkt_asic *as = &g_tbpkt_asic[a];
  for (u32 q = 0; q < TBPKT_TX_QUEUES; q++) {
    struct tbpkt_ring *r = &as->tx[q];
    tbpkt_ring_regs(a, r, TBPKT_TX_RING_START, q);
    // Next slot to fill and oldest slot not yet reaped are the same, which means empty. The zeroed
    // table says the same thing per slot: NULL is free.
    r->start = r->wr_pos = r->done_ptr = *cur;
    r->count = tbpkt_dma_init[a].tx_count[q];
    tbpkt_write(a, TBPKT_TX_RING_START + 4 * q, r->start);
    tbpkt_write(a, TBPKT_TX_RING_READ + 4 * q, r->start);
    tbpkt_write(a, TBPKT_TX_RING_WRITE + 4 * q, r->start);
    r->buf_tbl = (struct tbif_particle **)kcalloc(r->count, sizeof(*r->buf_tbl), GFP_KERNEL);
    if (!r->buf_tbl) {
      TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "VPKT: alloc failure for tx dma buf ptr storage\n");
      return -ENOMEM;
    }
    r->end = r->start + r->count * TBPKT_DESC_SIZE;
    tbpkt_write(a, TBPKT_TX_RING_END + 4 * q, r->end);
    // Both ends are exclusive, so a ring that finishes exactly at block_end is accepted.
    if (r->end > block_end) {
      TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "VPKT: phys_base > descEnd\n");
      return -1;
    }
    *cur = r->end;
  }
  return 0;
}

// A failed ASIC gives back what it already took, so that a failed load
// leaves no particle and no block behind.
int tbpkt_setup_dma_mem(void) {
  for (int a = 0; a < TBPKT_MAX_ASICS; a++) tbpkt_dma_init[a] = pkt_dma_init_0;
  for (int a = 0; a < tbpkt_num_asics(); a++) {
    struct tbpkt_asic *as = &g_tbpkt_asic[a];
    // A repeated call stops at ASIC 0's block and reports success, leaving the live rings as they
    // are.
    if (as->desc_area) {
      TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "VPKT: base is non-zero in dma_setup\n");
      return 0;
    }
    tbpkt_write(a, TBPKT_RX_CELL_CREDIT, 20);
    tbpkt_write(a, TBPKT_RX_CREDIT2, 4);
    bool punting = a == rx_asic_num;
    // On the punting ASIC this is (4736 + 1088) * 64 = 372736 bytes, which with 4 KiB pages is 91
    // pages, rounded by get_order to order 7 (128 pages). An ASIC with transmit rings alone needs
    // 69632 bytes, 17 pages, hence order 5.
    u32 size = ((punting ? TBPKT_RX_DESCS : 0) + TBPKT_TX_DESCS) * TBPKT_DESC_SIZE;
    as->desc_order = get_order(size);
    as->desc_area = __get_free_pages(GFP_KERNEL | GFP_DMA, (unsigned)as->desc_order);
    if (!as->desc_area) {
      TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "VPKT error: alloc failure for descriptor area\n");
      as->desc_order = 0;
      return -ENOMEM;
    }
    u32 cur = (u32)virt_to_bus((void *)as->desc_area);
    u32 block_end = cur + ((u32)PAGE_SIZE << as->desc_order);
    int err = punting ? tbpkt_setup_rx_rings(a, &cur) : 0;
    if (!err) err = tbpkt_setup_tx_rings(a, &cur, block_end);
    if (err) {
      // The rings bit is not set yet, so tbpkt_exit_dma_mem would pass over this ASIC; its share
      // has to be released here. ASICs finished earlier keep their bit and are released by that
      // function.
      tbpkt_exit_asic_rings(a);
      return err;
    }
    // Set last, because the transmit handler and the completion code take this bit as leave to use
    // the rings.
    set_bit(TBPKT_ST(a, TBPKT_ST_RINGS), &tbpkt_init_state);
  }
  TBPKT_TRACE(tbpkt_trace, KERN_INFO "VPKT: exiting dma_setup\n");
  return 0;
}

int tbpkt_exit_dma_mem(void) {
  for (int a = 0; a < TBPKT_MAX_ASICS; a++) {
    // Clearing the bit first makes the transmit handler refuse new packets before the rings
    // disappear.
    if (!test_and_clear_bit(TBPKT_ST(a, TBPKT_ST_RINGS), &tbpkt_init_state)) {
      if (a < tbpkt_num_asics())
        TBPKT_TRACE(tbpkt_trace, KERN_INFO "VPKT: dma was not init'ed for asic %d, no cleanup\n", a);
      continue;
    }
    // Both engines are switched off before the memory goes, otherwise the ASIC could still read
    // descriptors or write packets into freed pages.
    tbpkt_write(a, TBPKT_TX_CTL, 0);
    tbpkt_write(a, TBPKT_RX_CTL, 0);
    tbpkt_exit_asic_rings(a);
  }
  return 0;
}

// ---- receive ----

// A one-descriptor packet: its header in front of its data (or, for a hofpga
// packet, its own), its length from that header, bounded by the buffer.
static void tbpkt_rx_single(u32 d, struct tbif_particle *p) {
  const u8 *desc = (const u8 *)bus_to_virt(d);
  u8 *buf_end = (u8 *)p->buffer + TBIF_PARTICLE_SIZE;
  int h;
  if (desc[29] == TBPKT_HOFPGA) {
    p->data += 2;
    h = TBPKT_HOFPGA_OFF;
  } else {
    // The header travels in the descriptor from byte 8 on and is placed directly before the data,
    // so the particle needs at least TBPKT_ASIC_HDR_LEN bytes of headroom.
    memcpy(p->data - TBPKT_ASIC_HDR_LEN, desc + 8, TBPKT_ASIC_HDR_LEN);
    p->data -= TBPKT_ASIC_HDR_LEN;
    h = 0;
  }
  const u8 *hdr = p->data;
  // Reverses the length coding of the transmit handler: byte 2 is the number of 64-byte cells and
  // byte 3 the amount to subtract. With H the header length, a 150-byte packet is sent as 3 cells
  // and adjust 42 + H, and 192 - (42 + H) + H gives 150 again.
  int len = ((hdr[2] + (hdr[1] & 3)) * 64) - hdr[3] + TBPKT_ASIC_HDR_LEN;
  int room = (int)(buf_end - p->data);
  len = len < 0 ? 0 : len > room ? room : len;
  p->len = (u32)len;

  // c is a count of pad bytes ending at offset 256, which the header length does not include. With
  // c = 8, h = 0 and len = 300, t is 248 and n is 52, so bytes 256 to 307 move down to 248 and
  // p->len stays 300. The regions overlap, hence memmove, and n is cut at the end of the buffer.
  int c = hdr[12] & 0x3f, t = TBPKT_PAD_SPAN - c - h;
  if (c && len > t) {
    u8 *src = p->data + TBPKT_PAD_SPAN - 2 * h;
    int n = len - t;
    if (src + n > buf_end) n = src < buf_end ? (int)(buf_end - src) : 0;
    memmove(src - c, src, (size_t)n);
  }
  p->flags |= TBIF_SOP | TBIF_EOP;
}

// Takes the oldest record the scheduler queued and turns its descriptors into a particle chain
// owned by the caller. NULL means either no record or a packet that was not delivered; queue is
// written in the second case only.
struct tbif_particle *tbpkt_pkt_rx_handler(u32 *queue) {
  struct tbpkt_pktinfo *info = tbpkt_pull_pktinfo_fromfifo();
  if (!info) {
    TBPKT_TRACE(tbpkt_trace_rx, KERN_INFO "tbpkt rx_fifo null in rx_handler\n");
    tbpktdma_fifos_empty++;
    return NULL;
  }
  // The fields are copied out first, because tbpkt_free_fifo returns the record to the pool, where
  // it may be reused at once.
  u32 q = info->queue, first = info->first, last = info->last, n = info->ndesc;
  *queue = q;
  tbpkt_free_fifo(info);
  int a = rx_asic_num;
  struct tbpkt_asic *as = &g_tbpkt_asic[a];
  struct tbpkt_ring *r = &as->rx[q];
  if (n == 0) return NULL;

  // The end flag must still be found within the n recorded descriptors before any particle is
  // taken from the ring.
  u32 d = first, k;
  for (k = 0; k < n; k++) {
    if (tbpkt_desc_word(d, 1) & TBPKT_DESC_EOP) break;
    d = tbpkt_next_desc(r, d);
  }
  if (k == n) return NULL;

  u32 idx = (first - r->start) / TBPKT_DESC_SIZE;
  struct tbif_particle *head;
  if (n == 1) {
    head = r->buf_tbl[idx];
    head->next = NULL;
    struct tbif_particle *fresh = tbpkt_rx_handler.get_rx_buf ? tbpkt_rx_handler.get_rx_buf(1, q) : NULL;
    // Without a replacement the packet is dropped and its particle stays in the slot, so that the
    // ring never has an empty descriptor. The flags are cleared so the old packet cannot be seen
    // again, and the read register still moves on.
    if (!fresh) {
      as->st.rx_single_fail[q]++;
      as->st.rx_nobuf[q]++;
      TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "TBPKT: failed to get a buffer for rx q %d\n", q);
      tbpkt_desc_set_word(first, 1, tbpkt_desc_word(first, 1) & ~(TBPKT_DESC_SOP | TBPKT_DESC_EOP));
      tbpkt_write(a, TBPKT_RX_RING_READ + 4 * q, last);
      return NULL;
    }
    tbpkt_desc_set_word(first, 0, (u32)virt_to_bus(fresh->data));
    r->buf_tbl[idx] = fresh;
    u32 status = tbpkt_desc_word(first, 1);
    tbpkt_rx_single(first, head);
    as->st.rx_bytes[q] += status & TBPKT_DESC_LEN_MASK;
    as->st.rx_pkts[q]++;
  } else {
    // All n replacements are requested in one call, so a shortage is known before the ring is
    // touched. The loop below relies on the chain having n particles linked through next.
    struct tbif_particle *fresh = tbpkt_rx_handler.get_rx_buf ? tbpkt_rx_handler.get_rx_buf(n, q) : NULL;
    if (!fresh) {
      as->st.rx_multi_fail[q]++;
      TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "TBPKT: failed to get %d particles for rx q %d\n", n, q);
      tbpkt_write(a, TBPKT_RX_RING_READ + 4 * q, last);
      return NULL;
    }
    struct tbif_particle *prev = NULL;
    head = NULL;
    d = first;
    for (k = 0; k < n; k++) {
      u32 slen = tbpkt_desc_word(d, 1) & TBPKT_DESC_LEN_MASK;
      as->st.rx_bytes[q] += slen;
      struct tbif_particle *p = r->buf_tbl[idx];
      u32 room = (u32)((u8 *)p->buffer + TBIF_PARTICLE_SIZE - p->data);
      if (slen > room) slen = room;
      if (k == 0) {
        head = p;
        p->flags |= TBIF_SOP;
        memcpy(p->data - TBPKT_ASIC_HDR_LEN, (const u8 *)bus_to_virt(d) + 8, TBPKT_ASIC_HDR_LEN);
        p->data -= TBPKT_ASIC_HDR_LEN;
        p->len = slen + TBPKT_ASIC_HDR_LEN;
        u32 c = p->data[12] & 0x3f;
        // Here p->len comes from the descriptor and does include the pad, so it shrinks by c. With
        // c = 8 and a length of 300, bytes 256 to 299 move to 248 and 292 remain; with a length of
        // 252 there is no tail to move and 244 remain.
        if (c && p->len > TBPKT_PAD_SPAN - c) {
          if (p->len > TBPKT_PAD_SPAN)
            memmove(p->data + TBPKT_PAD_SPAN - c, p->data + TBPKT_PAD_SPAN, p->len - TBPKT_PAD_SPAN);
          p->len -= c;
        }
      } else {
        prev->next = p;
        p->len = slen;
      }
      if (k == n - 1) {
        p->flags |= TBIF_EOP;
        as->st.rx_pkts[q]++;
      }
      p->next = NULL;
      prev = p;
      // Unhooks one replacement and puts it in the slot just emptied. idx and d must step and wrap
      // together, or table and descriptors would name different particles.
      struct tbif_particle *f = fresh;
      fresh = fresh->next;
      f->next = NULL;
      r->buf_tbl[idx] = f;
      tbpkt_desc_set_word(d, 0, (u32)virt_to_bus(f->data));
      d = tbpkt_next_desc(r, d);
      idx = idx + 1 == r->count ? 0 : idx + 1;
    }
    as->st.rx_multi[q]++;
  }
  // The register takes the last descriptor consumed, not the next one. It is written after headers
  // are copied and replacements are in place, because it hands the descriptors back to the ASIC.
  tbpkt_write(a, TBPKT_RX_RING_READ + 4 * q, last);
  TBPKT_TRACE(tbpkt_trace_rx, KERN_INFO "TBPKT: returning particle 0x%p\n", head);
  return head;
}

// ---- transmit ----

static void tbpkt_tx_refuse(struct tbif_particle *p, u32 queue) { tbpkt_tx_done(p, queue); }

// Consumes p on every path: it ends up on a ring or goes back through free_tx_buf. The result is 0
// in both cases, so a drop shows only in the counters and traces.
int tbpkt_pkt_tx_handler(struct tbif_particle *p, u32 queue, u32 asic) {
  if (!p) return 0;
  int num = tbpkt_num_asics();
  // ASIC number 3 stands for ASIC 0 on boards with at most two ASICs; number 2 is not mapped and
  // gets refused.
  int a = asic == 3 && no_of_vateks <= 2 ? 0 : (int)asic;
  if (a >= num || !tbpkt_state(TBPKT_ST(a, TBPKT_ST_RINGS))) {
    TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "Packet sent to wrong asic ID %d. Drop!\n", asic);
    tbpkt_tx_refuse(p, queue);
    return 0;
  }
  struct tbpkt_asic *as = &g_tbpkt_asic[a];
  if (queue >= TBPKT_TX_QUEUES) {
    TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "Packet sent to wrong queue %d on asic %d. Drop!\n", queue, a);
    as->st.tx_bad_queue++;
    tbpkt_tx_refuse(p, queue);
    return 0;
  }
  u32 L = p->len;
  if (L <= TBPKT_ASIC_HDR_LEN) {
    TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "Packet sent with len 0 on asic %d q %d. Drop!\n", a, queue);
    as->st.tx_zero[queue]++;
    tbpkt_tx_refuse(p, queue);
    return 0;
  }
  // With tbpkt_rx_di at 32 the caller's header is kept apart from the length fields; with another
  // value it is cleared here and filled in below.
  if (tbpkt_rx_di != 32) memset(p->data, 0, TBPKT_ASIC_HDR_LEN);
  u32 cells = (L + 63) / 64, adjust = cells * 64 + TBPKT_ASIC_HDR_LEN - L;
  u8 *hdr = p->data;
  p->data += TBPKT_ASIC_HDR_LEN;
  u32 payload = L - TBPKT_ASIC_HDR_LEN;
  p->len = payload;

  struct tbpkt_ring *r = &as->tx[queue];
  // Serialises senders on this ring. The bh variant also keeps softirq work, such as the
  // completion tasklet, from interrupting on this CPU.
  spin_lock_bh(&r->lock);
  u32 pos = r->wr_pos, next = tbpkt_next_desc(r, pos);
  u32 hw_rd = in_be32(r->rd_reg);
  // One slot stays unused so that a full ring differs from an empty one: a ring of 32 takes 31
  // packets. Both the reaped position and the hardware position are checked, as the tasklet may
  // lag behind the ASIC.
  if (next == r->done_ptr || next == hw_rd) {
    as->st.tx_full[queue]++;
    TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "TBPKT:tx handler error ring full on asic %d, queue%d\n next_wr_ptr ", a,
                queue);
    spin_unlock_bh(&r->lock);
    tbpkt_tx_refuse(p, queue);
    return 0;
  }
  u32 idx = (pos - r->start) / TBPKT_DESC_SIZE;
  if (r->buf_tbl[idx]) {
    as->st.tx_busy[queue]++;
    TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "TBPKT: trying to overwrite an unreleased pak-index[%d]", idx);
    spin_unlock_bh(&r->lock);
    tbpkt_tx_refuse(p, queue);
    return 0;
  }
  r->wr_pos = next;
  r->buf_tbl[idx] = p;

  u32 ctrl = TBPKT_TX_CTRL | (payload & TBPKT_DESC_LEN_MASK);
  u32 n = (u32)tbpkt_tx_intr_disable_cnt;
  // Only a packet sent while tx_count is 0 asks for an interrupt. With n = 4 the count runs 0, 1,
  // 2, 3, so one packet in four does; with n = 0 each one does. The count is per ASIC and spans
  // its queues.
  if (n && as->tx_count) ctrl |= TBPKT_TX_NO_INTR;
  as->tx_count = n ? (as->tx_count + 1) % n : as->tx_count + 1;

  __be32 *w = (__be32 *)hdr;
  u32 w0 = be32_to_cpu(w[0]);
  if (tbpkt_rx_di != 32) {
    w0 = (w0 & 0x1FFFFFFFu) | (5u << 29);
    w[1] = cpu_to_be32((be32_to_cpu(w[1]) & 0xF0000000u) | (0x4700u + (u32)tbpkt_rx_di));
  }
  w0 &= ~0x00030000u;
  // Bits 16 and 17 were cleared above since the receive side adds them to the cell count; the low
  // half now carries cells and adjust.
  w0 = (w0 & 0xFFFF0000u) | (cells & 0xFF) << 8 | (adjust & 0xFF);
  w[0] = cpu_to_be32(w0);

  u8 *desc = (u8 *)bus_to_virt(pos);
  memcpy(desc + 8, hdr, TBPKT_ASIC_HDR_LEN);
  tbpkt_desc_set_word(pos, 1, ctrl);
  tbpkt_desc_set_word(pos, 0, (u32)virt_to_bus(p->data));
  as->st.tx_pkts[queue]++;
  as->st.tx_bytes[queue] += payload;
  // Header, control word and address must be complete, and the particle recorded in its slot,
  // before this write lets the ASIC fetch the descriptor.
  tbpkt_write(a, TBPKT_TX_RING_WRITE + 4 * queue, next);
  spin_unlock_bh(&r->lock);
  return 0;
}
