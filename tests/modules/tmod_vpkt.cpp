// A test module that plays the packet driver's fix-up half through the DMA
// half's handler tables. Each read of /proc/tmod_vpkt pulls one recorded
// packet, lists it and gives it back to the pool:
//   q=<queue> parts=<n> len=<l0>,<l1>.. flags=<f0>,<f1>.. bytes=<hex of all data>
// Writing "tx <asic> <queue> <len>" sends one particle of <len> bytes (ASIC
// header included): header byte i is 0x80 + i, data byte i is i & 0xff.
#include "asm/uaccess.h"
#include "linux/kernel.h"
#include "linux/module.h"
#include "linux/proc_fs.h"
#include "linux/slab.h"
#include "vpkt_api.h"

#define TMOD_LINE_MAX 8192

// Each read takes one packet off the rings and returns its line; 0 when none waits.
static ssize_t tmod_vpkt_read(struct file *file, char __user *ubuf, size_t count, loff_t *ppos) {
  u32 q = 0;
  struct tbif_particle *head = tbpkt_rx_handler.rx_pull ? tbpkt_rx_handler.rx_pull(&q) : NULL;
  if (!head) return 0;
  char *line = (char *)kmalloc(TMOD_LINE_MAX, GFP_KERNEL);
  size_t n = 0;
  if (line) {
    int parts = 0;
    for (struct tbif_particle *p = head; p; p = p->next) parts++;
    n += scnprintf(line + n, TMOD_LINE_MAX - n, "q=%u parts=%d len=", q, parts);
    for (struct tbif_particle *p = head; p; p = p->next)
      n += scnprintf(line + n, TMOD_LINE_MAX - n, "%u%s", p->len, p->next ? "," : "");
    n += scnprintf(line + n, TMOD_LINE_MAX - n, " flags=");
    for (struct tbif_particle *p = head; p; p = p->next)
      n += scnprintf(line + n, TMOD_LINE_MAX - n, "%u%s", p->flags, p->next ? "," : "");
    n += scnprintf(line + n, TMOD_LINE_MAX - n, " bytes=");
    for (struct tbif_particle *p = head; p; p = p->next)
      for (u32 i = 0; i < p->len; i++) n += scnprintf(line + n, TMOD_LINE_MAX - n, "%02x", p->data[i]);
    n += scnprintf(line + n, TMOD_LINE_MAX - n, "\n");
  }
  if (tbpkt_rx_handler.free_rx_buf) tbpkt_rx_handler.free_rx_buf(head, q);
  if (!line) return -ENOMEM;
  ssize_t ret = n > count ? -ENOSPC : copy_to_user(ubuf, line, n) ? -EFAULT : (ssize_t)n;
  kfree(line);
  return ret;
}

static ssize_t tmod_vpkt_write(struct file *file, const char __user *ubuf, size_t count, loff_t *ppos) {
  char cmd[64];
  if (count >= sizeof cmd) return -EINVAL;
  if (copy_from_user(cmd, ubuf, count)) return -EFAULT;
  cmd[count] = '\0';
  unsigned int asic, queue, len;
  if (sscanf(cmd, "tx %u %u %u", &asic, &queue, &len) != 3) return -EINVAL;
  if (!tbpkt_rx_handler.get_rx_buf || !tbpkt_tx_handler.tx) return -ENODEV;
  struct tbif_particle *p = tbpkt_rx_handler.get_rx_buf(1, 0);
  if (!p) return -ENOMEM;
  if (len > p->len) len = p->len;
  for (u32 i = 0; i < len; i++) p->data[i] = (u8)(i < TBPKT_ASIC_HDR_LEN ? 0x80 + i : i - TBPKT_ASIC_HDR_LEN);
  p->len = len;
  p->flags = TBIF_SOP | TBIF_EOP;
  int ret = tbpkt_tx_handler.tx(p, queue, asic);
  return ret ? ret : (ssize_t)count;
}

static const struct file_operations tmod_vpkt_fops = {
    .owner = THIS_MODULE,
    .read = tmod_vpkt_read,
    .write = tmod_vpkt_write,
};

// While loaded, the module takes the DMA half's packets itself: the fix-up
// half is not told of them.
static void (*tmod_vpkt_saved_indication)(void);

static int __init tmod_vpkt_init(void) {
  if (!proc_create("tmod_vpkt", 0644, NULL, &tmod_vpkt_fops)) return -ENOMEM;
  tmod_vpkt_saved_indication = tbpkt_rx_handler.indication;
  tbpkt_rx_handler.indication = NULL;
  return 0;
}
static void __exit tmod_vpkt_exit(void) {
  tbpkt_rx_handler.indication = tmod_vpkt_saved_indication;
  remove_proc_entry("tmod_vpkt", NULL);
}
module_init(tmod_vpkt_init);
module_exit(tmod_vpkt_exit);
MODULE_LICENSE("GPL");
