// A test module that frees particle chains the packet driver's own paths
// never build, through the fix-up half's slots of the DMA half's receive
// table (get-rx and free-rx). Writing to /proc/tmod_vkif runs one case:
//   "zero <n> <at>"  a chain of n receive particles whose particle number
//                    <at> (from 0) has lost its reference: its count is 0
//                    while it is still linked, as after a double free
//   "stale <n>"      a chain of n receive particles whose last link points
//                    at a particle that is back in the pool (a stale link)
// The chain is freed with the free-rx slot; then the module gives back what
// that free must not touch (the zero-count particle, as its other holder
// would) so that, when the free walked the chain right, every particle and
// buffer is back in its pool. The write returns its count, or a negative errno.
#include "asm/uaccess.h"
#include "linux/kernel.h"
#include "linux/module.h"
#include "linux/proc_fs.h"
#include "vpkt_api.h"

#define TMOD_VKIF_MAX 16

static struct tbif_particle *tmod_vkif_chain(u32 n, struct tbif_particle **parts) {
  struct tbif_particle *head = NULL, *tail = NULL;
  for (u32 i = 0; i < n; i++) {
    struct tbif_particle *p = tbpkt_rx_handler.get_rx_buf(1, 0);
    if (!p) {
      tbpkt_rx_handler.free_rx_buf(head, 0);
      return NULL;
    }
    parts[i] = p;
    if (tail)
      tail->next = p;
    else
      head = p;
    tail = p;
  }
  return head;
}

static int tmod_vkif_zero(u32 n, u32 at) {
  struct tbif_particle *parts[TMOD_VKIF_MAX];
  if (!n || n > TMOD_VKIF_MAX || at >= n) return -EINVAL;
  struct tbif_particle *head = tmod_vkif_chain(n, parts);
  if (!head) return -ENOMEM;
  struct tbif_particle *zero = parts[at];
  zero->refcount = 0;
  tbpkt_rx_handler.free_rx_buf(head, 0);
  // The free went past it without touching it: it still holds its buffer.
  // Its other holder now gives it back.
  if (zero->refcount != 0 || !zero->buffer) return -EIO;
  zero->refcount = 1;
  zero->next = NULL;
  tbpkt_rx_handler.free_rx_buf(zero, 0);
  return 0;
}

static int tmod_vkif_stale(u32 n) {
  struct tbif_particle *parts[TMOD_VKIF_MAX + 1];
  if (!n || n > TMOD_VKIF_MAX) return -EINVAL;
  struct tbif_particle *stale = tbpkt_rx_handler.get_rx_buf(1, 0);
  if (!stale) return -ENOMEM;
  tbpkt_rx_handler.free_rx_buf(stale, 0);  // back in the pool, linked into its free list
  struct tbif_particle *head = tmod_vkif_chain(n, parts);
  if (!head) return -ENOMEM;
  parts[n - 1]->next = stale;
  tbpkt_rx_handler.free_rx_buf(head, 0);
  return 0;
}

static ssize_t tmod_vkif_write(struct file *file, const char __user *ubuf, size_t count, loff_t *ppos) {
  char cmd[64];
  unsigned int n, at;
  int ret = -EINVAL;
  if (count >= sizeof cmd) return -EINVAL;
  if (copy_from_user(cmd, ubuf, count)) return -EFAULT;
  cmd[count] = '\0';
  if (!tbpkt_rx_handler.get_rx_buf || !tbpkt_rx_handler.free_rx_buf) return -ENODEV;
  if (sscanf(cmd, "zero %u %u", &n, &at) == 2)
    ret = tmod_vkif_zero(n, at);
  else if (sscanf(cmd, "stale %u", &n) == 1)
    ret = tmod_vkif_stale(n);
  return ret ? ret : (ssize_t)count;
}

static const struct file_operations tmod_vkif_fops = {
    .owner = THIS_MODULE,
    .write = tmod_vkif_write,
};

static int __init tmod_vkif_init(void) {
  if (!proc_create("tmod_vkif", 0200, NULL, &tmod_vkif_fops)) return -ENOMEM;
  return 0;
}
static void __exit tmod_vkif_exit(void) { remove_proc_entry("tmod_vkif", NULL); }
module_init(tmod_vkif_init);
module_exit(tmod_vkif_exit);
MODULE_LICENSE("GPL");
