// The fix-up half's foundation: the static pool of 16384 particles with its
// lists, the buffer operations of the particles' owners, the handler tables
// exchanged with the DMA half, and the slot tables exchanged with dravi.
#include "dravi/dravi.h"
#include "linux/kernel.h"
#include "linux/spinlock.h"
#include "linux/string.h"
#include "vpkt_internal.h"

#define TBIF_QUEUE_MAP_LEN 33
#define TBIF_INJECT_TYPE 2

// A particle is identified by its address in this array, so the side tables below are indexed by
// tbif_particle_index() and hold nothing for a particle from elsewhere.
static struct tbif_particle tbif_particle_array[TBIF_PARTICLE_COUNT];
// Both lists are linked through the particles' own next field, so a particle can sit on one list
// or in one chain at a time. tbif_freebuf() puts a particle on dead_q, and nothing takes it off
// again before tbif_init() resets the list.
static struct tbif_particle *free_q, *dead_q;
// Packets waiting for each dravi instance. Chains are joined end to end here, so only the TBIF_SOP
// and TBIF_EOP flags show where one packet stops and the next begins.
static struct tbif_particle *tbif_dravi_garnd_q, *tbif_dravi_ptp_q, *tbif_dravi_pyrend_q;
// Guards the five lists above, and the listed marks that change together with free_q and dead_q.
static DEFINE_SPINLOCK(tbif_free_q_spinlock);

// Beside each particle: the owner's pool its buffer came from, recorded when
// the buffer is obtained (an answer may change the queue field meanwhile), and
// whether the particle sits on free_q or dead_q (its link then belongs to that
// list, not to a chain).
static u8 tbif_particle_pool[TBIF_PARTICLE_COUNT];
static u8 tbif_particle_listed[TBIF_PARTICLE_COUNT];

// Pool of dravi's buffers by a particle's queue.
static const u8 tebo_queue_mapping[TBIF_QUEUE_MAP_LEN] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0,
};

// Both tables are shared with dravi: this side sets rx, fb, tx_pak and stat, while getbuf, freebuf
// and indication are dravi's and are tested for NULL before each call.
static dravi_ht_rx_pkt_handler dravi_rx;
static dravi_ht_tx_pkt_handler dravi_tx;
// Particles keep a pointer to one of these tables rather than a copy, so a change here also
// affects particles already handed out.
static struct tbif_buffer_ops dravi_rx_buffer_ft, dravi_tx_buffer_ft;
struct tbif_rx_handler_tbl tbif_rx_handler;
struct tbif_tx_handler_tbl tbif_tx_handler;

// A queue number past the end of the map falls back to pool 0 instead of reading outside the
// table.
static u32 tbif_pool_of(u32 queue) { return queue < TBIF_QUEUE_MAP_LEN ? tebo_queue_mapping[queue] : 0; }

// A particle's number in the pool: what the fix-up manager sees as its handle.
u32 tbif_particle_index(const struct tbif_particle *p) { return (u32)(p - tbif_particle_array); }

// Must be checked before a side table is indexed with a particle that may not come from the array.
static bool tbif_in_pool(const struct tbif_particle *p) {
  return p >= tbif_particle_array && p < tbif_particle_array + TBIF_PARTICLE_COUNT;
}

// Called with tbif_free_q_spinlock held, so the mark and the list it describes change as one step.
static void tbif_set_listed(struct tbif_particle *p, u8 listed) {
  if (tbif_in_pool(p)) tbif_particle_listed[tbif_particle_index(p)] = listed;
}

// ---- lists ----

static struct tbif_particle *dequeue_tbif_particle(struct tbif_particle **list) {
  unsigned long flags;
  spin_lock_irqsave(&tbif_free_q_spinlock, flags);
  struct tbif_particle *p = *list;
  if (p) {
    *list = p->next;
    // The caller gets a single particle: a stale link would drag the rest of the list into
    // whatever chain it joins next.
    p->next = NULL;
    tbif_set_listed(p, 0);
  }
  spin_unlock_irqrestore(&tbif_free_q_spinlock, flags);
  return p;
}

static void enqueue_tbif_particle(struct tbif_particle *p, struct tbif_particle **list) {
  unsigned long flags;
  spin_lock_irqsave(&tbif_free_q_spinlock, flags);
  // The old link is overwritten, so a caller walking a chain has to save the next particle before
  // it gets here.
  p->next = *list;
  *list = p;
  // The list is recognised by the address of its head. The dravi queues are left out because their
  // links are still real packet links.
  if (list == &free_q || list == &dead_q) tbif_set_listed(p, 1);
  spin_unlock_irqrestore(&tbif_free_q_spinlock, flags);
}

// Appends a whole chain at the list's tail.
static void enqueue_tbif_particle_last(struct tbif_particle *chain, struct tbif_particle **list) {
  unsigned long flags;
  spin_lock_irqsave(&tbif_free_q_spinlock, flags);
  // Walking the address of each link makes an empty list the same case as a full one. The chain
  // has to end in NULL, and the walk grows with the number of waiting particles, all with
  // interrupts off.
  struct tbif_particle **at = list;
  while (*at) at = &(*at)->next;
  *at = chain;
  spin_unlock_irqrestore(&tbif_free_q_spinlock, flags);
}

// Takes no lock itself: the caller holds it, or the chain could change under the walk.
static u32 tbif_list_len(const struct tbif_particle *p) {
  u32 n = 0;
  for (; p; p = p->next) n++;
  return n;
}

void tbif_pool_counts(u32 *free_cnt, u32 *dead_cnt, u32 *garnd, u32 *ptp, u32 *pyrend) {
  unsigned long flags;
  // One lock hold covers all five counts, so a particle moving between lists is not counted twice.
  // The walks visit every listed particle with interrupts off, which makes this too costly for a
  // packet path.
  spin_lock_irqsave(&tbif_free_q_spinlock, flags);
  *free_cnt = tbif_list_len(free_q);
  *dead_cnt = tbif_list_len(dead_q);
  *garnd = tbif_list_len(tbif_dravi_garnd_q);
  *ptp = tbif_list_len(tbif_dravi_ptp_q);
  *pyrend = tbif_list_len(tbif_dravi_pyrend_q);
  spin_unlock_irqrestore(&tbif_free_q_spinlock, flags);
}

// ---- owners' buffer operations ----

static void *dravi_rx_getbuf(u32 size, u32 pool) { return dravi_rx.getbuf ? dravi_rx.getbuf(size, pool) : NULL; }

static void dravi_rx_freebuf(void *buf, u32 pool) {
  if (dravi_rx.freebuf) dravi_rx.freebuf(buf, pool);
}

static void dravi_tx_freebuf(void *buf, u32 pool) {
  if (dravi_tx.freebuf) dravi_tx.freebuf(buf, pool);
}

// ---- particles ----

struct tbif_particle *tbif_getbuf(u32 queue, u32 headroom, const struct tbif_buffer_ops *ops) {
  // A particle from free_q has a reference count of 0, and success raises it to 1. With no ops, or
  // ops without getbuf, it comes back without a buffer and the caller fills in data, buffer and
  // len, as tbif_dravi_tx_pak() does.
  struct tbif_particle *p = dequeue_tbif_particle(&free_q);
  if (!p) {
    TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "tbif: tbif_getbuf has null particle \n");
    return NULL;
  }
  p->queue = queue;
  p->flags = 0;
  p->len = TBIF_PARTICLE_SIZE;
  p->ops = ops;
  tbif_particle_pool[tbif_particle_index(p)] = (u8)tbif_pool_of(queue);
  if (ops && ops->getbuf) {
    void *buf = ops->getbuf(TBIF_PARTICLE_SIZE, tbif_pool_of(queue));
    if (!buf) {
      // No reference has been taken yet, so the particle goes straight back to free_q;
      // tbif_freebuf() would see a count of 0 and report a double free.
      p->ops = NULL;
      p->len = 0;
      enqueue_tbif_particle(p, &free_q);
      TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "tbif: tbif_getbuf could not get a data buffer\n");
      return NULL;
    }
    p->buffer = buf;
    p->data = (u8 *)buf;
    p->refcount++;
    // With a headroom of 64, data starts 64 bytes into the buffer and len is TBIF_PARTICLE_SIZE -
    // 64. A headroom as large as the buffer or larger is ignored, and data stays at the buffer's
    // start.
    if (headroom < TBIF_PARTICLE_SIZE && headroom < p->len) {
      p->data = (u8 *)buf + headroom;
      p->len = TBIF_PARTICLE_SIZE - headroom;
    }
  } else {
    p->data = NULL;
    p->buffer = NULL;
    p->refcount++;
  }
  tbif_count(TBIF_ST_GETS);
  return p;
}

void tbif_freebuf(struct tbif_particle *p) {
  if (!p) {
    TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "p null in tbif_freebuf\n");
    return;
  }
  // The count stays at 0 and the particle is not queued again: a second entry on free_q would tie
  // the list into a loop and hand one particle to two holders.
  if (p->refcount == 0) {
    printk(KERN_ALERT "ref_count == 0 :: double free ?\n");
    tbif_count(TBIF_ST_DOUBLE_FREES);
    return;
  }
  if (--p->refcount > 0) {
    TBPKT_TRACE(tbpkt_trace, KERN_INFO "ref_count != 0\n");
    return;
  }
  // Clearing ops beforehand is how a holder keeps the buffer: the particle is then recycled
  // without its owner being called, as in tbif_dravi_rx().
  if (p->ops && p->ops->freebuf) {
    u8 *buf = (u8 *)p->buffer;
    // A data pointer outside the buffer, including one exactly at its end, suggests that the
    // fields are damaged. The particle is set aside on dead_q with its buffer unreturned and its
    // fields intact, and is not counted as freed.
    if (p->data < buf || p->data >= buf + TBIF_PARTICLE_SIZE) {
      printk(KERN_ALERT "Buffer data pointer is out of bounds !!\n");
      printk(KERN_ALERT "p->handle = %p, p->lp_buf = %p\n", p->buffer, p->data);
      enqueue_tbif_particle(p, &dead_q);
      return;
    }
    // The recorded pool wins over the queue field, which tbif_apply_answer() may have rewritten.
    // Only a particle from outside the array has to rely on its queue.
    u32 pool = tbif_in_pool(p) ? tbif_particle_pool[tbif_particle_index(p)] : tbif_pool_of(p->queue);
    p->ops->freebuf(p->buffer, pool);
  }
  // The fields are cleared before the particle is queued, since another CPU may take it from
  // free_q as soon as the lock is dropped.
  p->data = NULL;
  p->ops = NULL;
  p->buffer = NULL;
  p->len = 0;
  p->flags = 0;
  p->queue = 0;
  enqueue_tbif_particle(p, &free_q);
  tbif_count(TBIF_ST_FREES);
}

// A particle met with no holder is counted and skipped; the walk goes on with
// the rest of the chain unless that particle is back on a pool list, whose
// link it now carries.
void tbif_tbpkt_freebuf(struct tbif_particle *chain) {
  while (chain) {
    // Saved first because tbif_freebuf() may put the particle on free_q, which reuses its link.
    struct tbif_particle *next = chain->next;
    if (chain->refcount == 0) {
      printk(KERN_ALERT "count is zero - double free ?\n");
      tbif_count(TBIF_ST_DOUBLE_FREES);
      // A particle from outside the array has no listed mark to consult, so its link is not
      // followed and the walk ends there too.
      if (!tbif_in_pool(chain) || tbif_particle_listed[tbif_particle_index(chain)]) return;
      chain = next;
      continue;
    }
    // If someone else still holds this particle, it must not keep a link to neighbours that are
    // about to be freed.
    chain->next = NULL;
    tbif_freebuf(chain);
    chain = next;
  }
}

void tbif_free_rx_buf(struct tbif_particle *chain, u32 queue) {
  TBPKT_TRACE(tbpkt_trace, KERN_INFO "tbif: tbif_free_rx_buf called with %p\n", chain);
  if (!chain) TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "tbif: tbif_free_rx_buf called with NULL pointer !!\n");
  // The queue is only checked for the trace: the chain is freed even when the number is bad,
  // because each buffer's pool was recorded when it was obtained.
  if (queue >= TBPKT_RX_QUEUES) TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "tbif: tbif_free_rx_buf called bad q_id !!\n");
  tbif_tbpkt_freebuf(chain);
}

void tbif_free_tx_buf(struct tbif_particle *chain, u32 queue) {
  TBPKT_TRACE(tbpkt_trace, KERN_INFO "tbif: tbif_free_tx_buf called with %p\n", chain);
  if (!chain) TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "tbif: tbif_free_tx_buf called with NULL pointer !!\n");
  tbif_tbpkt_freebuf(chain);
}

// A chain of `count` particles, the last obtained at its head.
static struct tbif_particle *tbif_tbpkt_getbuf(u32 count, u32 queue, u32 headroom,
                                               const struct tbif_buffer_ops *ops) {
  // All or nothing: the caller gets `count` particles or NULL, and a count of 0 also gives NULL.
  struct tbif_particle *chain = NULL;
  for (u32 i = 0; i < count; i++) {
    struct tbif_particle *p = tbif_getbuf(queue, headroom, ops);
    if (!p) {
      // Gives back the particles obtained so far. If the first one already failed, the chain is
      // NULL and the call only traces.
      tbif_free_rx_buf(chain, queue);
      TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "tbif: tbif_tbpkt_getbuf ret NULL\n");
      return NULL;
    }
    // For a count of 3 the result runs third, second, first.
    p->next = chain;
    chain = p;
  }
  return chain;
}

struct tbif_particle *tbif_get_rx_buf(u32 count, u32 queue) {
  TBPKT_TRACE(tbpkt_trace, KERN_INFO "tbif: tbif_get_rx_buf called - count %d q_id %d\n", count, queue);
  if (!count) TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "tbif: tbif_get_rx_buf called with zero count !!\n");
  // Unlike the free path, a bad queue is refused here before anything is allocated.
  if (queue >= TBPKT_RX_QUEUES) {
    TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "tbif: tbif_get_rx_buf called bad q_id !!\n");
    return NULL;
  }
  // The headroom leaves room in front of the data for headers added later; tbif_check_answer()
  // measures a prepend against it when tbif_write() gets its header particle here.
  return tbif_tbpkt_getbuf(count, queue, tbif_rx_handler.headroom, &dravi_rx_buffer_ft);
}

// A packet record is ready in the DMA half: the tbif-rx thread pulls it.
static void tbif_tbpkt_rx_pkt_indication(void) { wakeup_tbif_thread(0); }

// ---- handler-table exchange with the DMA half ----

void tbif_tbpkt_rxfn_init(struct tbif_rx_handler_tbl *tbl) {
  // The exchange runs both ways: three entries go to the DMA half, and rx_pull and headroom come
  // back into the caller's table. With a zeroed table, as in tbif_exit(), it withdraws this side's
  // entries.
  tbpkt_rx_handler.indication = tbl->indication;
  tbpkt_rx_handler.free_rx_buf = tbl->free_rx_buf;
  tbpkt_rx_handler.get_rx_buf = tbl->get_rx_buf;
  tbl->rx_pull = tbpkt_rx_handler.rx_pull;
  tbl->headroom = tbpkt_tx_handler.headroom;
}

void tbif_tbpkt_txfn_init(struct tbif_tx_handler_tbl *tbl) {
  tbpkt_tx_handler.free_tx_buf = tbl->free_tx_buf;
  tbl->tx = tbpkt_tx_handler.tx;
  tbl->headroom = tbpkt_tx_handler.headroom;
}

// ---- dravi's entries ----

static struct tbif_particle **tbif_dravi_queue(u32 instance) {
  // Returns the address of the list head so that callers can both take and append. An unknown
  // instance gives NULL, which each caller has to test.
  switch (instance) {
    case DRAVI_INST_GARND:
      return &tbif_dravi_garnd_q;
    case DRAVI_INST_PTP:
      return &tbif_dravi_ptp_q;
    case DRAVI_INST_PYREND:
      return &tbif_dravi_pyrend_q;
    default:
      return NULL;
  }
}

// A length of 0 tells dravi that nothing waits, so an empty particle is never
// handed over: its buffer goes back to dravi and the next particle is taken.
static u32 tbif_dravi_rx(void **data, u32 *len, u32 *flags, u32 *count, u32 instance) {
  TBPKT_TRACE(tbpkt_trace, KERN_INFO "tbifdravi rx invoked for INST %d\n", instance);
  struct tbif_particle **q = tbif_dravi_queue(instance);
  if (!q) return 0;
  struct tbif_particle *p;
  while ((p = dequeue_tbif_particle(q)) && !p->len) tbif_freebuf(p);
  // With nothing to hand over, the output arguments are left unwritten; only the returned 0 tells
  // dravi so.
  if (!p) return 0;
  *data = p->data;
  *len = p->len;
  *flags = p->flags;
  *count = 1;
  TBPKT_TRACE(tbpkt_trace, KERN_INFO "tbifdravi rx len %d flags 0x%x qid %d\n", p->len, p->flags, 1);
  // Read now because tbif_freebuf() clears len, and the particle may already be in use elsewhere
  // by the time this returns.
  u32 n = p->len;
  p->ops = NULL;  // the buffer, with the packet in it, is dravi's now
  tbif_freebuf(p);
  return n;
}

static void tbif_dravi_fb(void) {}

// Returns 0 without writing to stats.
static int tbif_dravi_stat(u32 *stats, u32 instance) { return 0; }

// Delivery of a fixed-up packet to a dravi instance. Empty particles are
// given back first (dravi would read one as the end of its queue), and the
// packet's bounds are marked on what remains.
void tbif_dravi_deliver(struct tbif_particle *chain, u32 instance) {
  struct tbif_particle **q = tbif_dravi_queue(instance);
  struct tbif_particle *head = NULL, **tail = &head;
  while (chain) {
    struct tbif_particle *next = chain->next;
    chain->next = NULL;
    if (chain->len) {
      // Old marks are wiped because the particle carrying one may be dropped as empty. Lengths of
      // 48, 0 and 100 leave two particles, the first marked TBIF_SOP and the last TBIF_EOP; a lone
      // particle gets both.
      chain->flags &= ~(u32)(TBIF_SOP | TBIF_EOP);
      *tail = chain;
      tail = &chain->next;
    } else {
      tbif_freebuf(chain);
    }
    chain = next;
  }
  // An unknown instance frees what is left of the packet here; when every particle was empty, head
  // is NULL and only the drop is counted.
  if (!head || !q) {
    tbif_count(TBIF_ST_RX_DROPS);
    tbif_tbpkt_freebuf(head);
    return;
  }
  head->flags |= TBIF_SOP;
  struct tbif_particle *last = head;
  while (last->next) last = last->next;
  last->flags |= TBIF_EOP;
  // The marks have to be complete before this: once queued, the particles can be taken and
  // recycled by tbif_dravi_rx() at any moment.
  enqueue_tbif_particle_last(head, q);
  tbif_count(instance == DRAVI_INST_GARND ? TBIF_ST_TO_GARND
             : instance == DRAVI_INST_PTP ? TBIF_ST_TO_PTP
                                          : TBIF_ST_TO_PYREND);
  // Called after the append and without the lock, so dravi can pull the packet from inside this
  // call.
  if (dravi_rx.indication) dravi_rx.indication(instance);
}

static bool tbif_tx_to_fixup(struct tbif_particle *chain, u32 instance) {
  // On false the chain still belongs to the caller. Without a reader on the transmit device the
  // packet is not queued, as nobody would answer it. The type 2 equals TBIF_TYPE_QRX in
  // vkif_dev.cpp, so the request builder expects a QRX header at the front of the first particle.
  if (!tbif_is_open(1) || !tbif_ring_put(chain, post_fixup_callback, instance, 2, &tbif_tx_to_tebo_mgr)) return false;
  wake_up_tebo_mgr(tbif_get_cdev(1));
  return true;
}

static int tbif_dravi_tx_pak(struct dravi_pak *pak, u32 queue, u32 instance) {
  TBPKT_TRACE(tbpkt_trace, "VPKT: %s[%d] Entering %s\n", __FILE__, __LINE__, __func__);
  if (!pak) return -EINVAL;
  // The count bounds the index into pak->frag below. On this and the other -EINVAL paths the
  // fragments are left untouched; a return of 1 means their buffers were taken over, even if the
  // packet was dropped.
  if (pak->count > DRAVI_PAK_MAX_FRAGS) {
    TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "tbif_dravi_tx_pak() - malformed pak !\n");
    tbif_count(TBIF_ST_TX_DROPS);
    return -EINVAL;
  }
  switch (instance) {
    case DRAVI_INST_GARND:
      tbif_count(TBIF_ST_FROM_GARND);
      break;
    case DRAVI_INST_PTP:
      tbif_count(TBIF_ST_FROM_PTP);
      break;
    case DRAVI_INST_PYREND:
      tbif_count(TBIF_ST_FROM_PYREND);
      break;
    default:
      tbif_count(TBIF_ST_TX_DROPS);
      TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "tbif_dravi_tx_pak() - Unknown DRAVI Instance !\n");
      return -EINVAL;
  }
  u32 count = pak->count;
  // No ops are passed, so no buffers are allocated: each particle is pointed at a fragment's own
  // memory. As the chain comes whole or not at all, either every fragment finds a particle or none
  // does.
  struct tbif_particle *chain = tbif_tbpkt_getbuf(count, queue, 0, NULL);
  struct tbif_particle *p = chain;
  for (u32 i = 0; i < count; i++) {
    struct dravi_pak_frag *f = &pak->frag[i];
    if (p) {
      // Set only now, so that freeing the particle later hands the fragment's buffer back to
      // dravi.
      p->ops = &dravi_tx_buffer_ft;
      p->data = (u8 *)f->data;
      p->buffer = f->data;
      p->len = f->len;
      p->queue = queue;
      p->flags = 0;
      if (i == 0) p->flags |= TBIF_SOP;
      if (i == count - 1) p->flags |= TBIF_EOP;
      p = p->next;
    } else {
      // Without particles the drop is counted once per fragment, whereas a packet refused further
      // down counts once.
      tbif_count(TBIF_ST_TX_DROPS);
      if (dravi_tx.freebuf) dravi_tx.freebuf(f->data, instance);
    }
    // The buffer now belongs to the particle or has been given back, so the fragment must not keep
    // a second reference to it.
    f->data = NULL;
    f->len = 0;
    f->rsvd = 0;
  }
  pak->count = 0;
  pak->rsvd = 0;
  if (!chain) return 1;
  if (tbpkt_start_hooked_all() && tbif_tx_to_fixup(chain, instance)) return 1;
  // Reached when the hook check fails, the transmit device is not open or the ring refuses the
  // packet. In each case the chain is still held here, and freeing it returns the buffers to
  // dravi.
  tbif_count(TBIF_ST_TX_DROPS);
  TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "tbif_dravi_tx_pak() - tbif_tx_to_tebo_mgr_ring is full !!");
  tbif_free_tx_buf(chain, queue);
  return 1;
}

// ---- start and stop ----

// Fills (or empties) this side's four dravi slots and registers both tables;
// dravi fills or keeps its own slots.
static void tbif_dravi_register(bool fill) {
  dravi_rx.rx = fill ? tbif_dravi_rx : NULL;
  dravi_rx.fb = fill ? tbif_dravi_fb : NULL;
  dravi_tx.tx_pak = fill ? tbif_dravi_tx_pak : NULL;
  dravi_tx.stat = fill ? tbif_dravi_stat : NULL;
  dravi_register_ht_rx_pkt_handler(&dravi_rx);
  dravi_register_ht_tx_pkt_handler(&dravi_tx);
}

void tbif_init(void) {
  memset(tbif_stats, 0, TBIF_STATS_WORDS * sizeof tbif_stats[0]);
  init_rx_variables();
  // The rings come before tbif_nm_init(), which hands them to the devices whose reads, writes and
  // polls use them.
  tbif_ring_init(&tbif_rx_to_tebo_mgr, "tbif_rx_to_tebo_mgr", 512);
  tbif_ring_init(&tbif_tx_to_tebo_mgr, "tbif_tx_to_tebo_mgr", 2048);
  tbif_ring_init(&tbif_rx_from_tebo_mgr, "tbif_rx_from_tebo_mgr", 512);
  tbif_ring_init(&tbif_tx_from_tebo_mgr, "tbif_tx_from_tebo_mgr", 2048);
  tbif_nm_init(&tbif_rx_to_tebo_mgr, &tbif_rx_from_tebo_mgr, &tbif_tx_to_tebo_mgr, &tbif_tx_from_tebo_mgr);

  tbif_dravi_register(true);
  dravi_tx_buffer_ft.freebuf = dravi_tx_freebuf;
  dravi_rx_buffer_ft.getbuf = dravi_rx_getbuf;
  dravi_rx_buffer_ft.freebuf = dravi_rx_freebuf;
  // Checked after registration, which is when dravi fills its slots. A missing entry is only
  // logged; without getbuf, for instance, each tbif_get_rx_buf() simply returns NULL.
  if (!dravi_rx.indication) printk(KERN_ALERT "tbif: ERROR: dravi rx -NO indication\n");
  if (!dravi_rx.freebuf) printk(KERN_ALERT "tbif: ERROR: dravi rx -NO freebuf()\n");
  if (!dravi_rx.getbuf) printk(KERN_ALERT "tbif: ERROR: dravi rx -NO getbuf()\n");
  if (!dravi_tx.freebuf) printk(KERN_ALERT "tbif: ERROR: dravi tx -NO freebuf()\n");

  tbif_stats[TBIF_ST_DOUBLE_FREES] = 0;
  dead_q = free_q = NULL;
  tbif_dravi_garnd_q = tbif_dravi_ptp_q = tbif_dravi_pyrend_q = NULL;
  for (struct tbif_particle &p : tbif_particle_array) {
    memset(&p, 0, sizeof p);
    // One reference is granted so that tbif_freebuf() can drop it and put the particle on free_q.
    // With ops cleared no owner is called, but each release does count in TBIF_ST_FREES.
    p.refcount = 1;
    tbif_freebuf(&p);
  }

  tbif_rx_handler = (struct tbif_rx_handler_tbl){
      .rx_pull = NULL,
      .indication = tbif_tbpkt_rx_pkt_indication,
      .free_rx_buf = tbif_free_rx_buf,
      .get_rx_buf = tbif_get_rx_buf,
      .headroom = 0,
  };
  // Done once free_q is filled, since from here on the DMA half can ask for receive buffers. The
  // exchange also fills in rx_pull and headroom, left empty above.
  tbif_tbpkt_rxfn_init(&tbif_rx_handler);
  tbif_tx_handler = (struct tbif_tx_handler_tbl){
      .tx = NULL,
      .free_tx_buf = tbif_free_tx_buf,
      .stats = NULL,
      .headroom = 0,
  };
  tbif_tbpkt_txfn_init(&tbif_tx_handler);

  init_coalesce_buffers();
  tbif_procsys_init();
  tbif_sysfs_init();
  // Last, so that the threads find the rings, pool, handler tables and coalescing buffers ready.
  tbif_start_threads();
}

void tbif_exit(void) {
  // The threads stop first, before the buffers and handlers they work with are taken away.
  tbif_stop_threads();
  tbif_sysfs_delete();
  tbif_procsys_exit();
  cleanup_coalesce_buffers();

  // Passing a zeroed table through the exchange clears the DMA half's pointers into this side.
  memset(&tbif_rx_handler, 0, sizeof tbif_rx_handler);
  tbif_tbpkt_rxfn_init(&tbif_rx_handler);
  memset(&tbif_tx_handler, 0, sizeof tbif_tx_handler);
  tbif_tbpkt_txfn_init(&tbif_tx_handler);

  tbif_dravi_register(false);
  // Emptied after dravi's slots are withdrawn; a particle freed later finds no freebuf here and
  // makes no call into dravi.
  memset(&dravi_tx_buffer_ft, 0, sizeof dravi_tx_buffer_ft);
  memset(&dravi_rx_buffer_ft, 0, sizeof dravi_rx_buffer_ft);
  tbif_nm_release();
}
