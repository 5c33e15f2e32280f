// The DMA-engine core: the registry of DMA controller drivers and their
// channels, channel requests by capability, and the synchronous wait on a
// cookie. A channel is held by one client at a time (a private channel);
// dmaengine_get/put only count the clients that may ask for channels.
#include "linux/delay.h"
#include "linux/dmaengine.h"
#include "linux/export.h"
#include "linux/jiffies.h"
#include "linux/kernel.h"
#include "linux/mutex.h"

namespace {

DEFINE_MUTEX(dma_list_mutex);
LIST_HEAD(dma_device_list);
int dmaengine_ref_count;
int dma_dev_ids;

// Every capability the client asks for is offered by the device.
bool dma_device_satisfies_mask(const struct dma_device *device, const dma_cap_mask_t *want) {
  return (device->cap_mask.bits[0] & want->bits[0]) == want->bits[0];
}

}  // namespace

extern "C" {

EXPORT_SYMBOL(dmaengine_get);
void dmaengine_get(void) {
  mutex_lock(&dma_list_mutex);
  dmaengine_ref_count++;
  mutex_unlock(&dma_list_mutex);
}

EXPORT_SYMBOL(dmaengine_put);
void dmaengine_put(void) {
  mutex_lock(&dma_list_mutex);
  if (dmaengine_ref_count > 0)
    dmaengine_ref_count--;
  else
    printk(KERN_WARNING "dmaengine: put without get\n");
  mutex_unlock(&dma_list_mutex);
}

// The first free channel, in registration order, of a device that offers
// every capability of the mask and that the filter (if any) accepts.
EXPORT_SYMBOL_GPL(__dma_request_channel);
struct dma_chan *__dma_request_channel(dma_cap_mask_t *mask, dma_filter_fn fn, void *fn_param) {
  struct dma_device *device;
  struct dma_chan *found = NULL;
  mutex_lock(&dma_list_mutex);
  list_for_each_entry(device, &dma_device_list, global_node) {
    if (!dma_device_satisfies_mask(device, mask)) continue;
    struct dma_chan *chan;
    list_for_each_entry(chan, &device->channels, device_node) {
      if (chan->client_count) continue;
      if (fn && !fn(chan, fn_param)) continue;
      if (device->device_alloc_chan_resources(chan) < 0) {
        printk(KERN_DEBUG "dmaengine: failed to get dma%dchan%d\n", device->dev_id, chan->chan_id);
        continue;
      }
      chan->client_count = 1;
      device->privatecnt++;
      dma_cap_set(DMA_PRIVATE, device->cap_mask);
      found = chan;
      break;
    }
    if (found) break;
  }
  mutex_unlock(&dma_list_mutex);
  printk(KERN_DEBUG "%s: %s (%s)\n", __func__, found ? "success" : "fail",
         found ? dev_name(found->device->dev) : "none");
  return found;
}

EXPORT_SYMBOL_GPL(dma_release_channel);
void dma_release_channel(struct dma_chan *chan) {
  if (!chan) return;
  mutex_lock(&dma_list_mutex);
  WARN(chan->client_count != 1, "chan reference count %d != 1\n", chan->client_count);
  chan->client_count = 0;
  chan->device->device_free_chan_resources(chan);
  if (chan->device->privatecnt && --chan->device->privatecnt == 0)
    dma_cap_clear(DMA_PRIVATE, chan->device->cap_mask);
  mutex_unlock(&dma_list_mutex);
}

// Starts the channel and polls until the copy of `cookie` is done. The poll
// is a CPU busy-wait: it lets virtual time pass, so a copy that never ends
// runs into the five-second limit.
EXPORT_SYMBOL(dma_sync_wait);
enum dma_status dma_sync_wait(struct dma_chan *chan, dma_cookie_t cookie) {
  unsigned long dma_sync_wait_timeout = jiffies + msecs_to_jiffies(5000);
  enum dma_status status;
  dma_async_issue_pending(chan);
  for (;;) {
    status = dma_async_is_tx_complete(chan, cookie, NULL, NULL);
    if (status != DMA_IN_PROGRESS) break;
    if (time_after_eq(jiffies, dma_sync_wait_timeout)) {
      printk(KERN_ERR "dma_sync_wait_timeout!\n");
      return DMA_ERROR;
    }
    udelay(100);
  }
  return status;
}

EXPORT_SYMBOL(dma_async_tx_descriptor_init);
void dma_async_tx_descriptor_init(struct dma_async_tx_descriptor *tx, struct dma_chan *chan) { tx->chan = chan; }

// A driver offers its channels: capabilities and operations must agree.
EXPORT_SYMBOL(dma_async_device_register);
int dma_async_device_register(struct dma_device *device) {
  if (!device || !device->dev) return -ENODEV;
  if ((dma_has_cap(DMA_MEMCPY, device->cap_mask) && !device->device_prep_dma_memcpy) ||
      (dma_has_cap(DMA_INTERRUPT, device->cap_mask) && !device->device_prep_dma_interrupt) ||
      !device->device_alloc_chan_resources || !device->device_free_chan_resources ||
      !device->device_is_tx_complete || !device->device_issue_pending)
    return -EINVAL;
  mutex_lock(&dma_list_mutex);
  device->dev_id = dma_dev_ids++;
  device->chancnt = 0;
  struct dma_chan *chan;
  list_for_each_entry(chan, &device->channels, device_node) {
    chan->device = device;
    chan->chan_id = (int)device->chancnt++;
    chan->client_count = 0;
  }
  list_add_tail(&device->global_node, &dma_device_list);
  mutex_unlock(&dma_list_mutex);
  return 0;
}

EXPORT_SYMBOL(dma_async_device_unregister);
void dma_async_device_unregister(struct dma_device *device) {
  mutex_lock(&dma_list_mutex);
  list_del(&device->global_node);
  struct dma_chan *chan;
  list_for_each_entry(chan, &device->channels, device_node)
      WARN(chan->client_count, "%s called while %d clients hold a reference\n", __func__,
                chan->client_count);
  mutex_unlock(&dma_list_mutex);
}

}  // extern "C"
