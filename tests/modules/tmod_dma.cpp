// A test module that plays a DMA-engine client: it takes memory-copy channels
// and copies kernel buffers on them. Writing to /proc/tmod_dma:
//   "get"              take one more channel (DMA_MEMCPY and DMA_INTERRUPT)
//   "put"              release every channel taken
//   "copy <n> <len>"   n copies of len bytes on the first channel, each with a
//                      callback, then issue_pending
//   "wait"             dma_sync_wait on the last copy's cookie
// Reading gives: held=<channels> submitted=<copies> refused=<copies not
// prepared or not submitted> done=<callbacks run> inorder=<0/1>
// softirq=<callbacks run in a bottom half> same=<copies whose destination
// matches the source> status=<dma_async_is_tx_complete of the last cookie>
#include "asm/uaccess.h"
#include "linux/dma-mapping.h"
#include "linux/dmaengine.h"
#include "linux/interrupt.h"
#include "linux/kernel.h"
#include "linux/module.h"
#include "linux/proc_fs.h"
#include "linux/seq_file.h"
#include "linux/slab.h"
#include "linux/spinlock.h"
#include "linux/string.h"

#define TMOD_DMA_CHANS 8
#define TMOD_DMA_COPIES 64

// One copy's buffers and result. The buffers outlive the transfer so that tmod_dma_show can
// compare them; the next "copy" or module exit frees them. A negative cookie marks a refused copy.
struct tmod_copy {
  u8 *src, *dst;
  u32 len;
  dma_cookie_t cookie;
};

// Used as a stack: `held` is both the number of channels taken and the next free index. Copies run
// on chans[0], the first one taken.
static struct dma_chan *chans[TMOD_DMA_CHANS];
static int held;
static struct tmod_copy copies[TMOD_DMA_COPIES];
static int submitted, refused;
static DEFINE_SPINLOCK(done_lock);
static int done, in_order = 1, in_softirq_cnt;
// 0 means there is no copy to ask about; "wait" and the status field both test for it.
static dma_cookie_t last_cookie;

static void tmod_dma_callback(void *arg) {
  int idx = (int)(long)arg;
  unsigned long flags;
  spin_lock_irqsave(&done_lock, flags);
  // idx is the copy's place among the accepted ones, so it must equal the number of callbacks
  // already run. If callback 2 came right after callback 0, done would be 1 and in_order would
  // drop to 0, where it stays until the next "copy".
  if (idx != done) in_order = 0;
  done++;
  if (in_softirq()) in_softirq_cnt++;
  spin_unlock_irqrestore(&done_lock, flags);
}

static void tmod_dma_free_copies(void) {
  for (int i = 0; i < TMOD_DMA_COPIES; i++) {
    // Slots never filled hold NULL, which kfree ignores. Clearing each slot afterwards keeps a
    // later call from freeing the same buffers twice.
    kfree(copies[i].src);
    kfree(copies[i].dst);
    copies[i] = (struct tmod_copy){};
  }
  submitted = refused = 0;
}

static int tmod_dma_copy(int n, u32 len) {
  if (!held || n <= 0 || n > TMOD_DMA_COPIES || !len) return -EINVAL;
  struct dma_chan *chan = chans[0];
  struct dma_device *dev = chan->device;
  // The previous batch's buffers are released here, so its copies should have finished, for
  // instance through "wait", before a new "copy" is written.
  tmod_dma_free_copies();
  done = in_softirq_cnt = 0;
  in_order = 1;
  for (int i = 0; i < n; i++) {
    struct tmod_copy *c = &copies[i];
    c->src = (u8 *)kmalloc(len, GFP_KERNEL);
    c->dst = (u8 *)kzalloc(len, GFP_KERNEL);
    c->len = len;
    if (!c->src || !c->dst) return -ENOMEM;
    // The pattern depends on the copy's number: copy 2 starts 14, 15, 16. Data that landed in a
    // neighbouring copy's destination therefore does not match.
    for (u32 b = 0; b < len; b++) c->src[b] = (u8)(i * 7 + b);
    dma_addr_t s = dma_map_single(dev->dev, c->src, len, DMA_TO_DEVICE);
    dma_addr_t d = dma_map_single(dev->dev, c->dst, len, DMA_FROM_DEVICE);
    struct dma_async_tx_descriptor *tx =
        dev->device_prep_dma_memcpy(chan, d, s, len, DMA_CTRL_ACK | DMA_PREP_INTERRUPT);
    // Preset to a refusal, so that a failed prepare and a failed submit both end in the test
    // below.
    c->cookie = -1;
    if (tx) {
      tx->callback = tmod_dma_callback;
      // Refused copies get no callback and must not leave a gap in the numbering. If copy 1 is
      // refused, copy 2 is given 1, the value `done` has after copy 0's callback.
      tx->callback_param = (void *)(long)(i - refused);
      c->cookie = tx->tx_submit(tx);
    }
    if (c->cookie < 0) {
      refused++;
      continue;
    }
    last_cookie = c->cookie;
    submitted++;
  }
  // Submitting only queues the descriptors; this one call tells the channel to start on the whole
  // batch.
  dma_async_issue_pending(chan);
  return 0;
}

static int tmod_dma_show(struct seq_file *m, void *v) {
  int same = 0;
  // Accepted and refused copies together fill the first slots. Refused ones keep their negative
  // cookie and are not compared.
  for (int i = 0; i < submitted + refused; i++)
    if (copies[i].cookie >= 0 && !memcmp(copies[i].src, copies[i].dst, copies[i].len)) same++;
  // Reads -1 when no channel is held or nothing has been submitted since the last "put".
  int status = held && last_cookie ? (int)dma_async_is_tx_complete(chans[0], last_cookie, NULL, NULL) : -1;
  seq_printf(m, "held=%d submitted=%d refused=%d done=%d inorder=%d softirq=%d same=%d status=%d\n", held,
             submitted, refused, done, in_order, in_softirq_cnt, same, status);
  return 0;
}

static int tmod_dma_open(struct inode *inode, struct file *file) { return single_open(file, tmod_dma_show, NULL); }

static ssize_t tmod_dma_write(struct file *file, const char __user *ubuf, size_t count, loff_t *ppos) {
  char cmd[64];
  // Leaves room for the terminator written below. The commands are matched by prefix, so a
  // trailing newline does no harm.
  if (count >= sizeof cmd) return -EINVAL;
  if (copy_from_user(cmd, ubuf, count)) return -EFAULT;
  cmd[count] = '\0';
  int n;
  unsigned int len;
  if (!strncmp(cmd, "get", 3)) {
    if (held == TMOD_DMA_CHANS) return -ENOSPC;
    dma_cap_mask_t mask;
    dma_cap_zero(mask);
    dma_cap_set(DMA_MEMCPY, mask);
    dma_cap_set(DMA_INTERRUPT, mask);
    struct dma_chan *c = dma_request_channel(mask, NULL, NULL);
    if (!c) return -ENODEV;
    chans[held++] = c;
  } else if (!strncmp(cmd, "put", 3)) {
    while (held) dma_release_channel(chans[--held]);
    // The cookie belonged to a channel just released and means nothing on the next one taken.
    // "wait" gives -EINVAL until another copy is submitted.
    last_cookie = 0;
  } else if (sscanf(cmd, "copy %d %u", &n, &len) == 2) {
    int err = tmod_dma_copy(n, len);
    if (err) return err;
  } else if (!strncmp(cmd, "wait", 4)) {
    if (!held || !last_cookie) return -EINVAL;
    // Polls until the copy completes, fails or times out; anything but success is reported as
    // -EIO.
    if (dma_sync_wait(chans[0], last_cookie) != DMA_SUCCESS) return -EIO;
  } else {
    return -EINVAL;
  }
  return (ssize_t)count;
}

static const struct file_operations tmod_dma_fops = {
    .owner = THIS_MODULE,
    .llseek = seq_lseek,
    .read = seq_read,
    .write = tmod_dma_write,
    .open = tmod_dma_open,
    .release = single_release,
};

static int __init tmod_dma_init(void) { return proc_create("tmod_dma", 0644, NULL, &tmod_dma_fops) ? 0 : -ENOMEM; }
static void __exit tmod_dma_exit(void) {
  // The proc entry goes first, so that no new command can take a channel or start a copy while the
  // rest is torn down.
  remove_proc_entry("tmod_dma", NULL);
  while (held) dma_release_channel(chans[--held]);
  tmod_dma_free_copies();
}
module_init(tmod_dma_init);
module_exit(tmod_dma_exit);
MODULE_LICENSE("GPL");
