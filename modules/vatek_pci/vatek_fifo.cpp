// MAC-learning and EOAM events of the forwarding engine: the kiro interrupt
// (pending bit 22) schedules a tasklet that moves the hardware's learning caches
// and EOAM table into one software FIFO per ASIC and kind, and marks the ASIC's
// event on /dev/vatekmem. A full FIFO switches that kind's interrupt off and its
// kernel thread polls until the FIFO has room again.
#include "asm/uaccess.h"
#include "linux/err.h"
#include "linux/jiffies.h"
#include "linux/kthread.h"
#include "linux/mutex.h"
#include "linux/sched.h"
#include "linux/string.h"
#include "vatek_internal.h"
#include "vatek/vatek_mem_ioctl.h"

// Carries events from the chip to user readers in three steps: the interrupt callback masks its
// source and flags the ASIC, one tasklet drains the hardware into that ASIC's rings under the
// ring's lock, and the read calls copy entries out. The rings keep no fill count; a slot's own
// content says whether it is free. After an overflow, or in polling-only mode, a kernel thread
// runs the same drain code in place of the tasklet. Init must run before a start, and a start
// before events are stored; exit takes the steps down in the order they feed each other.
#define KIRO_MASK (1u << VATEK_INTR_KIRO)

// Forwarding-engine registers.
#define FE_TOP_EN 0x000010
#define FE_TOP_CAUSE 0x00001C
#define FE_B_EN 0x800010
#define FE_B_PEND 0x800018
#define FE_B_CAUSE 0x80001C
#define FE_A_EN 0xA00010
#define FE_A_EN_CLR 0xA00014
#define FE_A_PEND 0xA00018
#define FE_A_CAUSE 0xA0001C
#define FE_TOP_LEARN 0x5
#define FE_TOP_EOAM 0x4
#define FE_B_LEARN 0x8
#define FE_A_LEARN 0x00E00000
#define FE_A_EOAM 0x2000
#define CACHE_A_VALID 0xA80048
#define CACHE_A_ENTRIES 0xA90000
#define CACHE_A_ACK 0xA80068
#define CACHE_A_INT_EN 0xA8006C
#define CACHE_A_INT_DIS 0xA80070
#define CACHE_B_VALID 0x9C0064
#define CACHE_B_ENTRIES 0x9C8000
#define CACHE_B_ACK 0x9C0038
#define CACHE_B_INT_EN 0x9C003C
#define CACHE_B_INT_DIS 0x9C0040
#define EOAM_VALID 0x30000200
#define EOAM_ACK 0x30000208
#define EOAM_TABLE 0x30004800

// Bits of the flags field in both FIFO kinds, changed under the FIFO's lock once init is done.
// FIFO_INT_ENABLED mirrors what was last written to the hardware, so repeated enables and disables
// cost no register access.
#define FIFO_STARTED 0x1
#define FIFO_INT_ENABLED 0x2
#define FIFO_OVERFLOW 0x4

#define MAC_FIFO_ENTRIES 256
#define MAC_ENTRY_WORDS 8
#define MAC_ENTRY_BYTES (MAC_ENTRY_WORDS * 4)
#define EOAM_FIFO_ENTRIES 128
// Marks a free EOAM slot. Init has to fill the ring with it, because a zeroed slot counts as
// occupied and the first event would be taken for an overflow.
#define EOAM_EMPTY 0xFFFF
#define EOAM_POLL_MSECS 64

// Ring in which a slot is free while its first two words are zero. rd equal to wr therefore means
// empty when that slot is free and full when it is taken, so all 256 slots can be used.
struct vatek_mac_learning_fifo {
  spinlock_t lock;
  u8 asic;
  u8 flags;
  u32 rd;
  u32 wr;
  // Counts cache reads cut short by a full ring, not lost entries. One pass over both caches can
  // add 2.
  u32 overflows;
  u32 rd_wraps;
  u32 wr_wraps;
  u32 entries[MAC_FIFO_ENTRIES][MAC_ENTRY_WORDS];
};

// Same ring scheme with one word per slot, where EOAM_EMPTY and not zero marks a free one.
struct vatek_eoam_intr_fifo {
  spinlock_t lock;
  u8 asic;
  u8 flags;
  u32 rd;
  u32 wr;
  u32 overflows;
  u32 rd_wraps;
  u32 wr_wraps;
  u32 entries[EOAM_FIFO_ENTRIES];
};


static struct vatek_mac_learning_fifo g_vatek_mac_fifo[VATEK_MAX_DEVICES];
static struct vatek_eoam_intr_fifo g_vatek_eoam_fifo[VATEK_MAX_DEVICES];
static struct task_struct *vatek_mac_learning_task;
static struct task_struct *vatek_eoam_intr_task;
static int g_vatek_mac_learning_polling_only_mode;
// The thread sleeps twice this long between polls: 32 gives 64 ms, and the 128 of polling-only
// mode gives 256 ms.
static int tebo_mac_learning_wait_msecs = 32;
// Set to 1 by the interrupt callback and back to 0 once the shared tasklet has served that ASIC.
static atomic_t vatek_kiro_intr_asic_id[VATEK_MAX_DEVICES];
static int vatek_kiro_stopping;
static struct tasklet_struct vatek_kiro_intr_tasklet;
// Serialises the FIFO starts (one thread of each kind) and their stop at unload.
static DEFINE_MUTEX(vatek_fifo_start_mutex);
// Readers take an entry out only once it reached the caller.
static DEFINE_MUTEX(vatek_fifo_read_mutex);

static void vatek_kiro_intr_handler(int asic, u32 status);
static struct vatek_int_cb vatek_kiro_intr_hdlr_cb = {.callback = vatek_kiro_intr_handler, .bit = VATEK_INTR_KIRO};

static unsigned int vatek_fifo_count(void) {
  // The per-ASIC arrays have VATEK_MAX_DEVICES slots, so a larger device count is cut to what they
  // hold.
  return no_of_vateks < VATEK_MAX_DEVICES ? (unsigned)no_of_vateks : VATEK_MAX_DEVICES;
}

static u32 fe_read1(unsigned int asic, u32 addr) {
  // Starts at 0 so that a read which stores nothing looks like no bits set.
  u32 v = 0;
  vatek_fe_reg_read_intr(asic, addr, 0, 1, &v);
  return v;
}

static void fe_write1(unsigned int asic, u32 addr, u32 val) { vatek_fe_reg_write_intr(asic, addr, 0, 1, &val); }

static void fe_setbits(unsigned int asic, u32 addr, u32 bits) { fe_write1(asic, addr, fe_read1(asic, addr) | bits); }

static void vatek_wake_kthread(struct task_struct *t, const char *op) {
  if (t) {
    printk(KERN_INFO "%s: wake kthread\n", op);
    wake_up_process(t);
  } else {
    printk(KERN_ALERT "%s: kthread not started\n", op);
  }
}

// Takes vatek_fifo_start_mutex, held on success: -EBUSY when the FIFO has
// started already, else the kind's thread exists afterwards (or its creation error).
static int vatek_fifo_prepare_start(spinlock_t *lock, const u8 *fifo_flags, struct task_struct **task,
                                    int (*threadfn)(void *), const char *name, const char *what) {
  // Stays held on success so that the caller can set FIFO_STARTED before a second start of the
  // same ASIC tests it. The caller must release it.
  mutex_lock(&vatek_fifo_start_mutex);
  unsigned long flags;
  spin_lock_irqsave(lock, flags);
  int err = (*fifo_flags & FIFO_STARTED) ? -EBUSY : 0;
  spin_unlock_irqrestore(lock, flags);
  // One thread serves all ASICs of a kind: the first start creates it, later ones find the pointer
  // set. The pointer is stored only after the IS_ERR test, since an error value kept here would
  // later be passed to wake_up_process or kthread_stop.
  if (!err && !*task) {
    struct task_struct *t = kthread_run(threadfn, NULL, "%s", name);
    if (IS_ERR(t)) {
      printk(KERN_ERR "create %s failed, error=%ld)\n", what, PTR_ERR(t));
      err = (int)PTR_ERR(t);
    } else {
      *task = t;
    }
  }
  if (err) mutex_unlock(&vatek_fifo_start_mutex);
  return err;
}

// ---- MAC learning ----

static void vatek_mac_learning_intr_enable(struct vatek_mac_learning_fifo *f) {
  // The caller holds the FIFO lock, which keeps the flag and the two register writes together.
  if (f->flags & FIFO_INT_ENABLED) return;
  f->flags |= FIFO_INT_ENABLED;
  fe_write1(f->asic, CACHE_B_INT_EN, 1);
  fe_write1(f->asic, CACHE_A_INT_EN, 1);
}

static void vatek_mac_learning_intr_disable(struct vatek_mac_learning_fifo *f) {
  if (!(f->flags & FIFO_INT_ENABLED)) return;
  f->flags &= ~FIFO_INT_ENABLED;
  fe_write1(f->asic, CACHE_B_INT_DIS, 1);
  fe_write1(f->asic, CACHE_A_INT_DIS, 1);
}

// Only the first two words decide: an entry beginning 0, 5 is occupied, one beginning 0, 0 is free
// whatever the other six words hold.
static bool mac_entry_empty(const u32 *e) { return !e[0] && !e[1]; }

// Moves the valid entries of one hardware cache into the FIFO; an entry that
// finds the FIFO full stays valid in the ASIC. Called with the FIFO lock held.
static unsigned vatek_mac_learning_read_hw_cache(struct vatek_mac_learning_fifo *f, u32 valid_addr, u32 entries_addr) {
  unsigned stored = 0;
  // Four valid words of 32 bits cover 128 cache entries.
  for (u32 w = 0; w < 4; w++) {
    u32 valid = fe_read1(f->asic, valid_addr + 4 * w);
    if (!valid) continue;
    u32 handled = 0;
    for (u32 b = 0; b < 32; b++) {
      if (!(valid & (1u << b))) continue;
      u32 *slot = f->entries[f->wr];
      // Readers free slots strictly in ring order, so a taken slot at wr means that the whole ring
      // is full.
      if (!mac_entry_empty(slot)) {
        printk(KERN_INFO "%s: fifo table overflow\n", VATEK_MACLRN_HDR);
        f->flags |= FIFO_OVERFLOW;
        f->overflows++;
        vatek_mac_learning_intr_disable(f);
        // Writes back only the bits dealt with so far. With bits 0, 1 and 5 valid and the ring
        // full on reaching bit 5, handled is 0x3, and entry 5 is found again by the next pass.
        fe_write1(f->asic, valid_addr + 4 * w, handled);
        return stored;
      }
      // Reads straight into the ring slot. The offset is in bytes: word 1, bit 3 is entry 35, at
      // 32 * 35 = 1120.
      vatek_fe_reg_read_intr(f->asic, entries_addr, MAC_ENTRY_BYTES * (32 * w + b), MAC_ENTRY_WORDS, slot);
      // An entry that reads as empty does not advance wr. Stepping over it would leave a free slot
      // in the middle of the ring, where readers would stop although entries follow. Its valid bit
      // still counts as handled.
      if (!mac_entry_empty(slot)) {
        stored++;
        if (++f->wr == MAC_FIFO_ENTRIES) {
          f->wr = 0;
          f->wr_wraps++;
        }
      }
      handled |= 1u << b;
    }
    fe_write1(f->asic, valid_addr + 4 * w, handled);
  }
  // A pass that stored nothing leaves the overflow state alone, so after an overflow the thread
  // goes on polling until something has been stored again.
  if (stored) f->flags &= ~FIFO_OVERFLOW;
  return stored;
}

static void vatek_mac_learning_cache_not_empty(struct vatek_mac_learning_fifo *f) {
  if (!(f->flags & FIFO_STARTED)) return;
  // The FIFO lock is held across both caches, so no reader can free a slot in between: if cache A
  // fills the ring, the read of cache B cannot store anything and clear the overflow flag.
  unsigned a = vatek_mac_learning_read_hw_cache(f, CACHE_A_VALID, CACHE_A_ENTRIES);
  unsigned b = vatek_mac_learning_read_hw_cache(f, CACHE_B_VALID, CACHE_B_ENTRIES);
  // An overflow wakes the reader even when nothing was stored, because only reading makes room.
  if (a || b || (f->flags & FIFO_OVERFLOW)) vatek_iomem_wake_select(f->asic);
  // This is also where an overflow ends: the thread's first pass that stores everything turns the
  // interrupt on again.
  if (!ACCESS_ONCE(g_vatek_mac_learning_polling_only_mode) && !(f->flags & FIFO_OVERFLOW))
    vatek_mac_learning_intr_enable(f);
}

static void vatek_mac_learning_intr_tasklet_handler(unsigned int asic) {
  struct vatek_mac_learning_fifo *f = &g_vatek_mac_fifo[asic];
  unsigned long flags;
  spin_lock_irqsave(&f->lock, flags);
  bool overflow = false;
  // With the interrupt off the thread does the draining, and the tasklet only acknowledges the
  // causes below.
  if (f->flags & FIFO_INT_ENABLED) {
    vatek_mac_learning_cache_not_empty(f);
    overflow = f->flags & FIFO_OVERFLOW;
  }
  spin_unlock_irqrestore(&f->lock, flags);
  if (overflow) vatek_wake_kthread(vatek_mac_learning_task, "vatek_mac_learning_wake_kthread");
  // Acknowledged from the inside out: the caches, then the A and B causes, then the top level.
  // This also happens when the drain above was skipped.
  fe_write1(asic, CACHE_B_ACK, 1);
  fe_write1(asic, CACHE_A_ACK, 1);
  fe_write1(asic, FE_A_CAUSE, FE_A_LEARN);
  fe_write1(asic, FE_B_CAUSE, FE_B_LEARN);
  fe_write1(asic, FE_TOP_CAUSE, FE_TOP_LEARN);
}

static int vatek_mac_learning_kthread(void *data) {
  while (!kthread_should_stop()) {
    // Sleepy before the pass: a wake-up during the pass is not lost.
    set_current_state(TASK_INTERRUPTIBLE);
    bool overflow = false;
    for (unsigned i = 0; i < vatek_fifo_count(); i++) {
      struct vatek_mac_learning_fifo *f = &g_vatek_mac_fifo[i];
      unsigned long flags;
      spin_lock_irqsave(&f->lock, flags);
      vatek_mac_learning_cache_not_empty(f);
      overflow |= (f->flags & FIFO_OVERFLOW) != 0;
      spin_unlock_irqrestore(&f->lock, flags);
    }
    // A stop arriving between the loop test and the state change has already spent its wake-up.
    // Without this second test the thread could then sleep with nobody left to wake it, and
    // kthread_stop would wait forever.
    if (kthread_should_stop()) break;
    if (!ACCESS_ONCE(g_vatek_mac_learning_polling_only_mode) && !overflow) {
      printk(KERN_INFO "%s: kthread sleep maximum\n", VATEK_MACLRN_HDR);
      schedule();
    } else {
      schedule_timeout(msecs_to_jiffies(2 * ACCESS_ONCE(tebo_mac_learning_wait_msecs)));
    }
  }
  // The break above leaves the loop with the task still marked as sleeping.
  __set_current_state(TASK_RUNNING);
  return 0;
}

int vatek_mac_learning_fifo_start(unsigned int asic) {
  if (asic >= vatek_fifo_count()) return -ENODEV;
  struct vatek_mac_learning_fifo *f = &g_vatek_mac_fifo[asic];
  int err = vatek_fifo_prepare_start(&f->lock, &f->flags, &vatek_mac_learning_task, vatek_mac_learning_kthread,
                                     "vatek_mac_learning_kthread", "mac_learning_kthread");
  if (err) return err;
  unsigned long flags;
  // Stable until the mutex is released, because the mode is changed under the same mutex.
  bool polling = ACCESS_ONCE(g_vatek_mac_learning_polling_only_mode);
  spin_lock_irqsave(&f->lock, flags);
  f->flags |= FIFO_STARTED;
  if (polling)
    vatek_mac_learning_intr_disable(f);
  else
    vatek_mac_learning_intr_enable(f);
  spin_unlock_irqrestore(&f->lock, flags);
  // The thread may be in its sleep without timeout, which it enters when it finds neither polling
  // mode nor an overflow.
  if (polling) vatek_wake_kthread(vatek_mac_learning_task, "vatek_mac_learning_wake_kthread");
  mutex_unlock(&vatek_fifo_start_mutex);
  // The enables in the forwarding engine come last, when the FIFO is marked started and can take
  // entries.
  fe_setbits(asic, FE_A_EN, FE_A_LEARN);
  fe_setbits(asic, FE_B_EN, FE_B_LEARN);
  fe_setbits(asic, FE_TOP_EN, FE_TOP_LEARN);
  return 0;
}

void vatek_mac_learning_set_polling_mode(unsigned long mode) {
  if (mode > 1) {
    printk(KERN_ALERT "\n%s: polling mode %lu unknown", VATEK_MACLRN_HDR, mode);
    return;
  }
  // Keeps starts out while the mode changes: a FIFO started earlier is visited by the loop below,
  // one started later reads the new mode itself.
  mutex_lock(&vatek_fifo_start_mutex);
  ACCESS_ONCE(tebo_mac_learning_wait_msecs) = mode ? 128 : 32;
  ACCESS_ONCE(g_vatek_mac_learning_polling_only_mode) = (int)mode;
  for (unsigned i = 0; i < vatek_fifo_count(); i++) {
    struct vatek_mac_learning_fifo *f = &g_vatek_mac_fifo[i];
    unsigned long flags;
    spin_lock_irqsave(&f->lock, flags);
    bool started = f->flags & FIFO_STARTED;
    if (started) {
      if (mode)
        vatek_mac_learning_intr_disable(f);
      else
        vatek_mac_learning_intr_enable(f);
    }
    spin_unlock_irqrestore(&f->lock, flags);
    // Only the switch to polling needs a wake-up. On the way back the thread's timed sleep runs
    // out, it makes one more pass and then sleeps until woken.
    if (started && mode) vatek_wake_kthread(vatek_mac_learning_task, "vatek_mac_learning_wake_kthread");
  }
  mutex_unlock(&vatek_fifo_start_mutex);
  printk(KERN_INFO "\n%s: polling only mode %s", VATEK_MACLRN_HDR, mode ? "Enabled" : "Disabled");
}

void vatek_mac_learning_wake_kthread_if_in_polling_mode(unsigned long value) {
  printk(KERN_INFO "\n%s: sw read %lu", VATEK_MACLRN_HDR, value);
}

// Entries leave the FIFO only once they reached the caller: a fault leaves the
// rest where it is.
ssize_t vatek_mac_learning_fifo_read(unsigned int asic, char __user *buf, size_t count) {
  static const char *const op = "vatek_mac_learning_fifo_read";
  if (!buf) {
    printk(KERN_ALERT "%s(%d): read buffer is NULL\n", op, asic);
    return 0;
  }
  if (count < MAC_ENTRY_BYTES) {
    printk(KERN_ALERT "%s(%d): read buffer size(%d) < minimum(%d)\n", op, asic, (int)count, MAC_ENTRY_BYTES);
    return 0;
  }
  if (asic >= vatek_fifo_count()) {
    printk(KERN_ALERT "%s(%d): no fifo found\n", op, asic);
    return 0;
  }
  struct vatek_mac_learning_fifo *f = &g_vatek_mac_fifo[asic];
  // Only whole entries are returned: a count of 100 gives room for 3, and the last 4 bytes stay
  // unused.
  size_t max = count / MAC_ENTRY_BYTES, delivered = 0;
  bool fault = false;
  // Makes this caller the only one to move rd, although the spinlock is dropped during the copy.
  // copy_to_user may sleep, which a spinlock forbids and a mutex allows.
  mutex_lock(&vatek_fifo_read_mutex);
  for (;;) {
    compat_u32 out[MAC_ENTRY_WORDS];
    unsigned long flags;
    spin_lock_irqsave(&f->lock, flags);
    u32 *e = f->entries[f->rd];
    // Tested before the room check, so that the wake-up below is given only when an entry really
    // is left over.
    if (!(f->flags & FIFO_STARTED) || mac_entry_empty(e)) {
      spin_unlock_irqrestore(&f->lock, flags);
      break;
    }
    if (delivered == max) {
      vatek_iomem_wake_select(asic);  // more waits: poll reports it again
      spin_unlock_irqrestore(&f->lock, flags);
      break;
    }
    for (int i = 0; i < MAC_ENTRY_WORDS; i++) out[i] = e[i];
    spin_unlock_irqrestore(&f->lock, flags);
    if (copy_to_user(buf + MAC_ENTRY_BYTES * delivered, out, sizeof out)) {
      fault = true;
      break;
    }
    spin_lock_irqsave(&f->lock, flags);
    // The slot is still the one copied: rd moves only under the read mutex, and the drain code
    // never writes to a taken slot. Zeroing these two words is what frees it.
    e[0] = e[1] = 0;
    if (++f->rd == MAC_FIFO_ENTRIES) {
      f->rd = 0;
      f->rd_wraps++;
    }
    spin_unlock_irqrestore(&f->lock, flags);
    delivered++;
  }
  mutex_unlock(&vatek_fifo_read_mutex);
  // A fault after some entries were delivered returns their byte count, and the entry that failed
  // stays at rd for the next read. An empty FIFO returns 0 without waiting.
  if (fault && !delivered) return -EFAULT;
  return (ssize_t)(MAC_ENTRY_BYTES * delivered);
}

// ---- EOAM ----

static void vatek_eoam_intr_disable(struct vatek_eoam_intr_fifo *f) {
  if (!(f->flags & FIFO_INT_ENABLED)) return;
  f->flags &= ~FIFO_INT_ENABLED;
  // Switched off through the separate clear register, so the learning bits that share FE_A_EN are
  // not touched.
  fe_write1(f->asic, FE_A_EN_CLR, FE_A_EOAM);
}

static void vatek_eoam_intr_enable(struct vatek_eoam_intr_fifo *f) {
  if (f->flags & FIFO_INT_ENABLED) return;
  f->flags |= FIFO_INT_ENABLED;
  fe_setbits(f->asic, FE_A_EN, FE_A_EOAM);
}

static void vatek_eoam_ack_entries(unsigned int asic, u32 mask) {
  static constexpr u32 ctl[] = {1, 0, 1};
  // Writes the pair of control word and mask three times, with the control word going 1, 0, 1. The
  // mask names the table words taken: 0x5 stands for words 0 and 2.
  for (u32 c : ctl) {
    u32 words[2] = {c, mask};
    vatek_fe_reg_write_intr(asic, EOAM_ACK, 0, 2, words);
  }
}

static void vatek_eoam_ack_intr(unsigned int asic) {
  fe_write1(asic, FE_A_CAUSE, FE_A_EOAM);
  fe_write1(asic, FE_TOP_CAUSE, FE_TOP_EOAM);
}

// Moves the EOAM table into the FIFO; called with the FIFO lock held.
// The interrupt cause is latched by every new event. Once the valid word shows
// entries the cause is acknowledged before the table is read: an event that
// lands while the table is being read raises it again and is taken at the next
// pass, where acknowledged after the read it would be cleared unseen and the
// event left in the table. An empty pass writes nothing: the top-level EOAM bit
// is also part of the learning acknowledgement, and a learning event still
// latched there must stay latched. The valid word is not read again after the
// acknowledgement: an event taken then would leave the cause latched with the
// table empty, and the interrupt would come back to a pass that has nothing to
// acknowledge.
static void vatek_eoam_intr_hw_read(struct vatek_eoam_intr_fifo *f) {
  u32 valid = fe_read1(f->asic, EOAM_VALID);
  if (!valid) return;
  vatek_eoam_ack_intr(f->asic);
  u32 mask = 0;
  for (u32 b = 0; b < 32; b++) {
    if (!(valid & (1u << b))) continue;
    u32 word = fe_read1(f->asic, EOAM_TABLE + 4 * b);
    // On a full ring the word just read is dropped and its bit is left out of the mask, so it
    // stays in the table for the thread's next pass.
    if (f->entries[f->wr] != EOAM_EMPTY) {
      printk(KERN_INFO "%s: fifo table overflow\n", VATEK_EOAM_HDR);
      f->flags |= FIFO_OVERFLOW;
      f->overflows++;
      vatek_eoam_ack_entries(f->asic, mask);
      vatek_eoam_intr_disable(f);
      vatek_iomem_wake_select(f->asic);
      return;
    }
    f->entries[f->wr] = word;
    mask |= 1u << b;
    if (++f->wr == EOAM_FIFO_ENTRIES) {
      f->wr = 0;
      f->wr_wraps++;
    }
  }
  vatek_eoam_ack_entries(f->asic, mask);
  vatek_iomem_wake_select(f->asic);
  // Reached only when every valid entry found room, so the overflow is over and the interrupt may
  // come back on.
  f->flags &= ~FIFO_OVERFLOW;
  vatek_eoam_intr_enable(f);
}

static void vatek_eoam_intr_tasklet_handler(unsigned int asic) {
  struct vatek_eoam_intr_fifo *f = &g_vatek_eoam_fifo[asic];
  unsigned long flags;
  bool overflow = false;
  spin_lock_irqsave(&f->lock, flags);
  if (f->flags & FIFO_INT_ENABLED) {
    vatek_eoam_intr_hw_read(f);
    overflow = f->flags & FIFO_OVERFLOW;
  }
  spin_unlock_irqrestore(&f->lock, flags);
  // Woken after the lock is dropped. The overflow has switched the EOAM interrupt off, so from
  // here the thread has to fetch the remaining entries.
  if (overflow) vatek_wake_kthread(vatek_eoam_intr_task, "vatek_eoam_intr_wake_kthread");
}

static int vatek_eoam_intr_kthread(void *data) {
  while (!kthread_should_stop()) {
    set_current_state(TASK_INTERRUPTIBLE);
    printk(KERN_INFO "%s: kthread wokeup \n", VATEK_EOAM_HDR);
    bool overflow = false;
    for (unsigned i = 0; i < vatek_fifo_count(); i++) {
      struct vatek_eoam_intr_fifo *f = &g_vatek_eoam_fifo[i];
      unsigned long flags;
      spin_lock_irqsave(&f->lock, flags);
      if (f->flags & FIFO_STARTED) vatek_eoam_intr_hw_read(f);
      overflow |= (f->flags & FIFO_OVERFLOW) != 0;
      spin_unlock_irqrestore(&f->lock, flags);
    }
    if (kthread_should_stop()) break;
    // There is no polling-only mode here: the timed sleep of 64 ms is used only while some FIFO is
    // in overflow.
    if (!overflow) {
      printk(KERN_INFO "%s: kthread sleep maximum\n", VATEK_EOAM_HDR);
      schedule();
    } else {
      schedule_timeout(msecs_to_jiffies(EOAM_POLL_MSECS));
    }
  }
  __set_current_state(TASK_RUNNING);
  return 0;
}

int vatek_eoam_intr_fifo_start(unsigned int asic) {
  if (asic >= vatek_fifo_count()) return -ENODEV;
  struct vatek_eoam_intr_fifo *f = &g_vatek_eoam_fifo[asic];
  int err = vatek_fifo_prepare_start(&f->lock, &f->flags, &vatek_eoam_intr_task, vatek_eoam_intr_kthread,
                                     "vatek_eoam_intr_kthread", "eoam_intr_kthread");
  if (err) return err;
  unsigned long flags;
  spin_lock_irqsave(&f->lock, flags);
  f->flags |= FIFO_STARTED;
  spin_unlock_irqrestore(&f->lock, flags);
  mutex_unlock(&vatek_fifo_start_mutex);
  fe_setbits(asic, FE_TOP_EN, FE_TOP_EOAM);
  // The lock is taken again because the enable changes the flags. If the thread's pass has already
  // enabled the interrupt in the meantime, this call does nothing.
  spin_lock_irqsave(&f->lock, flags);
  vatek_eoam_intr_enable(f);
  spin_unlock_irqrestore(&f->lock, flags);
  return 0;
}

ssize_t vatek_eoam_intr_fifo_read(unsigned int asic, void __user *ureq) {
  static const char *const op = "vatek_eoam_intr_fifo_read";
  struct vatek_eoam_req req = {};
  // A null request skips the copy and leaves req zeroed, so it ends in the null buffer message
  // below.
  if (ureq && copy_from_user(&req, ureq, sizeof req)) return -EFAULT;
  u32 __user *out = (u32 __user *)compat_ptr(req.buf);
  u32 count = req.count;
  if (!ureq || !out) {
    printk(KERN_ALERT "%s(%d): read buffer is NULL\n", op, asic);
    return 0;
  }
  if (!count) {
    printk(KERN_ALERT "%s(%d): read buffer cannot be 0", op, asic);
    return 0;
  }
  if (asic >= vatek_fifo_count()) {
    printk(KERN_ALERT "%s(%d): no fifo found\n", op, asic);
    return 0;
  }
  struct vatek_eoam_intr_fifo *f = &g_vatek_eoam_fifo[asic];
  u32 delivered = 0;
  bool fault = false;
  mutex_lock(&vatek_fifo_read_mutex);
  // The count is in words while the result is in bytes: a count of 10 returns at most 40.
  while (delivered < count) {
    unsigned long flags;
    spin_lock_irqsave(&f->lock, flags);
    u32 word = f->entries[f->rd];
    bool empty = !(f->flags & FIFO_STARTED) || word == EOAM_EMPTY;
    spin_unlock_irqrestore(&f->lock, flags);
    if (empty) break;
    // Done without the spinlock because put_user may sleep. The word leaves the ring only
    // afterwards, so a fault loses nothing.
    if (put_user(word, out + delivered)) {
      fault = true;
      break;
    }
    spin_lock_irqsave(&f->lock, flags);
    f->entries[f->rd] = EOAM_EMPTY;
    if (++f->rd == EOAM_FIFO_ENTRIES) {
      f->rd = 0;
      f->rd_wraps++;
    }
    spin_unlock_irqrestore(&f->lock, flags);
    delivered++;
  }
  // A filled buffer marks the event again without looking whether more waits, so the read that
  // follows may return 0.
  if (delivered == count) {
    unsigned long flags;
    spin_lock_irqsave(&f->lock, flags);
    vatek_iomem_wake_select(asic);
    spin_unlock_irqrestore(&f->lock, flags);
  }
  mutex_unlock(&vatek_fifo_read_mutex);
  if (fault && !delivered) return -EFAULT;
  return 4 * (ssize_t)delivered;
}

// ---- the kiro interrupt ----

static void vatek_kiro_intr_handler(int asic, u32 status) {
  // Masked before anything else, so that the cause still pending cannot raise the interrupt again
  // before the tasklet has drained it. The tasklet unmasks it; while stopping it stays masked.
  vatek_set_intr_mask((unsigned)asic, KIRO_MASK);
  if (ACCESS_ONCE(vatek_kiro_stopping) || (unsigned)asic >= vatek_fifo_count()) return;
  atomic_set(&vatek_kiro_intr_asic_id[asic], 1);
  tasklet_schedule(&vatek_kiro_intr_tasklet);
}

static void vatek_kiro_intr_tasklet_handler(unsigned long data) {
  for (unsigned asic = 0; asic < vatek_fifo_count(); asic++) {
    if (atomic_read(&vatek_kiro_intr_asic_id[asic]) != 1) continue;
    u32 a = fe_read1(asic, FE_A_PEND);
    u32 b = fe_read1(asic, FE_B_PEND);
    if (a & FE_A_EOAM) vatek_eoam_intr_tasklet_handler(asic);
    if ((a & FE_A_LEARN) || (b & FE_B_LEARN)) vatek_mac_learning_intr_tasklet_handler(asic);
    // Must come before the unmask. A new interrupt sets this flag to 1, and clearing it afterwards
    // would wipe that out, leaving the source masked with no pass to unmask it.
    atomic_set(&vatek_kiro_intr_asic_id[asic], 0);
    vatek_clr_intr_mask(asic, KIRO_MASK);
  }
}

void vatek_kiro_intr_enable(unsigned int asic) { vatek_clr_intr_mask(asic, KIRO_MASK); }

void vatek_kiro_intr_init(void) {
  vatek_kiro_stopping = 0;
  vatek_mac_learning_task = NULL;
  vatek_eoam_intr_task = NULL;
  g_vatek_mac_learning_polling_only_mode = 0;
  tebo_mac_learning_wait_msecs = 32;
  tasklet_init(&vatek_kiro_intr_tasklet, vatek_kiro_intr_tasklet_handler, 0);
  if (!vatek_register_int_cb(&vatek_kiro_intr_hdlr_cb))
    printk(KERN_ALERT "%s: failed to register interrupt handler for Kiro\n", "vatek_kiro_intr_init");
  for (unsigned i = 0; i < vatek_fifo_count(); i++) {
    struct vatek_mac_learning_fifo *m = &g_vatek_mac_fifo[i];
    // Zeroing also marks every MAC slot as free and the FIFO as not started.
    memset(m, 0, sizeof *m);
    spin_lock_init(&m->lock);
    m->asic = (u8)i;
    struct vatek_eoam_intr_fifo *e = &g_vatek_eoam_fifo[i];
    memset(e, 0, sizeof *e);
    spin_lock_init(&e->lock);
    e->asic = (u8)i;
    for (u32 &w : e->entries) w = EOAM_EMPTY;
    atomic_set(&vatek_kiro_intr_asic_id[i], 0);
  }
}

// The callback stops scheduling, the tasklet is drained, the interrupts go off,
// and only then the threads stop.
void vatek_kiro_intr_exit(void) {
  // Set before the sources are masked, because a tasklet still running unmasks its source at the
  // end. An interrupt let through that way is masked again by the callback, which sees this flag
  // and schedules nothing.
  ACCESS_ONCE(vatek_kiro_stopping) = 1;
  smp_wmb();
  for (unsigned i = 0; i < vatek_fifo_count(); i++) vatek_set_intr_mask(i, KIRO_MASK);
  tasklet_kill(&vatek_kiro_intr_tasklet);
  unsigned long flags;
  for (unsigned i = 0; i < vatek_fifo_count(); i++) {
    struct vatek_mac_learning_fifo *f = &g_vatek_mac_fifo[i];
    spin_lock_irqsave(&f->lock, flags);
    vatek_mac_learning_intr_disable(f);
    spin_unlock_irqrestore(&f->lock, flags);
  }
  mutex_lock(&vatek_fifo_start_mutex);
  // Waits for the thread to end while holding the start mutex. That cannot deadlock, since the
  // threads take only FIFO locks, and it keeps a start from using the task meanwhile.
  if (vatek_mac_learning_task) kthread_stop(vatek_mac_learning_task);
  vatek_mac_learning_task = NULL;
  mutex_unlock(&vatek_fifo_start_mutex);
  for (unsigned i = 0; i < vatek_fifo_count(); i++) {
    struct vatek_eoam_intr_fifo *f = &g_vatek_eoam_fifo[i];
    spin_lock_irqsave(&f->lock, flags);
    vatek_eoam_intr_disable(f);
    spin_unlock_irqrestore(&f->lock, flags);
  }
  mutex_lock(&vatek_fifo_start_mutex);
  if (vatek_eoam_intr_task) kthread_stop(vatek_eoam_intr_task);
  vatek_eoam_intr_task = NULL;
  mutex_unlock(&vatek_fifo_start_mutex);
}
