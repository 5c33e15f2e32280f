// A test module that serves ASIC interrupt sources as a packet driver would:
// it registers callbacks for the bits `first` and then `second` (and `first`
// once more, and another callback for `first`), and lists the registrations and
// every call in /proc/tmod_vatek_cb.
#include "linux/module.h"
#include "linux/proc_fs.h"
#include "linux/seq_file.h"
#include "linux/spinlock.h"
#include "vatek/vatek_pci.h"

// Mode 0444 leaves both read-only in sysfs, so the bit a callback logs stays the one it was
// registered for at load.
static int first = 16;
static int second = 25;
module_param(first, int, 0444);
module_param(second, int, 0444);

#define TMOD_CALLS 64
static struct {
  int asic;
  u32 bit;
  u32 status;
} calls[TMOD_CALLS];
// Guarded by calls_lock; entries below this index are complete.
static int ncalls;
static int results[4];
static DEFINE_SPINLOCK(calls_lock);

static void record(int asic, u32 bit, u32 status) {
  unsigned long flags;
  // Interrupts go off with the lock: a callback arriving by interrupt on a CPU already holding it
  // in show would otherwise spin forever.
  spin_lock_irqsave(&calls_lock, flags);
  // The log doesn't wrap: after 64 entries the earliest stay and later calls are dropped.
  if (ncalls < TMOD_CALLS) calls[ncalls++] = {asic, bit, status};
  spin_unlock_irqrestore(&calls_lock, flags);
}
static void cb_first(int asic, u32 status) { record(asic, (u32)first, status); }
static void cb_second(int asic, u32 status) { record(asic, (u32)second, status); }
// Logs 99 rather than its registered bit, so with the defaults its calls stand apart from
// cb_first's 16.
static void cb_other(int asic, u32 status) { record(asic, 99, status); }

static int show(struct seq_file *m, void *v) {
  // Needs no lock, as init fills results before the proc entry exists.
  seq_printf(m, "reg %d %d %d %d\n", results[0], results[1], results[2], results[3]);
  unsigned long flags;
  spin_lock_irqsave(&calls_lock, flags);
  // seq_file reruns show with a larger buffer if the text overflows, so the loop restarts at 0 and
  // consumes nothing.
  for (int i = 0; i < ncalls; i++) seq_printf(m, "%d %u %08x\n", calls[i].asic, calls[i].bit, calls[i].status);
  spin_unlock_irqrestore(&calls_lock, flags);
  return 0;
}
static int open_calls(struct inode *inode, struct file *file) { return single_open(file, show, NULL); }
static const struct file_operations calls_fops = {
    .owner = THIS_MODULE, .llseek = seq_lseek, .read = seq_read, .open = open_calls, .release = single_release,
};

static int __init tmod_vatek_cb_init(void) {
  struct vatek_int_cb a = {cb_first, (u32)first, 0, NULL};
  struct vatek_int_cb b = {cb_second, (u32)second, 0, NULL};
  struct vatek_int_cb c = {cb_other, (u32)first, 0, NULL};
  results[0] = vatek_register_int_cb(&a);
  results[1] = vatek_register_int_cb(&b);
  // Repeats the first registration unchanged, while c below shares only its bit; each outcome
  // keeps its own slot.
  results[2] = vatek_register_int_cb(&a);
  results[3] = vatek_register_int_cb(&c);
  proc_create("tmod_vatek_cb", 0444, NULL, &calls_fops);
  return 0;
}
static void __exit tmod_vatek_cb_exit(void) { remove_proc_entry("tmod_vatek_cb", NULL); }
module_init(tmod_vatek_cb_init);
module_exit(tmod_vatek_cb_exit);
MODULE_LICENSE("GPL");
