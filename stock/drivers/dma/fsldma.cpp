// The SoC's DMA controller driver: each "fsl,eloplus-dma-channel" node of the
// device tree becomes a memory-copy channel of the DMA-engine core. A copy is
// one 32-byte link descriptor; submitted descriptors wait on the channel's
// pending list until issue_pending hands them to the engine as one chain (or,
// while the engine runs a chain, until that chain ends). The end-of-links
// interrupt schedules the channel's tasklet, which completes the chain's
// descriptors in order, runs their callbacks and starts the next chain.
#include "asm/io.h"
#include "asm/irq.h"
#include "linux/dma-mapping.h"
#include "linux/dmaengine.h"
#include "linux/export.h"
#include "linux/init.h"
#include "linux/interrupt.h"
#include "linux/io.h"
#include "linux/irq.h"
#include "linux/kernel.h"
#include "linux/of.h"
#include "linux/platform_device.h"
#include "linux/slab.h"
#include "linux/spinlock.h"
#include "linux/string.h"
#include "sim/sim.h"

#define FSL_DMA_MR 0x00
#define FSL_DMA_SR 0x04
#define FSL_DMA_CLNDAR 0x0c
#define FSL_DMA_MR_CS 0x00000001
#define FSL_DMA_MR_EIE 0x00000040
#define FSL_DMA_MR_EOLNIE 0x00000100
#define FSL_DMA_SR_EOLNI 0x00000001
#define FSL_DMA_SR_EOSI 0x00000002
#define FSL_DMA_SR_CB 0x00000004
#define FSL_DMA_SR_PE 0x00000010
#define FSL_DMA_SR_TE 0x00000080
#define FSL_DMA_EOL 0x1
#define FSL_DMA_NDEOSIE 0x8
#define FSL_DMA_SATR_SNOOP 0x00050000  // read with snooping
#define FSL_DMA_DATR_SNOOP 0x00050000  // write with snooping
#define FSL_DMA_BCR_MAX (1u << 26)
#define FSL_DMA_MAX_CHANS 4
#define FSL_DMA_ERR_RANGES 8

namespace {

struct fsl_dma_ld_hw {
  __be32 src_attr;
  __be32 src_addr;
  __be32 dst_attr;
  __be32 dst_addr;
  __be32 next_ext;
  __be32 next;
  __be32 count;
  __be32 reserve;
};
static_assert(sizeof(struct fsl_dma_ld_hw) == 32, "the engine's link descriptor");

struct fsl_desc_sw {
  struct fsl_dma_ld_hw hw;  // first: the object's alignment is the link's
  struct dma_async_tx_descriptor async_tx;
  struct list_head node;
  dma_addr_t phys;
};

struct fsl_dma_chan {
  struct dma_chan common;
  void __iomem *regs;
  unsigned int irq;
  int id;
  struct device *dev;
  spinlock_t desc_lock;
  struct list_head ld_pending;  // submitted, not yet given to the engine
  struct list_head ld_running;  // the engine's current chain
  dma_cookie_t completed_cookie;
  // The last chains that stopped on an error: their cookies from the failed
  // link on report DMA_ERROR. Several are kept, so that a client checking its
  // copies after a later chain has failed too still sees its own error.
  struct {
    dma_cookie_t first, last;
  } err[FSL_DMA_ERR_RANGES];
  unsigned err_next;
  unsigned err_count;  // ranges recorded, up to FSL_DMA_ERR_RANGES
  bool chain_error;
  struct tasklet_struct tasklet;
};

struct fsl_dma_device {
  struct dma_device common;
  struct platform_device *pdev;
  struct kmem_cache *desc_pool;
  struct fsl_dma_chan chan[FSL_DMA_MAX_CHANS];
};

struct fsl_dma_device *fsl_dma;

inline struct fsl_dma_chan *to_fsl_chan(struct dma_chan *c) { return container_of(c, struct fsl_dma_chan, common); }
inline struct fsl_desc_sw *tx_to_fsl_desc(struct dma_async_tx_descriptor *tx) {
  return container_of(tx, struct fsl_desc_sw, async_tx);
}

u32 chan_read(struct fsl_dma_chan *c, u32 off) { return in_be32((u32 __iomem *)((char __iomem *)c->regs + off)); }
void chan_write(struct fsl_dma_chan *c, u32 off, u32 v) { out_be32((u32 __iomem *)((char __iomem *)c->regs + off), v); }

void fsl_dma_free_desc(struct fsl_desc_sw *d) {
  dma_unmap_single(NULL, d->phys, sizeof d->hw, DMA_TO_DEVICE);
  kmem_cache_free(fsl_dma->desc_pool, d);
}

// With desc_lock held: when the engine is idle, the pending descriptors become
// its next chain.
void fsl_chan_start_locked(struct fsl_dma_chan *c) {
  if (!list_empty(&c->ld_running) || list_empty(&c->ld_pending)) return;
  list_splice_init(&c->ld_pending, &c->ld_running);
  struct fsl_desc_sw *d;
  list_for_each_entry(d, &c->ld_running, node) {
    u32 next = list_is_last(&d->node, &c->ld_running)
                   ? FSL_DMA_EOL
                   : list_entry(d->node.next, struct fsl_desc_sw, node)->phys;
    if (d->async_tx.flags & DMA_PREP_INTERRUPT) next |= FSL_DMA_NDEOSIE;
    d->hw.next = cpu_to_be32(next);
  }
  c->chain_error = false;
  struct fsl_desc_sw *first = list_first_entry(&c->ld_running, struct fsl_desc_sw, node);
  chan_write(c, FSL_DMA_CLNDAR, first->phys);
  chan_write(c, FSL_DMA_MR, FSL_DMA_MR_EIE | FSL_DMA_MR_EOLNIE | FSL_DMA_MR_CS);
}

dma_cookie_t fsl_dma_tx_submit(struct dma_async_tx_descriptor *tx) {
  struct fsl_dma_chan *c = to_fsl_chan(tx->chan);
  struct fsl_desc_sw *d = tx_to_fsl_desc(tx);
  if (sim_fault_should_fail(SIM_FAULT_DMA)) {
    fsl_dma_free_desc(d);
    return -ENOMEM;
  }
  unsigned long flags;
  spin_lock_irqsave(&c->desc_lock, flags);
  dma_cookie_t cookie = c->common.cookie + 1;
  if (cookie < DMA_MIN_COOKIE) cookie = DMA_MIN_COOKIE;
  // Clients read the channel's newest cookie without the lock.
  ACCESS_ONCE(c->common.cookie) = cookie;
  tx->cookie = cookie;
  list_add_tail(&d->node, &c->ld_pending);
  spin_unlock_irqrestore(&c->desc_lock, flags);
  return cookie;
}

struct fsl_desc_sw *fsl_dma_alloc_descriptor(struct fsl_dma_chan *c, u32 dst, u32 src, u32 len,
                                             unsigned long flags) {
  if (sim_fault_should_fail(SIM_FAULT_DMA)) return NULL;
  struct fsl_desc_sw *d = (struct fsl_desc_sw *)kmem_cache_zalloc(fsl_dma->desc_pool, GFP_ATOMIC);
  if (!d) return NULL;
  d->phys = dma_map_single(NULL, &d->hw, sizeof d->hw, DMA_TO_DEVICE);
  d->hw.src_attr = cpu_to_be32(FSL_DMA_SATR_SNOOP);
  d->hw.src_addr = cpu_to_be32(src);
  d->hw.dst_attr = cpu_to_be32(FSL_DMA_DATR_SNOOP);
  d->hw.dst_addr = cpu_to_be32(dst);
  d->hw.count = cpu_to_be32(len);
  dma_async_tx_descriptor_init(&d->async_tx, &c->common);
  d->async_tx.tx_submit = fsl_dma_tx_submit;
  d->async_tx.flags = (enum dma_ctrl_flags)flags;
  d->async_tx.cookie = -EBUSY;
  INIT_LIST_HEAD(&d->node);
  return d;
}

struct dma_async_tx_descriptor *fsl_dma_prep_memcpy(struct dma_chan *chan, dma_addr_t dst, dma_addr_t src,
                                                    size_t len, unsigned long flags) {
  if (!chan || !len || len > FSL_DMA_BCR_MAX) return NULL;
  struct fsl_desc_sw *d = fsl_dma_alloc_descriptor(to_fsl_chan(chan), dst, src, (u32)len, flags);
  return d ? &d->async_tx : NULL;
}

// A link that moves nothing: its completion only signals that what was
// submitted before it is done.
struct dma_async_tx_descriptor *fsl_dma_prep_interrupt(struct dma_chan *chan, unsigned long flags) {
  if (!chan) return NULL;
  struct fsl_desc_sw *d = fsl_dma_alloc_descriptor(to_fsl_chan(chan), 0, 0, 0, flags);
  if (!d) return NULL;
  d->hw.src_addr = d->hw.dst_addr = cpu_to_be32(d->phys);
  return &d->async_tx;
}

void fsl_dma_memcpy_issue_pending(struct dma_chan *chan) {
  struct fsl_dma_chan *c = to_fsl_chan(chan);
  unsigned long flags;
  spin_lock_irqsave(&c->desc_lock, flags);
  fsl_chan_start_locked(c);
  spin_unlock_irqrestore(&c->desc_lock, flags);
}

dma_cookie_t last_cookie_of(struct list_head *list) {
  return list_entry(list->prev, struct fsl_desc_sw, node)->async_tx.cookie;
}

// What the engine has done counts as complete even before the tasklet has run
// the callbacks: a chain the engine left is finished.
enum dma_status fsl_dma_is_complete(struct dma_chan *chan, dma_cookie_t cookie, dma_cookie_t *done,
                                    dma_cookie_t *used) {
  struct fsl_dma_chan *c = to_fsl_chan(chan);
  unsigned long flags;
  spin_lock_irqsave(&c->desc_lock, flags);
  dma_cookie_t last_used = c->common.cookie, last_complete = c->completed_cookie;
  if (!list_empty(&c->ld_running) && !(chan_read(c, FSL_DMA_SR) & FSL_DMA_SR_CB))
    last_complete = last_cookie_of(&c->ld_running);
  enum dma_status st = dma_async_is_complete(cookie, last_complete, last_used);
  for (unsigned i = 0; st == DMA_SUCCESS && i < c->err_count; i++) {
    dma_cookie_t first = c->err[i].first, last = c->err[i].last;
    if (first && (u32)(cookie - first) <= (u32)(last - first)) st = DMA_ERROR;
  }
  spin_unlock_irqrestore(&c->desc_lock, flags);
  if (done) *done = last_complete;
  if (used) *used = last_used;
  return st;
}

// Completes the finished chain in order: callbacks run here, in the bottom half.
void fsl_dma_do_tasklet(unsigned long data) {
  struct fsl_dma_chan *c = (struct fsl_dma_chan *)data;
  LIST_HEAD(done);
  unsigned long flags;
  spin_lock_irqsave(&c->desc_lock, flags);
  if (!list_empty(&c->ld_running) && !(chan_read(c, FSL_DMA_SR) & FSL_DMA_SR_CB)) {
    c->completed_cookie = last_cookie_of(&c->ld_running);
    list_splice_init(&c->ld_running, &done);
    fsl_chan_start_locked(c);
  }
  spin_unlock_irqrestore(&c->desc_lock, flags);
  struct fsl_desc_sw *d, *tmp;
  list_for_each_entry_safe(d, tmp, &done, node) {
    list_del(&d->node);
    if (d->async_tx.callback) d->async_tx.callback(d->async_tx.callback_param);
    fsl_dma_free_desc(d);
  }
}

irqreturn_t fsl_dma_chan_do_interrupt(int irq, void *data) {
  struct fsl_dma_chan *c = (struct fsl_dma_chan *)data;
  u32 stat = chan_read(c, FSL_DMA_SR);
  u32 events = stat & (FSL_DMA_SR_EOLNI | FSL_DMA_SR_EOSI | FSL_DMA_SR_TE | FSL_DMA_SR_PE);
  if (!events) return IRQ_NONE;
  chan_write(c, FSL_DMA_SR, events);
  if (stat & (FSL_DMA_SR_TE | FSL_DMA_SR_PE)) {
    dev_printk(KERN_ERR, c->dev, "channel %d: transfer error, status 0x%08x, link 0x%08x\n", c->id, stat,
               chan_read(c, FSL_DMA_CLNDAR));
    spin_lock(&c->desc_lock);
    // The links from the failed one on were not copied.
    if (!list_empty(&c->ld_running)) {
      u32 at = chan_read(c, FSL_DMA_CLNDAR);
      struct fsl_desc_sw *d;
      dma_cookie_t first = 0;
      list_for_each_entry(d, &c->ld_running, node) if (d->phys == at) first = d->async_tx.cookie;
      if (!first) first = list_first_entry(&c->ld_running, struct fsl_desc_sw, node)->async_tx.cookie;
      c->err[c->err_next].first = first;
      c->err[c->err_next].last = last_cookie_of(&c->ld_running);
      c->err_next = (c->err_next + 1) % FSL_DMA_ERR_RANGES;
      if (c->err_count < FSL_DMA_ERR_RANGES) c->err_count++;
    }
    spin_unlock(&c->desc_lock);
  }
  tasklet_schedule(&c->tasklet);
  return IRQ_HANDLED;
}

int fsl_dma_alloc_chan_resources(struct dma_chan *chan) {
  struct fsl_dma_chan *c = to_fsl_chan(chan);
  unsigned long flags;
  spin_lock_irqsave(&c->desc_lock, flags);
  c->common.cookie = c->completed_cookie = DMA_MIN_COOKIE;
  memset(c->err, 0, sizeof c->err);
  c->err_next = 0;
  c->err_count = 0;
  spin_unlock_irqrestore(&c->desc_lock, flags);
  return 1;
}

// The client is gone: descriptors it submitted but never started are dropped;
// a running chain is finished first.
void fsl_dma_free_chan_resources(struct dma_chan *chan) {
  struct fsl_dma_chan *c = to_fsl_chan(chan);
  tasklet_kill(&c->tasklet);
  fsl_dma_do_tasklet((unsigned long)c);
  unsigned long flags;
  LIST_HEAD(drop);
  spin_lock_irqsave(&c->desc_lock, flags);
  list_splice_init(&c->ld_pending, &drop);
  spin_unlock_irqrestore(&c->desc_lock, flags);
  struct fsl_desc_sw *d, *tmp;
  list_for_each_entry_safe(d, tmp, &drop, node) {
    list_del(&d->node);
    fsl_dma_free_desc(d);
  }
}

int fsl_dma_chan_probe(struct fsl_dma_device *fdev, struct device_node *np, int id) {
  int len;
  const __be32 *reg = (const __be32 *)of_get_property(np, "reg", &len);
  const __be32 *intr = (const __be32 *)of_get_property(np, "interrupts", NULL);
  if (!reg || len < 8 || !intr || id >= FSL_DMA_MAX_CHANS) return -EINVAL;
  struct fsl_dma_chan *c = &fdev->chan[id];
  c->id = id;
  c->dev = &fdev->pdev->dev;
  c->regs = ioremap((phys_addr_t)of_translate_address(np, reg), be32_to_cpu(reg[1]));
  if (!c->regs) return -ENOMEM;
  spin_lock_init(&c->desc_lock);
  INIT_LIST_HEAD(&c->ld_pending);
  INIT_LIST_HEAD(&c->ld_running);
  tasklet_init(&c->tasklet, fsl_dma_do_tasklet, (unsigned long)c);
  chan_write(c, FSL_DMA_MR, 0);
  c->irq = irq_create_mapping(NULL, be32_to_cpu(intr[0]));
  if (c->irq == NO_IRQ) goto err_map;
  set_irq_type(c->irq, IRQ_TYPE_LEVEL_HIGH);
  if (request_irq(c->irq, fsl_dma_chan_do_interrupt, IRQF_SHARED, "fsldma-channel", c)) goto err_map;
  c->common.device = &fdev->common;
  list_add_tail(&c->common.device_node, &fdev->common.channels);
  return 0;

err_map:
  iounmap(c->regs);
  c->regs = NULL;
  return -EINVAL;
}

int fsl_dma_init(void) {
  struct fsl_dma_device *fdev = (struct fsl_dma_device *)kzalloc(sizeof *fdev, GFP_KERNEL);
  if (!fdev) return -ENOMEM;
  fdev->desc_pool = kmem_cache_create("fsl_dma_engine_desc_pool", sizeof(struct fsl_desc_sw), 32, 0, NULL);
  fdev->pdev = platform_device_register_simple("fsl-elo-dma", 0, NULL, 0);
  if (!fdev->desc_pool || IS_ERR_OR_NULL(fdev->pdev)) goto err;
  fsl_dma = fdev;
  INIT_LIST_HEAD(&fdev->common.channels);
  {
    struct device_node *np;
    int n = 0;
    for_each_compatible_node(np, NULL, "fsl,eloplus-dma-channel") {
      if (fsl_dma_chan_probe(fdev, np, n) == 0) n++;
    }
    if (!n) goto err;
  }
  dma_cap_set(DMA_MEMCPY, fdev->common.cap_mask);
  dma_cap_set(DMA_INTERRUPT, fdev->common.cap_mask);
  fdev->common.dev = &fdev->pdev->dev;
  fdev->common.device_alloc_chan_resources = fsl_dma_alloc_chan_resources;
  fdev->common.device_free_chan_resources = fsl_dma_free_chan_resources;
  fdev->common.device_prep_dma_memcpy = fsl_dma_prep_memcpy;
  fdev->common.device_prep_dma_interrupt = fsl_dma_prep_interrupt;
  fdev->common.device_is_tx_complete = fsl_dma_is_complete;
  fdev->common.device_issue_pending = fsl_dma_memcpy_issue_pending;
  if (dma_async_device_register(&fdev->common)) goto err;
  printk(KERN_INFO "Freescale Elo DMA driver: %u channels\n", fdev->common.chancnt);
  return 0;

err:
  printk(KERN_ERR "fsldma: no DMA channels\n");
  fsl_dma = NULL;
  return -ENODEV;
}
device_initcall(fsl_dma_init);

}  // namespace
