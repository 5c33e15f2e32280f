// The common core: the interrupt event queue, the commands every board class
// shares, the redundancy hand-shake commands, the board-class command sets and
// the panic and reboot actions.
#include "linux/list.h"
#include "linux/mempool.h"
#include "linux/module.h"
#include "linux/notifier.h"
#include "linux/slab.h"
#include "linux/uaccess.h"

#include "cpld_hvn.h"

#define CPLD_SRC "drivers/morix/cpld/common/cpld_core.c"
// The core's message level; /proc/sys/cpld/debug sets it.
static int qel_drv_log_level;
module_param(qel_drv_log_level, int, 0);

// One volatile store and no lock: a concurrent reader of the int gets the old level or the new
// one.
void cpld_core_set_log_level(int level) { ACCESS_ONCE(qel_drv_log_level) = level; }

// ======== interrupt event queue ========

static LIST_HEAD(cpld_interrupt_queue);
// Cache and pool are set together and cleared together. A NULL pool means that there is no queue:
// enqueue then drops its event and exit returns at once.
static struct kmem_cache *cpld_interrupt_cache;
static mempool_t *cpld_interrupt_pool;
// Guards the links of the queue and the seen mark of its events. It is taken with interrupts off,
// so that an interrupt on the same CPU cannot spin on a lock its own CPU holds.
static DEFINE_SPINLOCK(cpld_interrupt_status_lock);

// Builds both objects in locals and publishes them only when both exist, so a failure leaves the
// pool NULL. The pool keeps at least reserve events preallocated, for when the allocator has none
// to give.
int cpld_core_interrupt_init(int reserve) {
  struct kmem_cache *cache;
  mempool_t *pool;
  cache = kmem_cache_create("cpld", sizeof(struct cpld_interrupt_event), 0, SLAB_HWCACHE_ALIGN, NULL);
  if (!cache) goto fail;
  pool = mempool_create_slab_pool(reserve, cache);
  if (!pool) goto fail_cache;
  // The list must be ready before the pool pointer is set, because enqueue takes a non-NULL pool
  // as leave to link events.
  INIT_LIST_HEAD(&cpld_interrupt_queue);
  cpld_interrupt_cache = cache;
  cpld_interrupt_pool = pool;
  return 0;

fail_cache:
  kmem_cache_destroy(cache);
fail:
  return -ENOMEM;
}

// At unload, once every producer and consumer is gone.
void cpld_core_interrupt_exit(void) {
  if (!cpld_interrupt_pool) return;
  while (struct cpld_interrupt_event *ev = cpld_core_interrupt_current()) cpld_core_interrupt_dequeue(ev);
  // The loop above has given every queued event back, as mempool_destroy requires. The pool goes
  // before the cache, since its reserve was allocated from that cache.
  mempool_destroy(cpld_interrupt_pool);
  kmem_cache_destroy(cpld_interrupt_cache);
  cpld_interrupt_pool = NULL;
  cpld_interrupt_cache = NULL;
}

// Appends at the tail, so events are handled in order of arrival. If there is no pool or no
// element can be had, the event is dropped and the caller is not told.
void cpld_core_interrupt_enqueue(int type, u32 status, int extra) {
  unsigned long flags;
  spin_lock_irqsave(&cpld_interrupt_status_lock, flags);
  // GFP_ATOMIC because the spinlock is held with interrupts off, where an allocation must not
  // sleep.
  struct cpld_interrupt_event *ev =
      cpld_interrupt_pool ? (struct cpld_interrupt_event *)mempool_alloc(cpld_interrupt_pool, GFP_ATOMIC) : NULL;
  if (ev) {
    ev->type = type;
    ev->status = status;
    ev->extra = extra;
    // Pool elements are reused, so the mark of an earlier event has to be cleared here.
    ev->seen = 0;
    list_add_tail(&ev->link, &cpld_interrupt_queue);
    CPLD_INFO("cpld e: %p %d %08X\n", (void *)ev, type, status);
  }
  spin_unlock_irqrestore(&cpld_interrupt_status_lock, flags);
}

// Returns the head without removing it, or NULL on an empty queue. The lock is released before the
// caller uses the pointer, so the caller must know that nobody else dequeues the event meanwhile.
struct cpld_interrupt_event *cpld_core_interrupt_current(void) {
  unsigned long flags;
  spin_lock_irqsave(&cpld_interrupt_status_lock, flags);
  struct cpld_interrupt_event *ev = list_empty(&cpld_interrupt_queue)
                                        ? NULL
                                        : list_first_entry(&cpld_interrupt_queue, struct cpld_interrupt_event, link);
  spin_unlock_irqrestore(&cpld_interrupt_status_lock, flags);
  return ev;
}

// The caller holds cpld_interrupt_status_lock and ev is on the queue. The message comes first
// because ev must not be read once it is back in the pool.
static void interrupt_dequeue_locked(struct cpld_interrupt_event *ev) {
  CPLD_INFO("cpld d: %p %d %08X\n", (void *)ev, ev->type, ev->status);
  list_del(&ev->link);
  mempool_free(ev, cpld_interrupt_pool);
}

// NULL is accepted and does nothing. Any other ev must still be queued: a second dequeue of the
// same event would unlink and free it twice.
void cpld_core_interrupt_dequeue(struct cpld_interrupt_event *ev) {
  if (!ev) return;
  unsigned long flags;
  spin_lock_irqsave(&cpld_interrupt_status_lock, flags);
  interrupt_dequeue_locked(ev);
  spin_unlock_irqrestore(&cpld_interrupt_status_lock, flags);
}

// Looks at the head alone. A seen event of this type behind another one does not count, nor does a
// head that has not been shown to user space yet.
static struct cpld_interrupt_event *seen_head_locked(int type) {
  if (list_empty(&cpld_interrupt_queue)) return NULL;
  struct cpld_interrupt_event *ev = list_first_entry(&cpld_interrupt_queue, struct cpld_interrupt_event, link);
  return ev->seen && ev->type == type ? ev : NULL;
}

// Copies the status while the lock is held, since the event may be freed right after. On a return
// of 0, *status is left untouched.
int cpld_core_interrupt_seen_status(int type, u32 *status) {
  unsigned long flags;
  spin_lock_irqsave(&cpld_interrupt_status_lock, flags);
  struct cpld_interrupt_event *ev = seen_head_locked(type);
  if (ev) *status = ev->status;
  spin_unlock_irqrestore(&cpld_interrupt_status_lock, flags);
  // Only compares the pointer; with the lock released, ev must not be dereferenced any more.
  return ev != NULL;
}

// Finds and removes the event under one hold of the lock, so the head that was tested is the one
// that goes. Returns 1 if an event was removed, else 0.
int cpld_core_interrupt_remove_seen(int type) {
  unsigned long flags;
  spin_lock_irqsave(&cpld_interrupt_status_lock, flags);
  struct cpld_interrupt_event *ev = seen_head_locked(type);
  if (ev) interrupt_dequeue_locked(ev);
  spin_unlock_irqrestore(&cpld_interrupt_status_lock, flags);
  return ev != NULL;
}

// CPLD_IOCGRPIRQSTATUS: the group of the oldest event, which becomes seen.
static int cpld_ioctl_rp_irq_status(unsigned long arg) {
  u8 rec[CPLD_REC_IRQ_STATUS] = {};
  CPLD_INFO("CPLD_IOCGRPIRQSTATUS\n");
  unsigned long flags;
  spin_lock_irqsave(&cpld_interrupt_status_lock, flags);
  if (!list_empty(&cpld_interrupt_queue)) {
    struct cpld_interrupt_event *ev = list_first_entry(&cpld_interrupt_queue, struct cpld_interrupt_event, link);
    // The event stays queued. The mark lets seen_status and remove_seen find it later, so they act
    // on the event user space was told about and not on a newer one.
    ev->seen = 1;
    CPLD_INFO("cpld q: %p %d %08X\n", (void *)ev, ev->type, ev->status);
    // Type n sets byte n - 1. A type outside the range leaves the record all zero, which is also
    // what an empty queue gives.
    if (ev->type >= CPLD_IRQ_LOCAL && ev->type <= CPLD_IRQ_PRYL) rec[ev->type - 1] = 1;
  }
  spin_unlock_irqrestore(&cpld_interrupt_status_lock, flags);
  // Copied out after the unlock, because a copy to user memory may fault and sleep.
  return cpld_copy_out(arg, rec, sizeof rec);
}

// ======== core commands ========

// The boot monitor checks this pattern in bits 8-27 of a cookie the system wrote.
#define CPLD_COOKIE_PATTERN 0xC0DE5u
// Bit 31 of the cookie word. While it is set in the register, a new cookie is refused with -EBUSY.
#define CPLD_COOKIE_VALID 0x80000000u

// Two BCD digits to a number: 0x42 gives 4 * 10 + 2 = 42.
static u8 from_bcd(u32 v) { return (u8)(((v >> 4) & 0xf) * 10 + (v & 0xf)); }

// Route-processor model codes by subtype (0: no code).
static constexpr u8 rp_model_code[29] = {1, 2, 3, 4, 0, 7, 9, 11, 13, 11, 8, 10, 0, 14, 5,
                                         6, 15, 16, 17, 18, 18, 13, 19, 20, 21, 0, 23, 24, 25};

static u32 board_class_code(int cls) {
  switch (cls) {
    case QRSD_BDTYPE_RP: return 1;
    case QRSD_BDTYPE_FP: return 2;
    case QRSD_BDTYPE_CC: return 3;
    case QRSD_BDTYPE_CC2: return 5;
    default: return 0;
  }
}

// Only these two classes have subtype codes. A CC board gives 4 for subtype 4 and 0 otherwise; an
// FP board gives 1 for subtype 3, and 0 for subtypes without a case, such as 5 and 6.
static u32 card_subtype_code(int cls, int subtype) {
  if (cls == QRSD_BDTYPE_CC) return subtype == 4 ? 4 : 0;
  if (cls != QRSD_BDTYPE_FP) return 0;
  switch (subtype) {
    case 1: return 2;
    case 2: return 3;
    case 3: return 1;
    case 4: return 4;
    case 7: return 9;
    case 8: return 10;
    default: return 0;
  }
}

// Splits the version word into bytes, lowest first. With bcd set, 0x12345678 gives revision 0x78
// and version 56, 34, 12; the revision is never converted from BCD.
int cpld_core_ioctl_get_version(unsigned long arg, int bcd) {
  struct cpld_version_rec rec;
  // Clears any padding too, so that no old stack bytes are copied to user space with the record.
  memset(&rec, 0, sizeof rec);
  if (!cpld_iomem) return -ENODEV;
  u32 v = cpld_get(CPLD_cp_version);
  rec.revision = (u8)v;
  for (int i = 0; i < 3; i++) {
    u32 b = (v >> (8 * (i + 1))) & 0xff;
    rec.version[i] = bcd ? from_bcd(b) : (u8)b;
  }
  rec.board_class = board_class_code(qrsd_gbdtype);
  rec.card_subtype = card_subtype_code(qrsd_gbdtype, qrsd_subtype);
  // Stays 0 for other board classes, for subtypes outside 0 to 28 and for the table's empty
  // entries 4, 12 and 25.
  u32 model = 0;
  if (qrsd_gbdtype == QRSD_BDTYPE_RP && qrsd_subtype >= 0 && qrsd_subtype < (int)ARRAY_SIZE(rp_model_code))
    model = rp_model_code[qrsd_subtype];
  rec.rp_model = model;
  rec.bdtype_64 = qrsd_bdtype == 64;
  return cpld_copy_out(arg, &rec, sizeof rec);
}

// The lowest set bit of bits 0 to 11 decides and higher ones are ignored: 0x402 has bits 1 and 10
// set and gives codes[1], which is 9. With none of them set the code is 0.
static int cpld_core_ioctl_get_reset_reason(unsigned long arg) {
  static constexpr u8 codes[12] = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 11, 12};
  if (!cpld_iomem) return -ENODEV;
  u32 v = cpld_get(CPLD_cp_reset_reason), code = 0;
  for (unsigned i = 0; i < ARRAY_SIZE(codes); i++)
    if (v & (1u << i)) {
      code = codes[i];
      break;
    }
  return put_user(code, (u32 __user *)arg);
}

// Takes the word apart without changing the register. 0x9C0DE542 reads as valid 1, type 1, data
// 0x42 and word 0x1C0DE542.
static int cpld_core_ioctl_get_magic_cookie(unsigned long arg) {
  struct cpld_cookie_rec rec;
  memset(&rec, 0, sizeof rec);
  u32 v;
  int err = cpld_get_locked(CPLD_cp_magic_cookie, &v);
  if (err) return err;
  rec.valid = bit(v, 31);
  rec.type = field(v, 28, 3);
  rec.data = (u8)v;
  rec.word = v & ~CPLD_COOKIE_VALID;
  return cpld_copy_out(arg, &rec, sizeof rec);
}

static int cpld_core_ioctl_set_magic_cookie(unsigned long arg) {
  struct cpld_cookie_rec rec;
  if (cpld_copy_in(&rec, arg, sizeof rec)) return -EFAULT;
  // The type checks apply to a record with valid 0 as well, although its type does not enter the
  // word then.
  if (rec.type == 7) return -EINVAL;
  if (rec.type >= 4 && rec.type <= 6 && qrsd_gbdtype != QRSD_BDTYPE_FP) return -EINVAL;
  if (!cpld_iomem) return -ENODEV;
  u32 word;
  // A valid record is composed: type 2 with data 0x10 gives 0xAC0DE510. Otherwise the caller's raw
  // word is stored with bit 31 cleared.
  if (rec.valid)
    word = ((u32)(rec.valid & 1) << 31) | ((u32)(rec.type & 7) << 28) | (CPLD_COOKIE_PATTERN << 8) | rec.data;
  else
    word = rec.word & ~CPLD_COOKIE_VALID;
  // Held to the end of the function, so that the busy test and the store are one step and two
  // writers cannot both find the register free.
  cpld_lock_guard g;
  // The boot monitor has not taken the previous cookie yet.
  if (cpld_get(CPLD_cp_magic_cookie) & CPLD_COOKIE_VALID) return -EBUSY;
  cpld_put(CPLD_cp_magic_cookie, word);
  return 0;
}

// Bits 6 down to 3 go to bytes 0 to 3 and the low three bits to byte 4: 0x4D gives 1, 0, 0, 1, 5.
static int cpld_core_ioctl_get_status(unsigned long arg) {
  u8 rec[CPLD_REC_STATUS] = {};
  u32 v;
  int err = cpld_get_locked(CPLD_cp_status, &v);
  if (err) return err;
  rec[0] = bit(v, 6);
  rec[1] = bit(v, 5);
  rec[2] = bit(v, 4);
  rec[3] = bit(v, 3);
  rec[4] = field(v, 0, 3);
  return cpld_copy_out(arg, rec, sizeof rec);
}

static int cpld_core_ioctl_control_status(unsigned long arg) {
  u8 rec[CPLD_REC_CONTROL] = {};
  CPLD_INFO("CPLD_IOCGCPCONTROL\n");
  u32 v;
  int err = cpld_get_locked(CPLD_cp_reset_control, &v);
  if (err) return err;
  for (unsigned n = 0; n < sizeof rec; n++) rec[n] = bit(v, n);
  // 0xFF, which a single bit cannot yield, marks bits 3 and 4 as not reported on a route
  // processor. control_bits leaves the same two alone.
  if (cpld_is_rp()) rec[3] = rec[4] = 0xFF;
  return cpld_copy_out(arg, rec, sizeof rec);
}

// Bits 0-2 and 5-7 switch on every board; bits 3 and 4 are left alone on a route processor.
static u32 control_bits(unsigned long arg) { return (u32)arg & (0xE7u | (cpld_is_rp() ? 0 : 0x18u)); }

// Bits that are 0 in arg keep their state; this call cannot switch one off. An arg of 0xFF is cut
// to 0xE7 on a route processor and stays 0xFF elsewhere.
static int cpld_core_ioctl_control_enable(unsigned long arg) {
  CPLD_INFO("CPLD_IOCTCPCONTROLENABLE\n");
  return cpld_change(CPLD_cp_reset_control, 0, control_bits(arg));
}

static int cpld_core_ioctl_control_disable(unsigned long arg) {
  CPLD_INFO("CPLD_IOCTCPCONTROLDISABLE\n");
  return cpld_change(CPLD_cp_reset_control, control_bits(arg), 0);
}

// The word 0x56 gives 2 from bits 0-1, 5 from bits 2-5 and 1 from bit 6. On a route processor the
// last byte is 0xFF instead.
static int cpld_core_ioctl_led_status(unsigned long arg) {
  u8 rec[CPLD_REC_LED_STATUS] = {};
  CPLD_INFO("CPLD_IOCGCPLESTATUS\n");
  u32 v;
  int err = cpld_get_locked(CPLD_cp_led_control, &v);
  if (err) return err;
  rec[0] = field(v, 0, 2);
  rec[1] = field(v, 2, 4);
  rec[2] = cpld_is_rp() ? 0xFF : bit(v, 6);
  return cpld_copy_out(arg, rec, sizeof rec);
}

static int cpld_core_ioctl_debug_status(unsigned long arg) {
  u8 rec[CPLD_REC_DEBUG_STATUS] = {};
  CPLD_INFO("CPLD_IOCGCPDEBUGSTATUS\n");
  u32 v;
  int err = cpld_get_locked(CPLD_cp_debug_control, &v);
  if (err) return err;
  rec[0] = field(v, 0, 3);
  rec[1] = field(v, 8, 3);
  return cpld_copy_out(arg, rec, sizeof rec);
}

static int cpld_core_ioctl_debug_out_set(unsigned long arg) {
  CPLD_INFO("CPLD_IOCTCPDEBUGOUTSET\n");
  // All three bits of the field are cleared before the new value goes in, so no old bit survives:
  // arg 5 writes 0x500. Debug status returns this field in its second byte.
  return cpld_change(CPLD_cp_debug_control, 0x700, ((u32)arg & 7) << 8);
}

static int cpld_ioctl_rp_card_interrupt_mask_status(unsigned long arg) {
  u8 rec[CPLD_REC_CARD_MASK] = {};
  CPLD_INFO("CPLD_IOCGRPCARDINTERRUPTMASKSTATUS\n");
  if (!cpld_is_rp()) return -EINVAL;
  u32 v;
  int err = cpld_get_locked(CPLD_rp_cardint_mask, &v);
  if (err) return err;
  for (unsigned n = 0; n < sizeof rec; n++) rec[n] = bit(v, n);
  return cpld_copy_out(arg, rec, sizeof rec);
}

static int cpld_ioctl_rp_alarm_control_status(unsigned long arg) {
  // Register bit for each byte of the record. The word 0x204 has bits 2 and 9 set and gives 0, 0,
  // 1, 0, 1, 0.
  static constexpr u8 bits[CPLD_REC_ALARM_STATUS] = {0, 1, 2, 8, 9, 10};
  u8 rec[CPLD_REC_ALARM_STATUS] = {};
  CPLD_INFO("CPLD_IOCGRPALARMCONTROLSTATUS\n");
  if (!cpld_is_rp()) return -EINVAL;
  u32 v;
  int err = cpld_get_locked(CPLD_rp_alarm_control, &v);
  if (err) return err;
  for (unsigned n = 0; n < sizeof rec; n++) rec[n] = bit(v, bits[n]);
  return cpld_copy_out(arg, rec, sizeof rec);
}

// ======== redundancy hand-shake ========

const u8 link_state_tbl[16][3] = {
    {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}, {0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1, 0, 1},
    {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}, {0, 1, 0}, {0, 1, 1},
    {1, 1, 0}, {1, 1, 1}, {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}};

// A change of the hand-shake word under cpld_lock. Its cause bits clear on a
// written 1, so the change writes 0 there and leaves pending causes pending.
static u32 pryl_change(u32 clear, u32 set) {
  u32 v = cpld_get(CPLD_rp_prylint_status);
  // set is applied after clear, so a field is replaced by passing its whole mask in clear. The
  // causes are masked last, so that even a cause bit in set is never written as 1.
  u32 w = ((v & ~clear) | set) & ~PRYL_CAUSES;
  cpld_put(CPLD_rp_prylint_status, w);
  return w;
}

static int cpld_ioctl_rp_pryl_link_state_set(unsigned long arg) {
  u8 code;
  CPLD_INFO("CPLD_IOCTRPPRYLLNKSTSET\n");
  if (!cpld_is_rp()) return -EINVAL;
  if (cpld_copy_in(&code, arg, 1)) return -EFAULT;
  // A code too large for the 4-bit field changes nothing, and the call still returns 0.
  if (code > 15) return 0;
  if (!cpld_iomem) return -ENODEV;
  cpld_lock_guard g;
  pryl_change(0xFu << PRYL_LINK_SHIFT, (u32)code << PRYL_LINK_SHIFT);
  return 0;
}

static int cpld_ioctl_rp_pryl_state(unsigned long arg) {
  CPLD_INFO("CPLD_IOCTRPPRYLSTATE\n");
  if (!cpld_is_rp()) return -EINVAL;
  if (!cpld_iomem) return -ENODEV;
  cpld_lock_guard g;
  // Only the low two bits of arg count: 5 sets state 1.
  pryl_change(3u << PRYL_STATE_SHIFT, ((u32)arg & 3) << PRYL_STATE_SHIFT);
  return 0;
}

// Two-party lock: each board raises its own bit, then reads the word back; when
// both bits are up, both boards back off and retry.
static int cpld_ioctl_rp_pryl_backplane_lock_state(unsigned long arg) {
  CPLD_INFO("CPLD_IOCTRPPRYLBPLOCKSTATE\n");
  if (!cpld_is_rp()) return -EINVAL;
  if (arg > 1) return -EINVAL;
  if (!cpld_iomem) return -ENODEV;
  unsigned long flags;
  raw_spin_lock_irqsave(&cpld_lock, flags);
  u32 v = cpld_get(CPLD_rp_prylint_status);
  // Taking the lock fails if either side's bit is up, including this board's own, so it does not
  // nest. A release (arg 0) skips this test.
  if (arg == 1 && (v & (PRYL_LOCK | PRYL_PEER_LOCK))) {
    raw_spin_unlock_irqrestore(&cpld_lock, flags);
    return -EAGAIN;
  }
  pryl_change(PRYL_LOCK, arg ? PRYL_LOCK : 0);
  // The peer may have raised its bit between the first read and the write. cpld_lock cannot
  // prevent that, as it only orders the CPUs of this board; the read-back detects it.
  v = cpld_get(CPLD_rp_prylint_status);
  if ((v & PRYL_LOCK) && (v & PRYL_PEER_LOCK)) {
    // Withdraws only this board's bit and writes the causes as 0, so that pending ones stay
    // pending.
    cpld_put(CPLD_rp_prylint_status, v & ~PRYL_LOCK & ~PRYL_CAUSES);
    raw_spin_unlock_irqrestore(&cpld_lock, flags);
    CPLD_INFO("CPLD_IOCTRPPRYLBPLOCKSTATE conflict, unlock and retry\n");
    return -EAGAIN;
  }
  raw_spin_unlock_irqrestore(&cpld_lock, flags);
  return 0;
}

static int cpld_ioctl_rp_pryl_interrupt_status(unsigned long arg) {
  u8 rec[CPLD_REC_PRYL_STATUS] = {};
  CPLD_INFO("CPLD_IOCGRPPRYLINTERRUPTSTATUS\n");
  if (!cpld_is_rp()) return -EINVAL;
  u32 v;
  // The status stored with a seen event at the head is preferred, so that the answer matches the
  // event user space was told about. Otherwise the register is read as it is now.
  if (!cpld_core_interrupt_seen_status(CPLD_IRQ_PRYL, &v)) {
    if (!cpld_iomem) return -ENODEV;
    // The guard ends with this block, so cpld_lock is already released when the record is copied
    // to user space.
    cpld_lock_guard g;
    v = cpld_get(CPLD_rp_prylint_status);
  }
  rec[0] = bit(v, 0);
  rec[1] = bit(v, 2);
  rec[2] = bit(v, 3);
  rec[3] = bit(v, 4);
  rec[4] = bit(v, 5);
  // Expands the 4-bit link code to three bytes: code 5 gives 1, 0, 1. Codes without a meaning in
  // the table, such as 0 or 15, give 0xFF three times.
  memcpy(&rec[5], link_state_tbl[field(v, PRYL_LINK_SHIFT, 4)], 3);
  rec[8] = bit(v, 13);
  rec[9] = field(v, 16, 2);
  rec[10] = field(v, PRYL_PEER_STATE_SHIFT, 2);
  rec[11] = bit(v, 20);
  rec[12] = field(v, PRYL_STATE_SHIFT, 2);
  rec[13] = field(v, 26, 2);
  rec[14] = bit(v, 28);
  rec[15] = bit(v, 30);
  rec[16] = bit(v, 31);
  return cpld_copy_out(arg, rec, sizeof rec);
}

extern "C" int cpld_ha_switchover_event(void);

static int cpld_ioctl_rp_ha_switchover(unsigned long arg) {
  CPLD_INFO("CPLD_IOCTRPHASWITCHOVER\n");
  cpld_ha_switchover_event();
  return 0;
}

// Chassis-management control bits by mask bit; 0x400 loads bits 16-31 with 0x1618.
static constexpr struct {
  // mask is the caller's bit and reg the register's. The two numberings drift apart because
  // register bits 1 and 9 have no entry.
  u32 mask, reg;
} chasmgmt_map[] = {
    {.mask = 0x001, .reg = 1u << 0},
    {.mask = 0x002, .reg = 1u << 2},
    {.mask = 0x004, .reg = 1u << 3},
    {.mask = 0x008, .reg = 1u << 4},
    {.mask = 0x010, .reg = 1u << 5},
    {.mask = 0x020, .reg = 1u << 6},
    {.mask = 0x040, .reg = 1u << 7},
    {.mask = 0x080, .reg = 1u << 8},
    {.mask = 0x100, .reg = 1u << 10},
    {.mask = 0x200, .reg = 1u << 11},
};

// Translates the mask and then sets or clears the resulting bits, leaving the others as they were:
// mask 0x201 becomes register bits 0 and 11, or 0x801. Mask bits that are neither in the map nor
// 0x400 are ignored.
static int chassis_control(u32 mask, bool enable) {
  u32 bits = 0;
  for (const auto &m : chasmgmt_map)
    if (mask & m.mask) bits |= m.reg;
  if (!cpld_iomem) return -ENODEV;
  cpld_lock_guard g;
  u32 v = cpld_get(CPLD_rp_chasmgmt_control);
  v = enable ? v | bits : v & ~bits;
  // Done for disable as well as enable, and after the bit change. The low half is kept: 0x00000801
  // becomes 0x16180801.
  if (mask & 0x400) v = (v & 0xFFFFu) | (0x1618u << 16);
  cpld_put(CPLD_rp_chasmgmt_control, v);
  return 0;
}

int cpld_ioctl_rp_chassis_control_enable(u32 mask) {
  CPLD_INFO("CPLD_IOCTRPCHASSISCONTROLENABLE\n");
  if (!cpld_is_rp()) return -EINVAL;
  return chassis_control(mask, true);
}

int cpld_ioctl_rp_chassis_control_disable(u32 mask) {
  CPLD_INFO("CPLD_IOCTRPCHASSISCONTROLDISABLE\n");
  if (!cpld_is_rp()) return -EINVAL;
  return chassis_control(mask, false);
}

// ======== board-class command sets ========
// The numbers each set offers only for the front end to withdraw again during
// the same load have no handler here: their slots stay empty.

void cpld_core_subscribe_ioctls(void) {
  cpld_core_add_ioctl(CPLD_IOCGRESETREASON, cpld_core_ioctl_get_reset_reason);
  cpld_core_add_ioctl(CPLD_IOCSMAGICCOOKIE, cpld_core_ioctl_set_magic_cookie);
  cpld_core_add_ioctl(CPLD_IOCGMAGICCOOKIE, cpld_core_ioctl_get_magic_cookie);
  cpld_core_add_ioctl(CPLD_IOCGSTATUS, cpld_core_ioctl_get_status);
  cpld_core_add_ioctl(CPLD_IOCTCPCONTROLENABLE, cpld_core_ioctl_control_enable);
  cpld_core_add_ioctl(CPLD_IOCTCPCONTROLDISABLE, cpld_core_ioctl_control_disable);
  cpld_core_add_ioctl(CPLD_IOCGCPLESTATUS, cpld_core_ioctl_led_status);
  cpld_core_add_ioctl(CPLD_IOCGCPDEBUGSTATUS, cpld_core_ioctl_debug_status);
  cpld_core_add_ioctl(CPLD_IOCTCPDEBUGOUTSET, cpld_core_ioctl_debug_out_set);
}

void cpld_core_subscribe_non_rp_ioctls(void) {
  cpld_core_add_ioctl(CPLD_IOCGCPCONTROL, cpld_core_ioctl_control_status);
}

// Six of these handlers test cpld_is_rp themselves. The interrupt status and switchover handlers
// do not, so they depend on the caller adding this set on the right board.
void cpld_ioctl_rp_subscribe_ioctls(void) {
  cpld_core_add_ioctl(CPLD_IOCGRPCARDINTERRUPTMASKSTATUS, cpld_ioctl_rp_card_interrupt_mask_status);
  cpld_core_add_ioctl(CPLD_IOCGRPPRYLINTERRUPTSTATUS, cpld_ioctl_rp_pryl_interrupt_status);
  cpld_core_add_ioctl(CPLD_IOCTRPPRYLLNKSTSET, cpld_ioctl_rp_pryl_link_state_set);
  cpld_core_add_ioctl(CPLD_IOCTRPPRYLSTATE, cpld_ioctl_rp_pryl_state);
  cpld_core_add_ioctl(CPLD_IOCTRPPRYLBPLOCKSTATE, cpld_ioctl_rp_pryl_backplane_lock_state);
  cpld_core_add_ioctl(CPLD_IOCGRPALARMCONTROLSTATUS, cpld_ioctl_rp_alarm_control_status);
  cpld_core_add_ioctl(CPLD_IOCGRPIRQSTATUS, cpld_ioctl_rp_irq_status);
  cpld_core_add_ioctl(CPLD_IOCTRPHASWITCHOVER, cpld_ioctl_rp_ha_switchover);
}

void cpld_ioctl_fp_subscribe_ioctls(void) {}

// ======== panic and reboot ========

// A debugger sets this to CPLD_BYPASS_REBOOT_NOTIFICATION before a planned panic
// or reboot to keep CP_READY up; the module never writes it.
#define CPLD_BYPASS_REBOOT_NOTIFICATION 0xB7A55ED0u
__attribute__((visibility("default"))) u32 bypass_reboot_notification;

// Returns 0 on each path, which is NOTIFY_DONE, so the notifier chain goes on to its next entry.
static int cpld_core_panic_reboot(unsigned long event, void *data) {
  CPLD_INFO("==RECEIVED PANIC/REBOOT NOTIFICATION==\n");
  // ACCESS_ONCE forces a real load: no code in the module stores to the variable, so the compiler
  // could otherwise assume its initial 0.
  if (ACCESS_ONCE(bypass_reboot_notification) == CPLD_BYPASS_REBOOT_NOTIFICATION) {
    printk(KERN_ALERT "==PANIC/REBOOT ACTIONS BYPASSED AT USER REQUEST==\n");
    return 0;
  }
  CPLD_INFO("Deasserting CP_READY bit\n");
  // Clears the one bit and keeps the rest. No cpld_lock here either, since its holder may never
  // run again after a panic.
  if (cpld_iomem) cpld_put(CPLD_cp_reset_control, cpld_get(CPLD_cp_reset_control) & ~CP_RESET_CONTROL_CP_READY);
  return 0;
}

// Leaves the redundancy group: no lock is taken, the other CPU may hold
// cpld_lock for good at panic time.
int cpld_core_rp_panic_reboot(struct notifier_block *nb, unsigned long event, void *data) {
  CPLD_INFO("==RECEIVED PANIC/REBOOT NOTIFICATION==\n");
  CPLD_INFO("Setting PRYL state bits to non-participate\n");
  if (cpld_iomem) {
    u32 v = cpld_get(CPLD_rp_prylint_status);
    cpld_put(CPLD_rp_prylint_status, (v | PRYL_NONPARTICIPATE) & ~PRYL_CAUSES);
  }
  // The bypass value is tested only in there, so it keeps CP_READY up but does not stop the change
  // of the PRYL state above.
  return cpld_core_panic_reboot(event, data);
}
