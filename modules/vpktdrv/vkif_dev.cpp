// The fix-up devices: /dev/vkif_rx carries punted packets and /dev/vkif_tx
// injected ones to the fix-up manager. A read turns the oldest waiting packet
// into a request record (its headers and a sample of its data; the packet
// stays in place) and parks it until its answer; a write applies the answer to
// the oldest parked packet and dispatches it: to a dravi instance, to an ASIC
// through coalescing, or to nowhere.
//
// A read whose copy to the user faults gets -EFAULT and leaves the packet
// waiting; a write when no packet waits for an answer gets -ENOENT.
//
// Every answer is outside input: it is copied into a bounded buffer and checked
// whole against its own length and against the packet's buffer before the
// packet leaves its ring, so a bad answer gets -EINVAL and the packet keeps
// waiting for a good one.
#include "asm/uaccess.h"
#include "linux/capability.h"
#include "linux/fs.h"
#include "linux/module.h"
#include "linux/mutex.h"
#include "linux/poll.h"
#include "linux/string.h"
#include "linux/wait.h"
#include "vpkt_internal.h"
#include "asm/fcntl.h"

#define TBIF_SEQ_MAX 7000
#define TBIF_TYPE_ASIC 1
#define TBIF_TYPE_QRX 2

struct tbif_cdev {
  struct tbpkt_cdev blk;
  struct tbif_ring *to_mgr;
  struct tbif_ring *from_mgr;
  wait_queue_head_t wq;
  u32 wake;
  atomic_t open_count;
  u8 rx;
  u32 seq;
  spinlock_t seq_lock;
  struct mutex answer_lock;  // one answer at a time is checked and applied
  struct mutex request_lock;  // one request at a time is built and copied out
};

static struct tbif_cdev g_tbif_cdev[2];
static atomic_t tbif_opened;
static u32 g_tbif_dev_majornum[2];
static const char *const tbif_dev_names[2] = {"vkif_rx", "vkif_tx"};

u32 tbif_is_open(u32 index) {
  if (index < 2) return (u32)atomic_read(&g_tbif_cdev[index].open_count);
  if (index == 2) return (u32)atomic_read(&tbif_opened);
  return 0;
}

struct tbif_cdev *tbif_get_cdev(u32 index) { return index < 2 ? &g_tbif_cdev[index] : NULL; }

void wake_up_tebo_mgr(struct tbif_cdev *dev) {
  ACCESS_ONCE(dev->wake) = 1;
  wake_up_interruptible(&dev->wq);
}

// The directory of character devices, where the statistics report lives.
struct kobject *tbif_char_kobj(void) {
  struct device *d = g_tbif_cdev[0].blk.created ? g_tbif_cdev[0].blk.dev : NULL;
  return d ? d->class_->dev_kobj : NULL;
}

// ---- post-fix-up dispatch ----

void post_fixup_callback(struct tbif_particle *p, u32 dest) {
  TBPKT_TRACE(tbpkt_trace, "VPKT: %s[%d] Entering %s\n", __FILE__, __LINE__, __func__);
  if (!p) return;
  switch (dest) {
    case VKIF_SRC_GARND:
    case VKIF_SRC_PTP:
    case VKIF_SRC_PYREND:
      tbif_dravi_deliver(p, dest);
      return;
    case VKIF_SRC_ASIC:
      if (!coalesce_tbif_particle(p, tbif_post_coalesce_callback)) {
        tbif_count(TBIF_ST_TX_DROPS);
        tbif_tbpkt_freebuf(p);
      }
      return;
    case VKIF_SRC_LINUX:
      printk(KERN_ALERT "post_fixup_callback() - Linux msgsrc\n");
      tbif_count(TBIF_ST_TO_LINUX);
      break;
    default:
      printk(KERN_ALERT "post_fixup_callback() - Invalid msgsrc\n");
      tbif_count(TBIF_ST_RX_DROPS);
      break;
  }
  tbif_tbpkt_freebuf(p);
}

// ---- open and release ----

static int tbif_open(struct inode *inode, struct file *file) {
  // Requests carry traffic samples and answers send packets: network
  // administrators only.
  if (!capable(CAP_NET_ADMIN)) return -EPERM;
  struct tbif_cdev *dev = NULL;
  for (u32 i = 0; i < 2; i++)
    if (g_tbif_cdev[i].blk.created && imajor(inode) == g_tbif_dev_majornum[i]) dev = &g_tbif_cdev[i];
  if (!dev) return -ENODEV;
  atomic_inc(&dev->open_count);
  atomic_inc(&tbif_opened);
  file->private_data = dev;
  return 0;
}

static int tbif_release(struct inode *inode, struct file *file) {
  struct tbif_cdev *dev = (struct tbif_cdev *)file->private_data;
  if (!dev) return 0;
  atomic_dec(&tbif_opened);
  if (atomic_dec_and_test(&dev->open_count)) {
    tbif_ring_purge(dev->to_mgr);
    tbif_ring_purge(dev->from_mgr);
    if (dev->rx) wake_up_congested_thread();
  }
  return 0;
}

// ---- read: a request ----

static u32 tbif_seq_next(struct tbif_cdev *dev) {
  spin_lock(&dev->seq_lock);
  u32 s = dev->seq;
  dev->seq = s >= TBIF_SEQ_MAX ? 0 : s + 1;
  spin_unlock(&dev->seq_lock);
  return s;
}

static void tbif_seq_set(struct tbif_cdev *dev, u32 s) {
  spin_lock(&dev->seq_lock);
  dev->seq = s;
  spin_unlock(&dev->seq_lock);
}

static u32 tbif_chain_len(const struct tbif_particle *p) {
  u32 n = 0;
  for (; p; p = p->next) n += p->len;
  return n;
}

static u32 tbif_seq_peek(struct tbif_cdev *dev) {
  spin_lock(&dev->seq_lock);
  u32 s = dev->seq;
  spin_unlock(&dev->seq_lock);
  return s;
}

// Builds the request for the packet at `e` into `rec`, numbered with the next
// sequence number, without changing the packet: *strip is how much header the
// request reports from the first particle's front. Returns the record's size,
// or 0 when the packet is to be dropped.
static u32 tbif_build_request(struct tbif_cdev *dev, const struct tbif_ring_entry *e, u8 *rec, u32 *strip) {
  struct tbif_particle *p = e->p;
  const u8 *data = p->data;
  u32 len = p->len;
  u32 n = VKIF_HDR_LEN, parts = 0, pkt_len = 0;
  if (e->type == TBIF_TYPE_ASIC) {
    if (len < VKIF_ASIC_HDR_LEN) {
      printk(KERN_ALERT "tbif: Dropping invalid packet ...\n");
      return 0;
    }
    memcpy(rec + n, data, VKIF_ASIC_HDR_LEN);
    n += VKIF_ASIC_HDR_LEN;
    parts |= VKIF_PART_ASIC_HDR;
    pkt_len = tbif_chain_len(p) - VKIF_ASIC_HDR_LEN;
    data += VKIF_ASIC_HDR_LEN;
    len -= VKIF_ASIC_HDR_LEN;
  } else if (e->type == TBIF_TYPE_QRX) {
    u32 packet_len = 0, total_len = 0;
    if (len >= VKIF_QRX_TOTAL_LEN + 2) {
      packet_len = vkif_get16(data + VKIF_QRX_PACKET_LEN);
      total_len = vkif_get16(data + VKIF_QRX_TOTAL_LEN);
    }
    // The header's own lengths must describe bytes the first particle holds.
    if (packet_len >= total_len || total_len - packet_len > len) {
      printk(KERN_ALERT "tbif: Invalid QRX Header info :: total_len (%d) / packet_len (%d)\n", total_len, packet_len);
      return 0;
    }
    u32 L = total_len - packet_len;
    if (n + 4 + L > VKIF_REQ_MAX) {
      printk(KERN_ALERT "tbif: Internal buffer too small\n");
      return 0;
    }
    vkif_put32(rec + n, L);
    memcpy(rec + n + 4, data, L);
    n += 4 + L;
    parts |= VKIF_PART_QRX_HDR;
    pkt_len = total_len;
    data += L;
    len -= L;
  }
  u32 s = len < VKIF_SAMPLE_MAX ? len : VKIF_SAMPLE_MAX;
  if (n + 2 + s > VKIF_REQ_MAX) {
    printk(KERN_ALERT "tbif: Internal buffer too small\n");
    return 0;
  }
  vkif_put16(rec + n, (u16)s);
  memcpy(rec + n + 2, data, s);
  n += 2 + s;
  parts |= VKIF_PART_SAMPLE;

  struct tbif_fixup_request_hdr hdr = {
      .version = VKIF_VERSION,
      .rsvd0 = 0,
      .parts_size = (u16)(n - VKIF_HDR_LEN),
      .word = VKIF_MAKE_WORD(p->queue, 0, e->source),
      .parts = parts,
      .rsvd1 = 0,
      .handle = tbif_particle_index(p),
      .pkt_len = pkt_len,
      .seq = tbif_seq_peek(dev),
      .rsvd2 = 0,
  };
  memcpy(rec, &hdr, sizeof hdr);
  *strip = p->len - len;
  return n;
}

// Takes the packet at the head of the queue to the manager off it.
static void tbif_take_request(struct tbif_cdev *dev, struct tbif_ring_entry *e) {
  tbif_ring_get(e, dev->to_mgr);
  if (dev->rx) wake_up_congested_thread();
}

// The request for the oldest waiting packet, read under request_lock: the
// packet leaves its queue only once the request is in the user's buffer, so a
// copy that faults gets -EFAULT and leaves the packet for the next read.
static ssize_t tbif_read_request(struct tbif_cdev *dev, char __user *ubuf, size_t count) {
  struct tbif_ring_entry e;
  if (!tbif_ring_peek(&e, dev->to_mgr)) return 0;
  TBPKT_TRACE(tbpkt_trace, "VPKT: %s[%d] Entering %s\n", __FILE__, __LINE__, __func__);
  if (!e.p->data) {
    tbif_take_request(dev, &e);
    tbif_tbpkt_freebuf(e.p);
    return 0;
  }

  u8 rec[VKIF_REQ_MAX];
  u32 strip = 0;
  u32 n = tbif_build_request(dev, &e, rec, &strip);
  const char *fail = NULL;
  if (!n)  // no number was taken: the next request uses it
    fail = "";
  else if (n > count)
    fail = KERN_ALERT "tbif: tbif_read() - user buffer too small ...\n";
  else if (copy_to_user(ubuf, rec, n))
    return -EFAULT;
  tbif_take_request(dev, &e);
  if (n) tbif_seq_next(dev);  // a request too big for the buffer used its number
  if (!fail) {
    e.p->data += strip;
    e.p->len -= strip;
    if (!tbif_ring_put(e.p, e.dispatch, e.source, e.type, dev->from_mgr))
      fail = KERN_ALERT "tbif: tbif_read() - failed to put pak on fixup ring ...\n";
  }
  if (fail) {
    if (*fail) printk("%s", fail);
    tbif_packet_to_nm_dropped();
    tbif_tbpkt_freebuf(e.p);
    return 0;
  }
  TBPKT_TRACE(tbpkt_trace, KERN_INFO "tbif: tbif_read() - sending data to user ...\n");
  return (ssize_t)n;
}

static ssize_t tbif_read(struct file *file, char __user *ubuf, size_t count, loff_t *ppos) {
  struct tbif_cdev *dev = (struct tbif_cdev *)file->private_data;
  if (!dev) return -EINVAL;
  ACCESS_ONCE(dev->wake) = 0;
  if (tbif_ring_empty(dev->to_mgr)) {
    if (file->f_flags & O_NONBLOCK) return -EAGAIN;
    if (wait_event_interruptible(dev->wq, ACCESS_ONCE(dev->wake) || !tbif_ring_empty(dev->to_mgr)))
      return -ERESTARTSYS;
    tbif_seq_set(dev, 0);
  }
  mutex_lock(&dev->request_lock);
  ssize_t ret = tbif_read_request(dev, ubuf, count);
  mutex_unlock(&dev->request_lock);
  return ret;
}

// ---- write: an answer ----

struct tbif_answer {
  u32 word;
  u32 parts;
  const u8 *asic_hdr;  // 48 bytes
  u32 prepend_len;
  const u8 *prepend;
  u32 rw_old, rw_new;
  const u8 *rw_bytes;
};

// Locates the parts the flags announce; each must lie within the bytes written.
static int tbif_parse_answer(const u8 *ans, u32 count, struct tbif_answer *a) {
  struct tbif_fixup_answer_hdr hdr;
  memcpy(&hdr, ans, sizeof hdr);
  *a = (struct tbif_answer){.word = hdr.word, .parts = hdr.parts};
  u32 at = VKIF_HDR_LEN;
  if (a->parts & VKIF_PART_ASIC_HDR) {
    if (count - at < VKIF_ASIC_HDR_LEN) return -EINVAL;
    a->asic_hdr = ans + at;
    at += VKIF_ASIC_HDR_LEN;
  }
  if (a->parts & VKIF_PART_PREPEND) {
    if (count - at < 4) return -EINVAL;
    a->prepend_len = vkif_get32(ans + at);
    at += 4;
    if (count - at < a->prepend_len) return -EINVAL;
    a->prepend = ans + at;
    at += a->prepend_len;
  }
  if (a->parts & VKIF_PART_SAMPLE) {
    if (count - at < 2) return -EINVAL;
    u32 s = vkif_get16(ans + at);
    at += 2;
    if (count - at < s) return -EINVAL;
    at += s;
  }
  if (a->parts & VKIF_PART_REWRITE) {
    if (count - at < 4) return -EINVAL;
    a->rw_old = vkif_get16(ans + at);
    a->rw_new = vkif_get16(ans + at + 2);
    at += 4;
    if (count - at < a->rw_new) return -EINVAL;
    a->rw_bytes = ans + at;
  }
  return 0;
}

// Where the particle's data starts within its buffer, or -1 when it has no
// buffer or its data is not inside it.
static int tbif_data_offset(const struct tbif_particle *p) {
  if (!p->buffer || !p->data) return -1;
  const u8 *buf = (const u8 *)p->buffer;
  if (p->data < buf || p->data > buf + TBIF_PARTICLE_SIZE) return -1;
  u32 off = (u32)(p->data - buf);
  return off + p->len <= TBIF_PARTICLE_SIZE ? (int)off : -1;
}

// The edits must stay inside the buffers they write: the rewrite within the
// first particle's, the prepend in the room in front of the data of the
// particle that will then be first (`hdr` when a new header goes in front).
static int tbif_check_answer(const struct tbif_answer *a, const struct tbif_particle *p,
                             const struct tbif_particle *hdr) {
  int off = tbif_data_offset(p);
  if (a->parts & VKIF_PART_REWRITE) {
    if (off < 0 || a->rw_old > p->len || (u32)off + a->rw_old < a->rw_new) return -EINVAL;
    off = off + (int)a->rw_old - (int)a->rw_new;
  }
  if (a->parts & VKIF_PART_PREPEND) {
    int room = hdr ? tbif_data_offset(hdr) : off;
    if (room < 0 || a->prepend_len > (u32)room) return -EINVAL;
  }
  return 0;
}

// Applies a checked answer to the packet that just left its ring, and sends
// the packet on (or frees it).
static void tbif_apply_answer(struct tbif_ring_entry *e, const struct tbif_answer *a, struct tbif_particle *hdr) {
  struct tbif_particle *p = e->p;
  p->queue = VKIF_WORD_QUEUE(a->word);
  p->asic = VKIF_WORD_ASIC(a->word);
  if (a->word & VKIF_WORD_DROP) {
    TBPKT_TRACE(tbpkt_trace, KERN_INFO "tbif: tbif_write() - tebo mgr drop packet ...\n");
    tbif_tebo_mgr_requested_drop();
    e->dispatch = NULL;
  } else {
    if (a->parts & VKIF_PART_REWRITE) {
      p->data = p->data + a->rw_old - a->rw_new;
      p->len = p->len + a->rw_new - a->rw_old;
      memcpy(p->data, a->rw_bytes, a->rw_new);
    }
    if (hdr) {
      p->flags &= ~(u32)TBIF_SOP;
      hdr->flags |= TBIF_SOP;
      hdr->queue = p->queue;
      hdr->asic = p->asic;
      hdr->next = p;
      memcpy(hdr->data, a->asic_hdr, VKIF_ASIC_HDR_LEN);
      hdr->len = VKIF_ASIC_HDR_LEN;
      p = hdr;
    }
    if (a->parts & VKIF_PART_PREPEND) {
      p->data -= a->prepend_len;
      p->len += a->prepend_len;
      memcpy(p->data, a->prepend, a->prepend_len);
    }
  }
  if (e->dispatch) {
    TBPKT_TRACE(tbpkt_trace, KERN_INFO "tbif: tbif_write() - forwarding fixed pkt ...\n");
    e->dispatch(p, VKIF_WORD_SRC(a->word));
  } else {
    tbif_tbpkt_freebuf(p);
  }
}

static ssize_t tbif_write(struct file *file, const char __user *ubuf, size_t count, loff_t *ppos) {
  TBPKT_TRACE(tbpkt_trace, "VPKT: %s[%d] Entering %s\n", __FILE__, __LINE__, __func__);
  struct tbif_cdev *dev = (struct tbif_cdev *)file->private_data;
  if (!dev) return -EINVAL;
  u8 ans[VKIF_ANSWER_MAX];
  struct tbif_answer a;
  struct tbif_ring_entry e;
  struct tbif_particle *hdr = NULL;
  ssize_t ret;

  mutex_lock(&dev->answer_lock);
  // No request read and not yet answered: nothing this answer can be for.
  if (!tbif_ring_peek(&e, dev->from_mgr)) {
    ret = -ENOENT;
    goto out;
  }
  if (!e.p) {
    printk(KERN_ALERT "tbif: tbif_write() - no packet in queue entry\n");
    tbif_ring_get(&e, dev->from_mgr);
    ret = -EINVAL;
    goto out;
  }
  if (count < VKIF_HDR_LEN || count > VKIF_ANSWER_MAX) {
    ret = -EINVAL;
    goto out;
  }
  if (copy_from_user(ans, ubuf, count)) {
    ret = -EFAULT;
    goto out;
  }
  if (tbif_parse_answer(ans, (u32)count, &a)) {
    ret = -EINVAL;
    goto out;
  }
  if (!(a.word & VKIF_WORD_DROP)) {
    // A new header needs a particle in front; without one the packet goes on
    // without it.
    if (a.parts & VKIF_PART_ASIC_HDR) hdr = tbif_get_rx_buf(1, 0);
    if (tbif_check_answer(&a, e.p, hdr)) {
      ret = -EINVAL;
      goto out_hdr;
    }
  }

  tbif_ring_get(&e, dev->from_mgr);
  mutex_unlock(&dev->answer_lock);
  tbif_apply_answer(&e, &a, hdr);
  return (ssize_t)count;

out_hdr:
  tbif_tbpkt_freebuf(hdr);
out:
  mutex_unlock(&dev->answer_lock);
  return ret;
}

// ---- poll and ioctl ----

static unsigned int tbif_poll(struct file *file, poll_table *wait) {
  struct tbif_cdev *dev = (struct tbif_cdev *)file->private_data;
  if (!dev) return POLLERR;
  poll_wait(file, &dev->wq, wait);
  unsigned int mask = 0;
  if (!tbif_ring_empty(dev->to_mgr)) mask |= POLLIN | POLLRDNORM;
  if (!tbif_ring_full(dev->from_mgr)) mask |= POLLOUT | POLLWRNORM;
  return mask;
}

static int tbif_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long arg) {
  switch (cmd) {
    case VKIF_IOC_CLEAR_STATS:
      memset(tbif_stats, 0, TBIF_STATS_WORDS * sizeof tbif_stats[0]);
      return 0;
    case VKIF_IOC_GET_STATS: {
      tbif_update_stats();
      struct tbif_stats_rec rec;
      for (int i = 0; i < TBIF_STATS_WORDS; i++) rec.w[i] = ACCESS_ONCE(tbif_stats[i]);
      return copy_to_user((void __user *)arg, &rec, sizeof rec) ? -EINVAL : 0;
    }
    default:
      return 0;
  }
}

static const struct file_operations tbif_fops = {
    .owner = THIS_MODULE,
    .read = tbif_read,
    .write = tbif_write,
    .poll = tbif_poll,
    .ioctl = tbif_ioctl,
    .open = tbif_open,
    .release = tbif_release,
};

// ---- devices ----

int tbif_nm_init(struct tbif_ring *rx_to, struct tbif_ring *rx_from, struct tbif_ring *tx_to,
                 struct tbif_ring *tx_from) {
  if (!rx_to || !rx_from || !tx_to || !tx_from) {
    printk(KERN_ALERT "TBIF: Null fixup rings\n");
    return -ENODEV;
  }
  struct tbif_ring *rings[2][2] = {{rx_to, rx_from}, {tx_to, tx_from}};
  atomic_set(&tbif_opened, 0);
  for (u32 i = 0; i < 2; i++) {
    struct tbif_cdev *dev = &g_tbif_cdev[i];
    memset(&dev->blk, 0, sizeof dev->blk);
    dev->to_mgr = rings[i][0];
    dev->from_mgr = rings[i][1];
    dev->wake = 0;
    init_waitqueue_head(&dev->wq);
    atomic_set(&dev->open_count, 0);
    dev->rx = i == 0;
    dev->seq = 0;
    spin_lock_init(&dev->seq_lock);
    mutex_init(&dev->answer_lock);
    mutex_init(&dev->request_lock);
    dev_t devt;
    if (alloc_chrdev_region(&devt, 0, 1, tbif_dev_names[i])) {
      printk(KERN_ALERT "TBIF: Can't register device\n");
      return -ENODEV;
    }
    g_tbif_dev_majornum[i] = MAJOR(devt);
    if (!tbpkt_create_cdev(&dev->blk, tbif_dev_names[i], (int)g_tbif_dev_majornum[i], &tbif_fops)) {
      printk(KERN_ALERT "TBIF: cannot create packet device\n");
      unregister_chrdev_region(devt, 1);
      g_tbif_dev_majornum[i] = 0;
      return -ENODEV;
    }
  }
  return 0;
}

void tbif_nm_release(void) {
  for (u32 i = 0; i < 2; i++) tbpkt_destroy_devicefs(&g_tbif_cdev[i].blk);
  for (u32 i = 0; i < 2; i++) {
    if (g_tbif_dev_majornum[i]) unregister_chrdev_region(MKDEV(g_tbif_dev_majornum[i], 0), 1);
    g_tbif_dev_majornum[i] = 0;
  }
}
