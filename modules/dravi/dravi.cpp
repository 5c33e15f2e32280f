// Stand-in of the shared-memory punt module: it serves packet buffers from the
// memory regions the kernel reserved for it at boot, takes every packet it is
// told of on behalf of its consumer (garnd, PTP, pyrend) and counts it, and
// injects packets on request.
//
// /proc/dravi shows the buffers outstanding and the per-instance counts;
// writing "inject <instance> <queue> <len>[,<len>...]" hands one packet of
// those fragment lengths to the packet driver's transmit slot.
//
// /proc/dravi_pkt is the consumers' side (root only): while it is open,
// delivered packets are kept for it, and each read returns one as
// {be32 instance, be32 length, bytes} (0 when none waits: poll says when one
// does); a write injects one packet given as
// {be32 instance, be32 queue, be32 fragments, be32 length per fragment, bytes}.
// The last close gives back what was not read.
#include "asm/uaccess.h"
#include "linux/bitops.h"
#include "dravi/dravi.h"
#include "linux/capability.h"
#include "linux/kernel.h"
#include "linux/list.h"
#include "linux/module.h"
#include "platform/dravi_region.h"
#include "linux/mutex.h"
#include "linux/poll.h"
#include "linux/proc_fs.h"
#include "linux/seq_file.h"
#include "linux/slab.h"
#include "linux/string.h"

#define DRAVI_INSTANCES 5
#define DRAVI_POOLS 5
#define DRAVI_CMD_MAX 1024
#define DRAVI_SOP 4
#define DRAVI_EOP 2
#define DRAVI_HELD_MAX 8192  // particles kept for the consumers at most
#define DRAVI_REC_HDR 8
#define DRAVI_INJ_HDR 12

struct dravi_consumer {
  atomic_t packets;
  atomic_t particles;
  atomic_t bytes;
};

static dravi_ht_rx_pkt_handler *dravi_rx_tbl;
static dravi_ht_tx_pkt_handler *dravi_tx_tbl;
// Held by a registration and by an injection, so that the packet driver's
// slots are not called while it unregisters.
static DEFINE_MUTEX(dravi_tbl_mutex);

static atomic_t dravi_outstanding = ATOMIC_INIT(0);
static atomic_t dravi_gets[DRAVI_POOLS];
static atomic_t dravi_frees;
static atomic_t dravi_frees_pool[DRAVI_POOLS];  // buffers the packet driver gave back, by pool
static atomic_t dravi_injected, dravi_refused;
static struct dravi_consumer dravi_consumers[DRAVI_INSTANCES];
static atomic_t dravi_overflow;

// Buffers are DRAVI_BUF_SIZE slices of the reserved regions, aligned to their
// size, so that a data pointer anywhere in one leads back to it. Slices never
// handed out are taken in order; returned ones go on a free list (linked
// through their first word), so only memory in use is ever touched. A bit per
// slice tells a buffer in use from a stray or repeated free.
#define DRAVI_REGIONS (2 + DRAVI_APP_REGIONS)
#define DRAVI_REGION_BUFS (DRAVI_REGION_SIZE / DRAVI_BUF_SIZE)
#define DRAVI_BUFS_MAX (DRAVI_REGIONS * DRAVI_REGION_BUFS)
static u8 *dravi_regions[DRAVI_REGIONS];
static u32 dravi_nr_regions;
static DEFINE_SPINLOCK(dravi_buf_lock);  // freebuf comes from bottom halves too
static u32 dravi_buf_next;               // first slice never handed out
static void *dravi_buf_free;             // returned slices
static DECLARE_BITMAP(dravi_buf_inuse, DRAVI_BUFS_MAX);

static void *dravi_buf_addr(u32 n) {
  return dravi_regions[n / DRAVI_REGION_BUFS] + (size_t)(n % DRAVI_REGION_BUFS) * DRAVI_BUF_SIZE;
}

// The slice a pointer lies in, or -1 when it lies in none.
static long dravi_buf_index(const void *p) {
  for (u32 r = 0; r < dravi_nr_regions; r++) {
    uintptr_t off = (uintptr_t)p - (uintptr_t)dravi_regions[r];
    if ((uintptr_t)p >= (uintptr_t)dravi_regions[r] && off < (uintptr_t)DRAVI_REGION_BUFS * DRAVI_BUF_SIZE)
      return (long)(r * DRAVI_REGION_BUFS + off / DRAVI_BUF_SIZE);
  }
  return -1;
}

static void *dravi_getbuf(u32 size, u32 pool) {
  if (size > DRAVI_BUF_SIZE) return NULL;
  void *buf = NULL;
  unsigned long irqf;
  spin_lock_irqsave(&dravi_buf_lock, irqf);
  if (dravi_buf_free) {
    buf = dravi_buf_free;
    dravi_buf_free = *(void **)buf;
  } else if (dravi_buf_next < dravi_nr_regions * DRAVI_REGION_BUFS) {
    buf = dravi_buf_addr(dravi_buf_next++);
  }
  if (buf) set_bit((int)dravi_buf_index(buf), dravi_buf_inuse);
  spin_unlock_irqrestore(&dravi_buf_lock, irqf);
  if (!buf) return NULL;
  atomic_inc(&dravi_outstanding);
  atomic_inc(&dravi_gets[pool < DRAVI_POOLS ? pool : 0]);
  return buf;
}

static void dravi_freebuf(void *buf, u32 pool) {
  if (!buf) return;
  long n = dravi_buf_index(buf);
  unsigned long irqf;
  spin_lock_irqsave(&dravi_buf_lock, irqf);
  bool ours = n >= 0 && test_and_clear_bit((int)n, dravi_buf_inuse);
  if (ours) {
    void *slice = dravi_buf_addr((u32)n);
    *(void **)slice = dravi_buf_free;
    dravi_buf_free = slice;
  }
  spin_unlock_irqrestore(&dravi_buf_lock, irqf);
  if (!ours) {
    printk(KERN_ERR "dravi: freebuf of %p, which is no buffer in use\n", buf);
    dump_stack();
    return;
  }
  atomic_inc(&dravi_frees_pool[pool < DRAVI_POOLS ? pool : 0]);
  atomic_dec(&dravi_outstanding);
  atomic_inc(&dravi_frees);
}

// Particles kept for the consumers, oldest first.
struct dravi_held {
  struct list_head link;
  u32 instance;
  u32 len;
  u32 flags;
  u8 *data;
};
static LIST_HEAD(dravi_held_list);
static DEFINE_SPINLOCK(dravi_held_lock);
static u32 dravi_held_count;
// Held packets whose last particle has arrived: the punt module pulls a packet
// one particle at a time, and a consumer reading meanwhile must not take one
// whose end is still to come.
static u32 dravi_held_packets;
static atomic_t dravi_pkt_openers = ATOMIC_INIT(0);
static DECLARE_WAIT_QUEUE_HEAD(dravi_pkt_wq);  // consumers polling for a packet

static bool dravi_hold(u32 instance, void *data, u32 len, u32 flags) {
  if (!atomic_read(&dravi_pkt_openers)) return false;
  struct dravi_held *h = (struct dravi_held *)kmalloc(sizeof *h, GFP_ATOMIC);
  if (!h) return false;
  *h = (struct dravi_held){.link = LIST_HEAD_INIT(h->link), .instance = instance, .len = len, .flags = flags,
                           .data = (u8 *)data};
  unsigned long irqf;
  spin_lock_irqsave(&dravi_held_lock, irqf);
  bool room = dravi_held_count < DRAVI_HELD_MAX;
  if (room) {
    list_add_tail(&h->link, &dravi_held_list);
    dravi_held_count++;
    if (flags & DRAVI_EOP) dravi_held_packets++;
  }
  spin_unlock_irqrestore(&dravi_held_lock, irqf);
  if (!room) {
    kfree(h);
    atomic_inc(&dravi_overflow);
  } else if (flags & DRAVI_EOP) {
    wake_up_interruptible(&dravi_pkt_wq);
  }
  return room;
}

// Takes the particles of the oldest held packet, up to its last one.
static void dravi_take_packet(struct list_head *out) {
  unsigned long irqf;
  spin_lock_irqsave(&dravi_held_lock, irqf);
  while (dravi_held_packets && !list_empty(&dravi_held_list)) {
    struct dravi_held *h = list_first_entry(&dravi_held_list, struct dravi_held, link);
    list_move_tail(&h->link, out);
    dravi_held_count--;
    if (h->flags & DRAVI_EOP) {
      dravi_held_packets--;
      break;
    }
  }
  spin_unlock_irqrestore(&dravi_held_lock, irqf);
}

static void dravi_release_held(struct list_head *list) {
  struct dravi_held *h, *tmp;
  list_for_each_entry_safe(h, tmp, list, link) {
    list_del(&h->link);
    dravi_freebuf(h->data, 0);
    kfree(h);
  }
}

// The consumer of the instance takes every waiting particle; each buffer, with
// its packet data, is now dravi's and is given up once counted.
static void dravi_indication(u32 instance) {
  dravi_ht_rx_pkt_handler *tbl = ACCESS_ONCE(dravi_rx_tbl);
  if (!tbl || !tbl->rx || instance >= DRAVI_INSTANCES) return;
  struct dravi_consumer *c = &dravi_consumers[instance];
  for (;;) {
    void *data = NULL;
    u32 len = 0, flags = 0, count = 0;
    if (!tbl->rx(&data, &len, &flags, &count, instance)) break;
    atomic_inc(&c->particles);
    atomic_add((int)len, &c->bytes);
    if (flags & DRAVI_EOP) atomic_inc(&c->packets);
    if (!dravi_hold(instance, data, len, flags)) dravi_freebuf(data, 0);
  }
}

EXPORT_SYMBOL(dravi_register_ht_rx_pkt_handler);
int dravi_register_ht_rx_pkt_handler(dravi_ht_rx_pkt_handler *tbl) {
  if (!tbl) return -EINVAL;
  mutex_lock(&dravi_tbl_mutex);
  if (tbl->rx) {
    tbl->indication = dravi_indication;
    tbl->freebuf = dravi_freebuf;
    tbl->getbuf = dravi_getbuf;
    dravi_rx_tbl = tbl;
  } else if (dravi_rx_tbl == tbl) {
    dravi_rx_tbl = NULL;
  }
  mutex_unlock(&dravi_tbl_mutex);
  return 0;
}

EXPORT_SYMBOL(dravi_register_ht_tx_pkt_handler);
int dravi_register_ht_tx_pkt_handler(dravi_ht_tx_pkt_handler *tbl) {
  if (!tbl) return -EINVAL;
  mutex_lock(&dravi_tbl_mutex);
  if (tbl->tx_pak) {
    tbl->freebuf = dravi_freebuf;
    dravi_tx_tbl = tbl;
  } else if (dravi_tx_tbl == tbl) {
    dravi_tx_tbl = NULL;
  }
  mutex_unlock(&dravi_tbl_mutex);
  return 0;
}

// One packet of `n` fragments, with the given bytes, or, without them, bytes
// that count up from each fragment's length.
static int dravi_inject(u32 instance, u32 queue, const u32 *lens, u32 n, const u8 *bytes) {
  struct dravi_pak *pak = (struct dravi_pak *)kzalloc(sizeof(*pak) + n * sizeof(pak->frag[0]), GFP_KERNEL);
  if (!pak) return -ENOMEM;
  int ret = 0;
  u32 i;
  for (i = 0; i < n; i++) {
    u8 *buf = (u8 *)dravi_getbuf(DRAVI_BUF_SIZE, 0);
    if (!buf) {
      ret = -ENOMEM;
      goto out_free;
    }
    if (bytes) {
      memcpy(buf, bytes, lens[i]);
      bytes += lens[i];
    } else {
      for (u32 b = 0; b < DRAVI_BUF_SIZE; b++) buf[b] = (u8)(lens[i] + b);
    }
    pak->frag[i].data = buf;
    pak->frag[i].len = lens[i];
    pak->count = i + 1;
  }
  mutex_lock(&dravi_tbl_mutex);
  if (dravi_tx_tbl && dravi_tx_tbl->tx_pak)
    ret = dravi_tx_tbl->tx_pak(pak, queue, instance);
  else
    ret = -ENODEV;
  mutex_unlock(&dravi_tbl_mutex);
  if (ret == 1) {
    atomic_inc(&dravi_injected);
    ret = 0;
  } else {
    atomic_inc(&dravi_refused);
  }
out_free:
  // Refused: the buffers are still ours.
  for (i = 0; i < pak->count; i++) dravi_freebuf(pak->frag[i].data, 0);
  kfree(pak);
  return ret;
}

static int dravi_show(struct seq_file *m, void *v) {
  seq_printf(m, "outstanding %d\n", atomic_read(&dravi_outstanding));
  seq_printf(m, "gets_pool0 %d gets_pool2 %d gets_pool3 %d gets_pool4 %d\n", atomic_read(&dravi_gets[0]),
             atomic_read(&dravi_gets[2]), atomic_read(&dravi_gets[3]), atomic_read(&dravi_gets[4]));
  seq_printf(m, "frees %d\n", atomic_read(&dravi_frees));
  seq_printf(m, "frees_pool0 %d frees_pool2 %d frees_pool3 %d frees_pool4 %d\n", atomic_read(&dravi_frees_pool[0]),
             atomic_read(&dravi_frees_pool[2]), atomic_read(&dravi_frees_pool[3]), atomic_read(&dravi_frees_pool[4]));
  seq_printf(m, "injected %d refused %d\n", atomic_read(&dravi_injected), atomic_read(&dravi_refused));
  seq_printf(m, "held %u overflow %d\n", (u32)ACCESS_ONCE(dravi_held_count), atomic_read(&dravi_overflow));
  for (u32 i = 0; i < DRAVI_INSTANCES; i += 2) {
    struct dravi_consumer *c = &dravi_consumers[i];
    seq_printf(m, "instance %u packets %d particles %d bytes %d\n", i, atomic_read(&c->packets),
               atomic_read(&c->particles), atomic_read(&c->bytes));
  }
  return 0;
}

static int dravi_open(struct inode *inode, struct file *file) { return single_open(file, dravi_show, NULL); }

static ssize_t dravi_write(struct file *file, const char __user *ubuf, size_t count, loff_t *ppos) {
  char cmd[DRAVI_CMD_MAX];
  if (count >= sizeof(cmd)) return -EINVAL;
  if (copy_from_user(cmd, ubuf, count)) return -EFAULT;
  cmd[count] = '\0';
  unsigned int instance, queue;
  int at = 0;
  if (sscanf(cmd, "inject %u %u%n", &instance, &queue, &at) != 2) return -EINVAL;
  char *p = cmd + at;
  u32 lens[DRAVI_PAK_MAX_FRAGS + 1];
  u32 n = 0;
  while (*p == ' ' || *p == ',') {
    char *end;
    unsigned long len = simple_strtoul(p + 1, &end, 10);
    if (end == p + 1) break;
    if (n == ARRAY_SIZE(lens) || len > DRAVI_BUF_SIZE) return -EINVAL;
    lens[n++] = (u32)len;
    p = end;
  }
  int ret = dravi_inject((u32)instance, (u32)queue, lens, n, NULL);
  return ret ? ret : (ssize_t)count;
}

// ---- the consumers' file ----

static int dravi_pkt_open(struct inode *inode, struct file *file) {
  if (!capable(CAP_NET_ADMIN)) return -EPERM;
  atomic_inc(&dravi_pkt_openers);
  return 0;
}

static int dravi_pkt_release(struct inode *inode, struct file *file) {
  if (!atomic_dec_and_test(&dravi_pkt_openers)) return 0;
  LIST_HEAD(all);
  unsigned long irqf;
  spin_lock_irqsave(&dravi_held_lock, irqf);
  while (!list_empty(&dravi_held_list)) list_move_tail(dravi_held_list.next, &all);
  dravi_held_count = 0;
  dravi_held_packets = 0;
  spin_unlock_irqrestore(&dravi_held_lock, irqf);
  dravi_release_held(&all);
  return 0;
}

static ssize_t dravi_pkt_read(struct file *file, char __user *ubuf, size_t count, loff_t *ppos) {
  LIST_HEAD(pkt);
  dravi_take_packet(&pkt);
  if (list_empty(&pkt)) return 0;
  struct dravi_held *h;
  u32 total = 0, instance = list_first_entry(&pkt, struct dravi_held, link)->instance;
  list_for_each_entry(h, &pkt, link) total += h->len;
  ssize_t ret = DRAVI_REC_HDR + total;
  __be32 hdr[2] = {cpu_to_be32(instance), cpu_to_be32(total)};
  if ((size_t)ret > count) {
    ret = -EINVAL;  // the packet is given up: a consumer reads with room for any
  } else if (copy_to_user(ubuf, hdr, sizeof hdr)) {
    ret = -EFAULT;
  } else {
    u32 at = DRAVI_REC_HDR;
    list_for_each_entry(h, &pkt, link) {
      if (copy_to_user(ubuf + at, h->data, h->len)) {
        ret = -EFAULT;
        break;
      }
      at += h->len;
    }
  }
  dravi_release_held(&pkt);
  return ret;
}

static unsigned int dravi_pkt_poll(struct file *file, poll_table *wait) {
  poll_wait(file, &dravi_pkt_wq, wait);
  unsigned long irqf;
  spin_lock_irqsave(&dravi_held_lock, irqf);
  bool ready = dravi_held_packets != 0;
  spin_unlock_irqrestore(&dravi_held_lock, irqf);
  return ready ? POLLIN | POLLRDNORM : 0;
}

static u32 dravi_be32_at(const u8 *p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }

static ssize_t dravi_pkt_write(struct file *file, const char __user *ubuf, size_t count, loff_t *ppos) {
  size_t max = DRAVI_INJ_HDR + 4 * DRAVI_PAK_MAX_FRAGS + DRAVI_PAK_MAX_FRAGS * DRAVI_BUF_SIZE;
  if (count < DRAVI_INJ_HDR || count > max) return -EINVAL;
  u8 *rec = (u8 *)kmalloc(count, GFP_KERNEL);
  if (!rec) return -ENOMEM;
  ssize_t ret = -EFAULT;
  if (copy_from_user(rec, ubuf, count)) goto out;
  {
    u32 instance = dravi_be32_at(rec), queue = dravi_be32_at(rec + 4), n = dravi_be32_at(rec + 8);
    u32 lens[DRAVI_PAK_MAX_FRAGS];
    size_t at = DRAVI_INJ_HDR + 4 * (size_t)n, total = 0;
    ret = -EINVAL;
    if (n > DRAVI_PAK_MAX_FRAGS || at > count) goto out;
    for (u32 i = 0; i < n; i++) {
      lens[i] = dravi_be32_at(rec + DRAVI_INJ_HDR + 4 * i);
      if (lens[i] > DRAVI_BUF_SIZE) goto out;
      total += lens[i];
    }
    if (at + total != count) goto out;
    ret = dravi_inject(instance, queue, lens, n, rec + at);
    if (!ret) ret = (ssize_t)count;
  }
out:
  kfree(rec);
  return ret;
}

static const struct file_operations dravi_pkt_fops = {
    .owner = THIS_MODULE,
    .read = dravi_pkt_read,
    .write = dravi_pkt_write,
    .poll = dravi_pkt_poll,
    .open = dravi_pkt_open,
    .release = dravi_pkt_release,
};

static const struct file_operations dravi_fops = {
    .owner = THIS_MODULE,
    .llseek = seq_lseek,
    .read = seq_read,
    .write = dravi_write,
    .open = dravi_open,
    .release = single_release,
};

static int __init dravi_init(void) {
  // The regions the kernel obtained at boot; without the active one there are none.
  void *const regions[DRAVI_REGIONS] = {dravi_region_start, dravi_region_start_stby, dravi_region_start_app[0],
                                        dravi_region_start_app[1], dravi_region_start_app[2]};
  for (u32 i = 0; i < DRAVI_REGIONS; i++)
    if (regions[i]) dravi_regions[dravi_nr_regions++] = (u8 *)regions[i];
  if (!dravi_nr_regions) {
    printk(KERN_ERR "dravi: no memory regions reserved\n");
    return -ENOMEM;
  }
  if (!proc_create("dravi", 0644, NULL, &dravi_fops)) return -ENOMEM;
  if (!proc_create("dravi_pkt", 0600, NULL, &dravi_pkt_fops)) goto fail_pkt;
  return 0;

fail_pkt:
  remove_proc_entry("dravi", NULL);
  return -ENOMEM;
}

static void __exit dravi_exit(void) {
  remove_proc_entry("dravi_pkt", NULL);
  remove_proc_entry("dravi", NULL);
  if (atomic_read(&dravi_outstanding))
    printk(KERN_ERR "dravi: %d buffers still out at unload\n", atomic_read(&dravi_outstanding));
}

module_init(dravi_init);
module_exit(dravi_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("shared-memory punt interface (stand-in)");
