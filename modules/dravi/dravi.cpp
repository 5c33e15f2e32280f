// Stand-in of the shared-memory punt module: it serves packet buffers from
// kernel memory, takes every packet it is told of on behalf of its consumer
// (garnd, PTP, pyrend) and counts it, and injects packets on request.
//
// /proc/dravi shows the buffers outstanding and the per-instance counts;
// writing "inject <instance> <queue> <len>[,<len>...]" hands one packet of
// those fragment lengths to the packet driver's transmit slot.
#include "asm/uaccess.h"
#include "dravi/dravi.h"
#include "linux/kernel.h"
#include "linux/module.h"
#include "linux/mutex.h"
#include "linux/proc_fs.h"
#include "linux/seq_file.h"
#include "linux/slab.h"
#include "linux/string.h"

#define DRAVI_INSTANCES 5
#define DRAVI_POOLS 5
#define DRAVI_CMD_MAX 1024
#define DRAVI_SOP 4
#define DRAVI_EOP 2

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
static atomic_t dravi_injected, dravi_refused;
static struct dravi_consumer dravi_consumers[DRAVI_INSTANCES];

static void *dravi_getbuf(u32 size, u32 pool) {
  if (size > DRAVI_BUF_SIZE) return NULL;
  void *buf = kmalloc(DRAVI_BUF_SIZE, GFP_ATOMIC);
  if (!buf) return NULL;
  atomic_inc(&dravi_outstanding);
  atomic_inc(&dravi_gets[pool < DRAVI_POOLS ? pool : 0]);
  return buf;
}

static void dravi_freebuf(void *buf, u32 pool) {
  if (!buf) return;
  kfree(buf);
  atomic_dec(&dravi_outstanding);
  atomic_inc(&dravi_frees);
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
    dravi_freebuf(data, 0);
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

// One packet of `n` fragments; each fragment's bytes count up from its length.
static int dravi_inject(u32 instance, u32 queue, const u32 *lens, u32 n) {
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
    for (u32 b = 0; b < DRAVI_BUF_SIZE; b++) buf[b] = (u8)(lens[i] + b);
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
  seq_printf(m, "injected %d refused %d\n", atomic_read(&dravi_injected), atomic_read(&dravi_refused));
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
  int ret = dravi_inject((u32)instance, (u32)queue, lens, n);
  return ret ? ret : (ssize_t)count;
}

static const struct file_operations dravi_fops = {
    .owner = THIS_MODULE,
    .llseek = seq_lseek,
    .read = seq_read,
    .write = dravi_write,
    .open = dravi_open,
    .release = single_release,
};

static int __init dravi_init(void) {
  if (!proc_create("dravi", 0644, NULL, &dravi_fops)) return -ENOMEM;
  return 0;
}

static void __exit dravi_exit(void) { remove_proc_entry("dravi", NULL); }

module_init(dravi_init);
module_exit(dravi_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("shared-memory punt interface (stand-in)");
