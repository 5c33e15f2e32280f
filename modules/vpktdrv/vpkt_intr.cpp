// The packet interrupts: four callbacks of vatek_pci's demultiplexer collect
// the causes and schedule one tasklet, which reaps transmit completions and
// runs the receive scheduler (priority groups, round robin inside a group,
// bounded by quotas and the per-queue punt policer). A one-second timer refills
// the policer's tokens. The pending words are shared by hard-interrupt,
// softirq and timer context and change only atomically.
#include "linux/interrupt.h"
#include "linux/jiffies.h"
#include "linux/mempool.h"
#include "linux/mutex.h"
#include "linux/slab.h"
#include "linux/timer.h"
#include "vpkt_internal.h"

// Records the mempool keeps in reserve, so that packets can still be recorded in atomic context
// when the slab allocator has no memory to give.
#define TBPKT_INFO_RESERVE 2048
// Limits how long one tasklet run may go on picking queues under constant load.
#define TBPKT_MAX_SELECTIONS 1000
// In jiffies, so it makes one second only where HZ is 250. The policer rates are packets per such
// period.
#define TBPKT_POLICER_PERIOD 250
#define TBPKT_NUM_GROUPS 3

atomic_t active_interrupts[TBPKT_MAX_ASICS];
atomic_t active_rx_intr[TBPKT_MAX_ASICS];
atomic_t active_tx_intr[TBPKT_MAX_ASICS];
u32 resched_rx_cnt, resched_tx_cnt;
u32 tbpkt_rx_fifo_cnt;
u64 tbpktdma_fifos_empty;

static struct kmem_cache *tbpkt_interrupt_cache;
static mempool_t *tbpkt_interrupt_pool;
// Packets in the order they were recorded, across all queues. The list and tbpkt_rx_fifo_cnt
// change together under the lock below.
static LIST_HEAD(tbpkt_interrupt_queue);
static DEFINE_SPINLOCK(tbpkt_rx_intr_status_lock);
static DEFINE_MUTEX(tbpkt_start_mutex);

static void tbpkt_intr_tasklet_handler(unsigned long data);
// One tasklet serves all ASICs. Linux never runs the same tasklet on two CPUs at once, which is
// why the round-robin positions and remaining quotas need no lock.
static DECLARE_TASKLET(tbpkt_intr_tasklet, tbpkt_intr_tasklet_handler, 0);
static struct timer_list tbpkt_periodic_timer;

// ---- pending words ----

static void tbpkt_pending_or(atomic_t *w, u32 bits) {
  int old = atomic_read(w);
  for (;;) {
    // The exchange succeeds only if the word still holds old; otherwise it returns the value found
    // and the loop retries with that, so bits set by another context in the meantime are kept.
    int seen = atomic_cmpxchg(w, old, (int)((u32)old | bits));
    if (seen == old) return;
    old = seen;
  }
}

static void tbpkt_pending_clear(atomic_t *w, u32 bits) {
  int old = atomic_read(w);
  for (;;) {
    // Same retry as when setting: only the named bits go, and a bit raised concurrently survives.
    int seen = atomic_cmpxchg(w, old, (int)((u32)old & ~bits));
    if (seen == old) return;
    old = seen;
  }
}

static u32 tbpkt_pending(atomic_t *w) { return (u32)atomic_read(w); }

// ---- scheduler and policer state ----

struct tbpkt_grp {
  // The order in this array is the round-robin order within the group.
  const u8 *q_arr;
  // Next entry to look at. It is kept between selections, so a busy queue cannot hold the turn. It
  // may equal num_q and is wrapped on the next use.
  u8 idx;
  u8 num_q;
  u32 mask;
  // Packets the group may still take before the others get their share; reloaded from quota when
  // no group with pending work has any left.
  int pkts_left;
  int quota;
  u64 serviced;
};

// The three lists together must name each of the 32 queues exactly once. The bits of a queue left
// out would match no group mask, and the scheduler would loop to its selection limit without ever
// clearing them.
static const u8 tbpkt_expedite_rxq[] = {21, 9, 5, 25, 26, 27, 24, 15, 29};
static const u8 tbpkt_high_rxq[] = {3, 7, 10, 11, 12, 19, 6, 23, 28, 31};
static const u8 tbpkt_low_rxq[] = {8, 13, 14, 2, 22, 16, 4, 17, 18, 20, 0, 1, 30};

static struct {
  struct tbpkt_grp grp[TBPKT_NUM_GROUPS];
  u32 q_bit[TBPKT_RX_QUEUES];
  u32 hog_cnt;
} sched_info;
static struct tbpkt_grp *const grp_exp = &sched_info.grp[0];
static struct tbpkt_grp *const grp_hi = &sched_info.grp[1];
static struct tbpkt_grp *const grp_lo = &sched_info.grp[2];

struct tbpkt_pp {
  u32 rate;
  u32 burst;
  // Signed, because a visit is charged afterwards and can push the balance below zero.
  int tokens;
};
static struct tbpkt_pp tbpkt_pp_queue[TBPKT_RX_QUEUES];
static const u32 tbpkt_pp_default_rate[TBPKT_RX_QUEUES] = {
    500, 500, 500,  1000, 500, 3000, 1000, 1000, 1000, 3000, 3000, 1000, 1000, 500,  500,  1000,
    500, 500, 500,  1000, 500, 3000, 500,  1000, 3000, 4000, 4000, 1000, 4000, 3000, 500,  6000,
};

static void tbpkt_priority_grp_init(const u8 *q_arr, int num, int g, int quota) {
  struct tbpkt_grp *grp = &sched_info.grp[g];
  grp->q_arr = q_arr;
  grp->idx = 0;
  grp->num_q = (u8)num;
  grp->mask = 0;
  for (int i = 0; i < num; i++) {
    sched_info.q_bit[q_arr[i]] = 1u << q_arr[i];
    grp->mask |= 1u << q_arr[i];
  }
  grp->quota = grp->pkts_left = quota;
  grp->serviced = 0;
  printk("Group %d : \n", g);
  printk("q arr : %p, mask : %x, num_q : %d, pkts : %d, idx : %d\n", grp->q_arr, grp->mask, grp->num_q,
         grp->pkts_left, grp->idx);
}

void tbpkt_scheduler_init(void) {
  memset(&sched_info, 0, sizeof sched_info);
  // With all groups busy, a full cycle takes 12 packets from the first group, then 4 from the
  // second and 4 from the third. An idle group's share is not waited for.
  tbpkt_priority_grp_init(tbpkt_expedite_rxq, ARRAY_SIZE(tbpkt_expedite_rxq), 0, 12);
  tbpkt_priority_grp_init(tbpkt_high_rxq, ARRAY_SIZE(tbpkt_high_rxq), 1, 4);
  tbpkt_priority_grp_init(tbpkt_low_rxq, ARRAY_SIZE(tbpkt_low_rxq), 2, 4);
}

u32 tbpkt_sched_get_set_hog_cnt(int flag) {
  if (flag) sched_info.hog_cnt++;
  return sched_info.hog_cnt;
}

u64 tbpkt_sched_get_grp_pkt_cnt(int grp) { return grp >= 0 && grp < TBPKT_NUM_GROUPS ? sched_info.grp[grp].serviced : 0; }

// Only the quota changes; pkts_left keeps its value until the next replenishment. A group given
// zero or less is not served after that.
void tbpkt_sched_set_grp_pkt_quota(int grp, int quota) {
  if (grp >= 0 && grp < TBPKT_NUM_GROUPS) sched_info.grp[grp].quota = quota;
}

static void tbpkt_punt_policer_timer_handle(unsigned long data);

// Starts each queue with one period's worth of tokens and room to save up two. The timer is only
// prepared here and begins to run when the interrupts are hooked.
void tbpkt_punt_policer_init(void) {
  for (int q = 0; q < TBPKT_RX_QUEUES; q++) {
    tbpkt_pp_queue[q].rate = tbpkt_pp_default_rate[q];
    tbpkt_pp_queue[q].burst = 2 * tbpkt_pp_default_rate[q];
    tbpkt_pp_queue[q].tokens = (int)tbpkt_pp_default_rate[q];
  }
  setup_timer(&tbpkt_periodic_timer, tbpkt_punt_policer_timer_handle, 0);
}

// The record of the policer-settings command: queue, rate, burst, set.
void tbpkt_punt_policer_handle(const u32 *rec) {
  // The queue number indexes the table directly, so it is checked before anything else is read
  // from the record.
  if (!rec || rec[0] >= TBPKT_RX_QUEUES) return;
  struct tbpkt_pp *pp = &tbpkt_pp_queue[rec[0]];
  if (rec[3]) {
    pp->rate = rec[1];
    pp->burst = rec[2];
    // The balance is reset to one period at the new rate, so a queue that was out of tokens can be
    // served before the next refill.
    pp->tokens = (int)rec[1];
    TBPKT_TRACE(tbpkt_trace_rx, KERN_INFO "Punt policer settings for queue=%u, punt/burst rate %u/%u\n", rec[0],
                pp->rate, pp->burst);
  } else {
    pp->rate = tbpkt_pp_default_rate[rec[0]];
    pp->tokens = (int)pp->rate;
    pp->burst = 2 * pp->rate;
    TBPKT_TRACE(tbpkt_trace_rx, KERN_INFO "Restoring policer to default for queue=%u, punt/burst rate %u/%u\n",
                rec[0], pp->rate, pp->burst);
  }
}

// There is no range check: q must lie between 0 and TBPKT_RX_QUEUES - 1.
void tbpkt_pp_get(int q, u32 *rate, u32 *burst) {
  *rate = tbpkt_pp_queue[q].rate;
  *burst = tbpkt_pp_queue[q].burst;
}

// ---- info records and their FIFO ----

int tbpkt_pool_n_cache_init(void) {
  tbpkt_interrupt_cache =
      kmem_cache_create("tbpkt_intr", sizeof(struct tbpkt_pktinfo), 0, SLAB_HWCACHE_ALIGN, NULL);
  if (!tbpkt_interrupt_cache) {
    printk(KERN_ALERT "TBPKT: no memory cache for caching interrupt data\n");
    goto fail;
  }
  tbpkt_interrupt_pool = mempool_create_slab_pool(TBPKT_INFO_RESERVE, tbpkt_interrupt_cache);
  if (!tbpkt_interrupt_pool) {
    printk(KERN_ALERT "TBPKT: no memory pool for caching interrupt data\n");
    goto fail_cache;
  }
  return 0;

fail_cache:
  kmem_cache_destroy(tbpkt_interrupt_cache);
  tbpkt_interrupt_cache = NULL;
fail:
  return -ENOMEM;
}

// Records still queued go back to the pool first.
void tbpkt_pool_n_cache_destroy(void) {
  struct tbpkt_pktinfo *info;
  while ((info = tbpkt_pull_pktinfo_fromfifo())) tbpkt_free_fifo(info);
  // The pool hands its reserve back to the cache, so it has to be destroyed before the cache is.
  mempool_destroy(tbpkt_interrupt_pool);
  tbpkt_interrupt_pool = NULL;
  kmem_cache_destroy(tbpkt_interrupt_cache);
  tbpkt_interrupt_cache = NULL;
}

struct tbpkt_pktinfo *tbpkt_pull_pktinfo_fromfifo(void) {
  struct tbpkt_pktinfo *info = NULL;
  unsigned long flags;
  spin_lock_irqsave(&tbpkt_rx_intr_status_lock, flags);
  if (!list_empty(&tbpkt_interrupt_queue)) {
    info = list_first_entry(&tbpkt_interrupt_queue, struct tbpkt_pktinfo, link);
    // The init variant leaves the record linked to itself, so the second unlinking in
    // tbpkt_free_fifo does no harm to the list.
    list_del_init(&info->link);
    tbpkt_rx_fifo_cnt--;
  }
  spin_unlock_irqrestore(&tbpkt_rx_intr_status_lock, flags);
  return info;
}

void tbpkt_free_fifo(struct tbpkt_pktinfo *info) {
  unsigned long flags;
  spin_lock_irqsave(&tbpkt_rx_intr_status_lock, flags);
  list_del_init(&info->link);
  spin_unlock_irqrestore(&tbpkt_rx_intr_status_lock, flags);
  mempool_free(info, tbpkt_interrupt_pool);
}

static void tbpkt_indicate(void) {
  if (tbpkt_rx_handler.indication) tbpkt_rx_handler.indication();
}

// ---- callbacks (hard-interrupt context) ----

static bool tbpkt_asic_ok(int asic) {
  // The mapped bit must be tested before any register access, as the callbacks reach the registers
  // through the mapping.
  return asic >= 0 && asic < tbpkt_num_asics() && tbpkt_state(TBPKT_ST(asic, TBPKT_ST_MAPPED));
}

static void tbpkt_asic_rx_done_th(int asic, u32 status) {
  TBPKT_TRACE(tbpkt_trace_rx, KERN_INFO "TBPKT: rx done TH dev 0x%x int_status 0x%x\n", asic, status);
  if (!tbpkt_asic_ok(asic)) return;
  // All causes in the status are noted, even if this callback then has nothing of its own to do;
  // the tasklet handles them together.
  tbpkt_pending_or(&active_interrupts[asic], status & TBPKT_INT_ALL);
  if (!(status & TBPKT_INT_RX_DONE)) return;
  // Both completion sources are masked, since the tasklet will look at both anyway. It unmasks
  // them after a run that leaves no cause pending.
  tbpkt_write(asic, VATEK_INTR_MASK_SET, TBPKT_INT_RXTX_DONE);
  g_tbpkt_asic[asic].st.rx_done_intr++;
  u32 v = tbpkt_read(asic, TBPKT_RX_DONE);
  // The bits are stored before the write below acknowledges them. After the acknowledgement the
  // ASIC no longer reports them, so this word is the only trace of the work.
  tbpkt_pending_or(&active_rx_intr[asic], v);
  TBPKT_TRACE(tbpkt_trace_rx, KERN_INFO "TBPKT: rx_transfer_complete active int 0x%x\n",
              tbpkt_pending(&active_rx_intr[asic]));
  tbpkt_write(asic, TBPKT_RX_DONE, v);
  tasklet_schedule(&tbpkt_intr_tasklet);
}

static void tbpkt_collect_tx_status(int asic) {
  u32 v = tbpkt_read(asic, TBPKT_TX_STATUS);
  // As with receive, remember first and acknowledge second. Completion and error bits come from
  // the same register.
  tbpkt_pending_or(&active_tx_intr[asic], v);
  tbpkt_write(asic, TBPKT_TX_STATUS, v);
}

static void tbpkt_asic_tx_done_th(int asic, u32 status) {
  TBPKT_TRACE(tbpkt_trace_tx, KERN_INFO "TBPKT: tx done TH dev 0x%x int_status 0x%x\n", asic, status);
  if (!tbpkt_asic_ok(asic)) return;
  tbpkt_pending_or(&active_interrupts[asic], status & TBPKT_INT_ALL);
  if (!(status & TBPKT_INT_TX_DONE)) return;
  tbpkt_write(asic, VATEK_INTR_MASK_SET, TBPKT_INT_RXTX_DONE);
  g_tbpkt_asic[asic].st.tx_done_intr++;
  tbpkt_collect_tx_status(asic);
  // Clears the summary cause only after the per-queue status it stands for; the tasklet reads this
  // register again to decide whether it may unmask.
  tbpkt_write(asic, TBPKT_IND_STATUS, TBPKT_INT_TX_DONE);
  tasklet_schedule(&tbpkt_intr_tasklet);
}

static void tbpkt_asic_tx_error_th(int asic, u32 status) {
  TBPKT_TRACE(tbpkt_trace_tx, KERN_INFO "TBPKT: tx_error_th dev 0x%x int_status 0x%x\n", asic, status);
  if (!tbpkt_asic_ok(asic)) return;
  tbpkt_pending_or(&active_interrupts[asic], status & TBPKT_INT_ALL);
  if (!(status & TBPKT_INT_TX_ERROR)) return;
  g_tbpkt_asic[asic].st.tx_error_intr++;
  tbpkt_collect_tx_status(asic);
  tasklet_schedule(&tbpkt_intr_tasklet);
}

static void tbpkt_dma_rx_error_increment(int asic, u32 bits) {
  for (int q = 0; q < TBPKT_RX_QUEUES; q++)
    if (bits & (1u << q)) g_tbpkt_asic[asic].st.rx_errors[q]++;
}

static void tbpkt_dma_tx_error_increment(int asic, u32 bits) {
  for (int q = 0; q < TBPKT_TX_QUEUES; q++)
    if (bits & (1u << q)) g_tbpkt_asic[asic].st.tx_errors[q]++;
}

// Counts and acknowledges the per-queue receive errors.
static void tbpkt_ack_rx_errors(int asic) {
  u32 v = tbpkt_read(asic, TBPKT_RX_ERROR);
  if (v) {
    tbpkt_dma_rx_error_increment(asic, v);
    tbpkt_write(asic, TBPKT_RX_ERROR, v);
  }
}

static void tbpkt_asic_rx_error_th(int asic, u32 status) {
  TBPKT_TRACE(tbpkt_trace_rx, KERN_INFO "TBPKT: rx_error_th dev 0x%x int_status 0x%x\n", asic, status);
  if (!tbpkt_asic_ok(asic)) return;
  // Receive errors are counted and acknowledged right here, so the cause is not added to the
  // pending word and no tasklet is needed.
  if (!(status & TBPKT_INT_RX_ERROR)) return;
  g_tbpkt_asic[asic].st.rx_error_intr++;
  tbpkt_ack_rx_errors(asic);
}

// ---- the tasklet ----

static void tbpkt_tx_complete(int a, u32 t) {
  struct tbpkt_asic *as = &g_tbpkt_asic[a];
  if (t & 0xF00) tbpkt_dma_tx_error_increment(a, t >> 8);
  if (!tbpkt_state(TBPKT_ST(a, TBPKT_ST_RINGS))) return;
  for (u32 q = 0; q < TBPKT_TX_QUEUES; q++) {
    // Tests the completion and the error bit of a queue together: for queue 1 the mask is 0x202. A
    // failed packet must be reaped as well, or its slot would stay taken.
    if (!(t & (0x101u << q))) continue;
    struct tbpkt_ring *r = &as->tx[q];
    u32 hw_rd = tbpkt_read(a, TBPKT_TX_RING_READ + 4 * q);
    // The walk below ends only on meeting hw_rd, so a value outside the ring would keep it going
    // round for ever.
    if (hw_rd < r->start || hw_rd >= r->end) continue;
    for (u32 d = r->done_ptr; d != hw_rd; d = tbpkt_next_desc(r, d)) {
      u32 idx = (d - r->start) / TBPKT_DESC_SIZE;
      struct tbif_particle *p = r->buf_tbl[idx];
      // The slot is emptied before the particle is given back, and done_ptr moves after the whole
      // walk. The transmit handler checks both, so it cannot claim a slot still in use.
      r->buf_tbl[idx] = NULL;
      if (!p) {
        TBPKT_TRACE(tbpkt_trace_tx, KERN_INFO "tx buffer w/o saved ptr\n");
        continue;
      }
      if (tbpkt_tx_handler.free_tx_buf) tbpkt_tx_handler.free_tx_buf(p, q);
    }
    r->done_ptr = hw_rd;
  }
}

// Finds the next queue of the group that has both a pending bit and tokens, starting where the
// last call stopped. q is left alone when there is none, so the caller presets it to -1.
static void tbpkt_sched_get_q_to_serve(struct tbpkt_grp *g, int asic, int *q) {
  u32 pend = tbpkt_pending(&active_rx_intr[asic]);
  for (int i = 0; i < g->num_q; i++) {
    if (g->idx >= g->num_q) g->idx = 0;
    u32 qq = g->q_arr[g->idx];
    if (pend & sched_info.q_bit[qq]) {
      if (tbpkt_pp_queue[qq].tokens > 0) {
        *q = (int)qq;
        g->idx++;
        TBPKT_TRACE(tbpkt_trace_rx, KERN_INFO "Sched : qid : %u, idx : %u, mask %x\n", qq, g->idx, g->mask);
        return;
      }
      // A queue out of tokens loses its pending bit, otherwise the scheduler would keep choosing
      // its group for nothing. Its packets stay in the ring until the timer refills the tokens and
      // sets the bit again.
      tbpkt_pending_clear(&active_rx_intr[asic], sched_info.q_bit[qq]);
    }
    g->idx++;
  }
}

static bool tbpkt_record_packet(int a, u32 q, struct tbpkt_ring *r, u32 d) {
  struct tbpkt_pktinfo *info = (struct tbpkt_pktinfo *)mempool_alloc(tbpkt_interrupt_pool, GFP_ATOMIC);
  // On failure sw_rd_ptr does not move, so the packet remains unconsumed and the next pass finds
  // it again.
  if (!info) {
    TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "push pktinfo to fifo failed\n");
    TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "TBPKT: failed to put pak info on fifo\n");
    g_tbpkt_asic[a].st.rx_info_fail[q]++;
    return false;
  }
  u32 ring = r->end - r->start;
  // Adds the ring size when the packet wraps. In a ring of 128, a packet from index 126 to index 1
  // spans -125 + 128 = 3 steps and so has 4 descriptors.
  u32 span = d >= r->first ? d - r->first : d + ring - r->first;
  INIT_LIST_HEAD(&info->link);
  info->asic = (u8)(a << 4);
  info->queue = (u8)q;
  info->ndesc = (u8)(span / TBPKT_DESC_SIZE + 1);
  info->start_idx = (r->first - r->start) / TBPKT_DESC_SIZE;
  info->first = r->first;
  info->last = d;
  unsigned long flags;
  spin_lock_irqsave(&tbpkt_rx_intr_status_lock, flags);
  list_add_tail(&info->link, &tbpkt_interrupt_queue);
  tbpkt_rx_fifo_cnt++;
  spin_unlock_irqrestore(&tbpkt_rx_intr_status_lock, flags);
  r->sw_rd_ptr = d;
  TBPKT_TRACE(tbpkt_trace_rx,
              KERN_INFO "tbpkt:pkt info pushed to fifo swrdptr 0x%x num_part %d rd_idx 0x%x first 0x%x last 0x%x\n",
              r->sw_rd_ptr, info->ndesc, info->start_idx, info->first, info->last);
  // Called after the lock is released, so that the consumer may pull the record straight from its
  // hook.
  tbpkt_indicate();
  return true;
}

static void tbpkt_desc_clear_sop_eop(u32 d) {
  tbpkt_desc_set_word(d, 1, tbpkt_desc_word(d, 1) & ~(TBPKT_DESC_SOP | TBPKT_DESC_EOP));
}

// Records the complete packets of queue q while its group has quota left.
static void tbpkt_serve_queue(int a, u32 q, struct tbpkt_grp *g) {
  struct tbpkt_ring *r = &g_tbpkt_asic[a].rx[q];
  u32 qbit = sched_info.q_bit[q];
  int served = 0;
  while (g->pkts_left > 0) {
    // The register names the slot after the last one filled, so stepping back one gives the last
    // filled descriptor. At the start of the ring that step leads to the last slot.
    u32 wr = tbpkt_read(a, TBPKT_RX_RING_WRITE + 4 * q) - TBPKT_DESC_SIZE;
    if (wr < r->start) wr = r->end - TBPKT_DESC_SIZE;
    // Nothing lies beyond the last descriptor dealt with, or the position is outside the ring;
    // both are treated as an empty queue.
    if (r->sw_rd_ptr == wr || wr >= r->end) {
      TBPKT_TRACE(tbpkt_trace_rx, KERN_INFO "rx_dmaq_n rd == wr, queue is empty!\n");
      tbpkt_pending_clear(&active_rx_intr[a], qbit);
      break;
    }
    u32 d = tbpkt_next_desc(r, r->sw_rd_ptr);
    u32 st = tbpkt_desc_word(d, 1);
    // The descriptor after sw_rd_ptr has to begin a packet. If it does not, everything up to wr is
    // skipped to get back in step, and the flags at both ends are cleared so they cannot be taken
    // for a packet later.
    if ((st & TBPKT_DESC_REFUSE) || !(st & TBPKT_DESC_SOP)) {
      TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "TBPKT: rx_dmaq_n %d : Missing SOP/EOP flags, flush queue\n", q);
      tbpkt_desc_clear_sop_eop(d);
      r->sw_rd_ptr = wr;
      tbpkt_desc_clear_sop_eop(wr);
      tbpkt_pending_clear(&active_rx_intr[a], qbit);
      g->pkts_left--;
      served++;
      break;
    }
    bool stop = false;
    // Follows one packet to its end flag. The bound of one full turn ends the walk even if no
    // descriptor carries a flag and wr is never met.
    for (u32 steps = 0; steps < r->count; steps++) {
      st = tbpkt_desc_word(d, 1);
      // A new start flag before any end flag moves first forward, so the descriptors of the
      // unfinished packet are left out of the record.
      if (st & TBPKT_DESC_SOP) {
        r->first = d;
        r->sop_word = 0;
      }
      if (st & TBPKT_DESC_EOP) {
        r->last = d;
        // The queue is drained only if the recorded packet ended at wr; otherwise the bit stays
        // set and the outer loop goes on to the next packet.
        if (tbpkt_record_packet(a, q, r, d) && d == wr) {
          tbpkt_pending_clear(&active_rx_intr[a], qbit);
          g->pkts_left--;
          served++;
          stop = true;
        }
        break;
      }
      // The packet has not fully arrived. sw_rd_ptr still points before it, so a later visit,
      // after a new completion or the policer timer, walks it again from its first descriptor.
      if (d == wr) {
        tbpkt_pending_clear(&active_rx_intr[a], qbit);
        g->pkts_left--;
        served++;
        stop = true;
        break;
      }
      d = tbpkt_next_desc(r, d);
    }
    if (stop) break;
    served++;
    if (--g->pkts_left <= 0) break;
  }
  g->serviced += (u64)served;
  // Tokens are checked before the visit and charged after it, so a queue with 1 token in a group
  // with 12 packets left can take 12 and end at -11, which the next refill has to make up.
  tbpkt_pp_queue[q].tokens -= served;
}

static void tbpkt_rx_schedule(int a) {
  u32 pkts = tbpkt_pending(&active_rx_intr[a]);
  int selections = 0;
  while (pkts) {
    if (selections == TBPKT_MAX_SELECTIONS) {
      tbpkt_sched_get_set_hog_cnt(1);
      TBPKT_TRACE(tbpkt_trace_tx, KERN_INFO "TBPKT: Exceeded max rx iterations : %u\n", sched_info.hog_cnt);
      // The remaining bits stay in the pending word and wait for a later receive cause; the
      // policer timer raises one every period.
      break;
    }
    bool eligible[TBPKT_NUM_GROUPS], any = false;
    for (int g = 0; g < TBPKT_NUM_GROUPS; g++) {
      eligible[g] = (pkts & sched_info.grp[g].mask) && sched_info.grp[g].pkts_left > 0;
      any |= eligible[g];
    }
    TBPKT_TRACE(tbpkt_trace_rx,
                KERN_INFO "Sched : serv_exp %u serv_hi %u serv_lo %u local_rx_intr %x pkts_left exp : %d hi : %d lo "
                          ": %d serviced exp : %llu hi : %llu lo : %llu\n",
                eligible[0], eligible[1], eligible[2], pkts, grp_exp->pkts_left, grp_hi->pkts_left,
                grp_lo->pkts_left, grp_exp->serviced, grp_hi->serviced, grp_lo->serviced);
    if (!any) {
      TBPKT_TRACE(tbpkt_trace_rx, KERN_INFO "Sched : Can't service anyone, replenish\n");
      // Every group is reloaded, including those with nothing pending, and unused quota is
      // replaced rather than added to, so an idle group cannot save up a long burst.
      for (int g = 0; g < TBPKT_NUM_GROUPS; g++) {
        sched_info.grp[g].pkts_left = sched_info.grp[g].quota;
        eligible[g] = (pkts & sched_info.grp[g].mask) && sched_info.grp[g].pkts_left > 0;
      }
    }
    // Groups are tried in priority order and only the first eligible one gets a queue served. The
    // pending word is then read again, so a new packet for a higher group is seen at the next
    // selection.
    for (int g = 0; g < TBPKT_NUM_GROUPS; g++) {
      if (!eligible[g]) continue;
      int q = -1;
      tbpkt_sched_get_q_to_serve(&sched_info.grp[g], a, &q);
      if (q >= 0) tbpkt_serve_queue(a, (u32)q, &sched_info.grp[g]);
      break;
    }
    pkts = tbpkt_pending(&active_rx_intr[a]);
    selections++;
  }
}

// Every cause is acknowledged at its source before it leaves the pending
// words, so a run that finds none unmasks the packet sources and the tasklet
// ends; a cause found again by the re-check reschedules it.
static void tbpkt_intr_tasklet_handler(unsigned long data) {
  int num = tbpkt_num_asics();
  for (int a = 0; a < num; a++) {
    u32 ai = tbpkt_pending(&active_interrupts[a]);
    if (!ai) continue;
    if (ai & (TBPKT_INT_TX_DONE | TBPKT_INT_TX_ERROR)) {
      // Cleared before the work is done, so that a cause raised while it is going on sets the bit
      // again and leads to another run.
      tbpkt_pending_clear(&active_interrupts[a], TBPKT_INT_TX_DONE | TBPKT_INT_TX_ERROR);
      if (ai & TBPKT_INT_TX_ERROR) tbpkt_collect_tx_status(a);
      // Takes the bits and zeroes the word in one step; a separate read and clear could lose a
      // completion arriving in between.
      tbpkt_tx_complete(a, (u32)atomic_xchg(&active_tx_intr[a], 0));
    }
    if (ai & TBPKT_INT_RX_ERROR) {
      tbpkt_pending_clear(&active_interrupts[a], TBPKT_INT_RX_ERROR);
      tbpkt_ack_rx_errors(a);
    }
    if (ai & TBPKT_INT_RX_DONE) {
      tbpkt_pending_clear(&active_interrupts[a], TBPKT_INT_RX_DONE);
      if (a == rx_asic_num) {
        tbpkt_rx_schedule(a);
      } else {
        // No receive rings here: nothing to take, only the status to clear.
        tbpkt_write(a, TBPKT_RX_DONE, tbpkt_read(a, TBPKT_RX_DONE));
      }
    }
  }

  bool again = false;
  for (int a = 0; a < num; a++) {
    // Looks at the hardware once more before unmasking, to pick up causes that came in while the
    // sources were masked.
    tbpkt_pending_or(&active_interrupts[a], tbpkt_read(a, TBPKT_IND_STATUS) & TBPKT_INT_ALL);
    u32 ai = tbpkt_pending(&active_interrupts[a]);
    if (!(ai & TBPKT_INT_ALL)) {
      tbpkt_write(a, VATEK_INTR_MASK_CLR, TBPKT_INT_ALL);
      continue;
    }
    if (ai & TBPKT_INT_RX_DONE) {
      // Per-queue bits are fetched and acknowledged here as the callbacks would do, since masked
      // sources do not call them. The next run then finds the work in the pending words.
      if (a == rx_asic_num) {
        resched_rx_cnt++;
        u32 v = tbpkt_read(a, TBPKT_RX_DONE);
        tbpkt_pending_or(&active_rx_intr[a], v);
        tbpkt_write(a, TBPKT_RX_DONE, v);
      }
    }
    if (ai & TBPKT_INT_TX_DONE) {
      resched_tx_cnt++;
      tbpkt_collect_tx_status(a);
      tbpkt_write(a, TBPKT_IND_STATUS, TBPKT_INT_TX_DONE);
    }
    again = true;
  }
  if (again) tasklet_schedule(&tbpkt_intr_tasklet);
}

// ---- the policer timer ----

static void tbpkt_punt_policer_timer_handle(unsigned long data) {
  int a = rx_asic_num;
  for (int q = 0; q < TBPKT_RX_QUEUES; q++) {
    struct tbpkt_pp *pp = &tbpkt_pp_queue[q];
    u32 sum = (u32)pp->tokens + pp->rate;
    // The refill stops at burst: with a rate of 500 and a burst of 1000, a balance of 800 becomes
    // 1000 and not 1300.
    pp->tokens = sum > pp->burst ? (int)pp->burst : (int)sum;
  }
  // Sets every queue's bit, which brings back queues that ran out of tokens or held half a packet.
  // Those that turn out empty just have the bit cleared again.
  tbpkt_pending_or(&active_rx_intr[a], 0xFFFFFFFFu);
  // Enters the normal receive path with a forced receive cause, so the tasklet runs even if the
  // ASIC has reported nothing.
  tbpkt_asic_rx_done_th(a, (tbpkt_read(a, TBPKT_IND_STATUS) & TBPKT_INT_ALL) | TBPKT_INT_RX_DONE);
  // Also prompts the consumer, in case records are still waiting in the FIFO.
  tbpkt_indicate();
  mod_timer(&tbpkt_periodic_timer, jiffies + TBPKT_POLICER_PERIOD);
}

// ---- hook-up and teardown ----

static const struct vatek_int_cb tbpkt_rx_complete = {.callback = tbpkt_asic_rx_done_th, .bit = VATEK_INTR_RX_DONE};
static const struct vatek_int_cb tbpkt_rx_error = {.callback = tbpkt_asic_rx_error_th, .bit = VATEK_INTR_RX_ERROR};
static const struct vatek_int_cb tbpkt_tx_error = {.callback = tbpkt_asic_tx_error_th, .bit = VATEK_INTR_TX_ERROR};
static const struct vatek_int_cb tbpkt_tx_interrupt = {.callback = tbpkt_asic_tx_done_th, .bit = VATEK_INTR_TX_DONE};

static void tbpkt_register_cb(const struct vatek_int_cb *desc, const char *what) {
  struct vatek_int_cb cb = *desc;
  // A refusal is only logged; the remaining registrations and the rest of the hook-up go on.
  if (!vatek_register_int_cb(&cb)) printk(KERN_ALERT "tbpkt: error in registering %s handler", what);
}

static void tbpkt_register_tebo_intr_handler(void) {
  tbpkt_register_cb(&tbpkt_rx_complete, "rx_complete");
  tbpkt_register_cb(&tbpkt_rx_error, "rx_error");
  tbpkt_register_cb(&tbpkt_tx_error, "tx_error");
  tbpkt_register_cb(&tbpkt_tx_interrupt, "tx_interrupt");
  int num = tbpkt_num_asics();
  for (int a = 0; a < num; a++) {
    // Writing back the status drops completions left from before. This and the registrations come
    // before the unmasking, so the first interrupt finds its callback in place.
    tbpkt_write(a, TBPKT_TX_STATUS, tbpkt_read(a, TBPKT_TX_STATUS));
    tbpkt_write(a, VATEK_INTR_MASK_CLR, TBPKT_INT_ALL);
  }
  for (int a = 0; a < num; a++) set_bit(TBPKT_ST(a, TBPKT_ST_HOOKED), &tbpkt_init_state);
  mod_timer(&tbpkt_periodic_timer, jiffies + TBPKT_POLICER_PERIOD);
}

// Where the start switch stands. A start written while the module still
// loads waits for the load to succeed: the callbacks it gives vatek_pci can
// never be taken back, so they may only point into a module that stays. From
// the first step of unloading (or of a failed load's unwinding) on, a start
// does nothing. Guarded by tbpkt_start_mutex.
enum tbpkt_start_phase { TBPKT_START_LOADING, TBPKT_START_OPEN, TBPKT_START_CLOSED };
// Static storage starts at zero, which is the loading phase, so a start that comes before any
// set-up is held back.
static enum tbpkt_start_phase tbpkt_start_phase;
static bool tbpkt_start_wanted;

// Hooks the packet interrupts once. Nothing is hooked on a board without an
// ASIC, nor without the info pool the scheduler records packets in.
static void tbpkt_start_locked(void) {
  // The caller must hold tbpkt_start_mutex. One hooked ASIC is enough to count as started, because
  // the callbacks are registered once for all of them.
  bool hooked = false;
  for (int a = 0; a < TBPKT_MAX_ASICS; a++) hooked |= tbpkt_state(TBPKT_ST(a, TBPKT_ST_HOOKED));
  if (hooked) {
    TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "TBPKT: irq has already been initialized\n");
  } else if (tbpkt_num_asics() == 0 || !tbpkt_state(TBPKT_ST_POOL)) {
    TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "TBPKT: nothing to hook\n");
  } else {
    tbpkt_register_tebo_intr_handler();
    TBPKT_TRACE(tbpkt_trace, KERN_INFO "TBPKT: irq initialized\n");
  }
}

void tbpkt_start(void) {
  mutex_lock(&tbpkt_start_mutex);
  // During loading the request is only remembered, for tbpkt_start_enable to carry out; once the
  // switch is closed neither branch applies and the call does nothing.
  if (tbpkt_start_phase == TBPKT_START_LOADING)
    tbpkt_start_wanted = true;
  else if (tbpkt_start_phase == TBPKT_START_OPEN)
    tbpkt_start_locked();
  mutex_unlock(&tbpkt_start_mutex);
}

// The load has succeeded: a start written meanwhile hooks now.
void tbpkt_start_enable(void) {
  mutex_lock(&tbpkt_start_mutex);
  tbpkt_start_phase = TBPKT_START_OPEN;
  if (tbpkt_start_wanted) tbpkt_start_locked();
  tbpkt_start_wanted = false;
  mutex_unlock(&tbpkt_start_mutex);
}

// Before the rings go: no later start, and no timer or tasklet may run module
// code afterwards. The tasklet is killed before the sources are masked, as its
// last run may unmask them. Once any callback is registered vatek_pci keeps
// this module loaded, so something is hooked here only when every
// registration was refused.
void tbpkt_intr_stop(void) {
  mutex_lock(&tbpkt_start_mutex);
  tbpkt_start_phase = TBPKT_START_CLOSED;
  tbpkt_start_wanted = false;
  mutex_unlock(&tbpkt_start_mutex);
  // The timer goes first because its handler schedules the tasklet; killed in the other order, the
  // tasklet could be scheduled again by a last timer run.
  del_timer_sync(&tbpkt_periodic_timer);
  tasklet_kill(&tbpkt_intr_tasklet);
  for (int a = 0; a < tbpkt_num_asics(); a++)
    if (test_and_clear_bit(TBPKT_ST(a, TBPKT_ST_HOOKED), &tbpkt_init_state))
      tbpkt_write(a, VATEK_INTR_MASK_SET, TBPKT_INT_ALL);
}
