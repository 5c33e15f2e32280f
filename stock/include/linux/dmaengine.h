#pragma once
// The DMA-engine client interface: channels offered by DMA controller drivers,
// found by capability, and asynchronous memory copies on them. A copy is
// prepared as a descriptor, submitted (which gives it a cookie, in submission
// order), and started with issue_pending; a channel completes its copies in
// order and runs each descriptor's callback from a bottom half.
#include "linux/device.h"
#include "linux/list.h"
#include "linux/types.h"

typedef s32 dma_cookie_t;
#define DMA_MIN_COOKIE 1
#define dma_submit_error(cookie) ((cookie) < 0 ? 1 : 0)

enum dma_status {
  DMA_SUCCESS,
  DMA_IN_PROGRESS,
  DMA_PAUSED,
  DMA_ERROR,
};

enum dma_transaction_type {
  DMA_MEMCPY,
  DMA_XOR,
  DMA_PQ,
  DMA_XOR_VAL,
  DMA_PQ_VAL,
  DMA_MEMSET,
  DMA_INTERRUPT,
  DMA_PRIVATE,
  DMA_ASYNC_TX,
  DMA_SLAVE,
};
#define DMA_TX_TYPE_END (DMA_SLAVE + 1)

enum dma_ctrl_flags {
  DMA_PREP_INTERRUPT = (1 << 0),  // raise the completion interrupt after this descriptor
  DMA_CTRL_ACK = (1 << 1),        // the client will not chain further operations to it
  DMA_COMPL_SKIP_SRC_UNMAP = (1 << 2),
  DMA_COMPL_SKIP_DEST_UNMAP = (1 << 3),
};

typedef struct {
  unsigned long bits[1];
} dma_cap_mask_t;
static_assert(DMA_TX_TYPE_END <= 8 * sizeof(unsigned long), "one word holds every capability");

static inline void __dma_cap_set(enum dma_transaction_type tx, dma_cap_mask_t *m) { m->bits[0] |= 1UL << tx; }
static inline void __dma_cap_clear(enum dma_transaction_type tx, dma_cap_mask_t *m) { m->bits[0] &= ~(1UL << tx); }
static inline void __dma_cap_zero(dma_cap_mask_t *m) { m->bits[0] = 0; }
static inline int __dma_has_cap(enum dma_transaction_type tx, const dma_cap_mask_t *m) {
  return (m->bits[0] >> tx) & 1;
}
#define dma_cap_set(tx, mask) __dma_cap_set((tx), &(mask))
#define dma_cap_clear(tx, mask) __dma_cap_clear((tx), &(mask))
#define dma_cap_zero(mask) __dma_cap_zero(&(mask))
#define dma_has_cap(tx, mask) __dma_has_cap((tx), &(mask))

struct dma_device;

struct dma_chan {
  struct dma_device *device;
  dma_cookie_t cookie;  // last cookie handed out
  int chan_id;
  struct list_head device_node;
  int client_count;  // holders: dmaengine_get users of a public channel, or the one private owner
  int table_count;
  void *private_data;
};

typedef void (*dma_async_tx_callback)(void *dma_async_param);

struct dma_async_tx_descriptor {
  dma_cookie_t cookie;
  enum dma_ctrl_flags flags;
  dma_addr_t phys;
  struct dma_chan *chan;
  dma_cookie_t (*tx_submit)(struct dma_async_tx_descriptor *tx);
  dma_async_tx_callback callback;
  void *callback_param;
};

struct dma_device {
  unsigned int chancnt;
  unsigned int privatecnt;
  struct list_head channels;
  struct list_head global_node;
  dma_cap_mask_t cap_mask;
  int dev_id;
  struct device *dev;

  int (*device_alloc_chan_resources)(struct dma_chan *chan);
  void (*device_free_chan_resources)(struct dma_chan *chan);
  struct dma_async_tx_descriptor *(*device_prep_dma_memcpy)(struct dma_chan *chan, dma_addr_t dest, dma_addr_t src,
                                                            size_t len, unsigned long flags);
  struct dma_async_tx_descriptor *(*device_prep_dma_interrupt)(struct dma_chan *chan, unsigned long flags);
  enum dma_status (*device_is_tx_complete)(struct dma_chan *chan, dma_cookie_t cookie, dma_cookie_t *last,
                                           dma_cookie_t *used);
  void (*device_issue_pending)(struct dma_chan *chan);
};

typedef bool (*dma_filter_fn)(struct dma_chan *chan, void *filter_param);

static inline void dma_async_issue_pending(struct dma_chan *chan) { chan->device->device_issue_pending(chan); }
#define dma_async_memcpy_issue_pending(chan) dma_async_issue_pending(chan)

static inline enum dma_status dma_async_is_tx_complete(struct dma_chan *chan, dma_cookie_t cookie,
                                                       dma_cookie_t *last, dma_cookie_t *used) {
  return chan->device->device_is_tx_complete(chan, cookie, last, used);
}
#define dma_async_memcpy_complete(chan, cookie, last, used) dma_async_is_tx_complete(chan, cookie, last, used)

// Whether `cookie` lies at or before the last completed one, allowing for the
// cookies' wrap.
static inline enum dma_status dma_async_is_complete(dma_cookie_t cookie, dma_cookie_t last_complete,
                                                    dma_cookie_t last_used) {
  if (last_complete <= last_used) {
    if (cookie <= last_complete || cookie > last_used) return DMA_SUCCESS;
  } else {
    if (cookie <= last_complete && cookie > last_used) return DMA_SUCCESS;
  }
  return DMA_IN_PROGRESS;
}

#ifdef __cplusplus
extern "C" {
#endif
void dmaengine_get(void);
void dmaengine_put(void);
struct dma_chan *__dma_request_channel(dma_cap_mask_t *mask, dma_filter_fn fn, void *fn_param);
void dma_release_channel(struct dma_chan *chan);
enum dma_status dma_sync_wait(struct dma_chan *chan, dma_cookie_t cookie);
int dma_async_device_register(struct dma_device *device);
void dma_async_device_unregister(struct dma_device *device);
void dma_async_tx_descriptor_init(struct dma_async_tx_descriptor *tx, struct dma_chan *chan);
#ifdef __cplusplus
}
#endif
#define dma_request_channel(mask, x, y) __dma_request_channel(&(mask), x, y)
