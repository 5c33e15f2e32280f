// The fix-up rings, in which packets wait for the fix-up manager and for its
// answers, and the fix-up half's kernel threads: tbif-rx carries punted
// packets from the DMA half into the receive ring and waits while that ring
// is full; tbif-fixup exists and idles.
#include "linux/err.h"
#include "linux/kthread.h"
#include "linux/sched.h"
#include "linux/semaphore.h"
#include "linux/signal.h"
#include "linux/string.h"
#include "linux/wait.h"
#include "vpkt_internal.h"

struct tbif_ring tbif_rx_to_tebo_mgr, tbif_rx_from_tebo_mgr, tbif_tx_to_tebo_mgr, tbif_tx_from_tebo_mgr;

static const struct tbif_ring_entry tbif_empty_entry = {
    .p = NULL,
    .dispatch = NULL,
    .source = 5,
    .type = 0,
};

// ---- rings ----

void tbif_ring_init(struct tbif_ring *r, const char *name, u32 size) {
  if (size < 1 || size > TBIF_RING_MAX || (size & (size - 1))) size = TBIF_RING_MAX;
  for (u32 i = 0; i < TBIF_RING_MAX; i++) r->entries[i] = tbif_empty_entry;
  r->name = name;
  r->wr = r->rd = 0;
  r->size = size;
  r->put_count = r->get_count = 0;
  spin_lock_init(&r->lock);
}

static bool tbif_ring_full_locked(const struct tbif_ring *r) { return ((r->wr + 1) & (r->size - 1)) == r->rd; }

int tbif_ring_put(struct tbif_particle *p, void (*dispatch)(struct tbif_particle *, u32), u32 source, u32 type,
                  struct tbif_ring *r) {
  if (!p || !r) return 0;
  unsigned long flags;
  spin_lock_irqsave(&r->lock, flags);
  if (tbif_ring_full_locked(r)) {
    spin_unlock_irqrestore(&r->lock, flags);
    return 0;
  }
  r->entries[r->wr] = (struct tbif_ring_entry){.p = p, .dispatch = dispatch, .source = source, .type = type};
  // The indexes and counts are read without the lock (emptiness, statistics).
  ACCESS_ONCE(r->put_count) = r->put_count + 1;
  ACCESS_ONCE(r->wr) = (r->wr + 1) & (r->size - 1);
  spin_unlock_irqrestore(&r->lock, flags);
  return 1;
}

static int tbif_ring_take(struct tbif_ring_entry *out, struct tbif_ring *r, bool remove) {
  if (!out || !r) return 0;
  unsigned long flags;
  spin_lock_irqsave(&r->lock, flags);
  if (r->wr == r->rd) {
    spin_unlock_irqrestore(&r->lock, flags);
    return 0;
  }
  *out = r->entries[r->rd];
  if (remove) {
    r->entries[r->rd] = tbif_empty_entry;
    ACCESS_ONCE(r->get_count) = r->get_count + 1;
    ACCESS_ONCE(r->rd) = (r->rd + 1) & (r->size - 1);
  }
  spin_unlock_irqrestore(&r->lock, flags);
  return 1;
}

int tbif_ring_get(struct tbif_ring_entry *out, struct tbif_ring *r) { return tbif_ring_take(out, r, true); }

// The oldest entry without taking it: the answer path checks an answer
// against its packet before the packet leaves the ring.
int tbif_ring_peek(struct tbif_ring_entry *out, struct tbif_ring *r) { return tbif_ring_take(out, r, false); }

int tbif_ring_full(struct tbif_ring *r) {
  unsigned long flags;
  spin_lock_irqsave(&r->lock, flags);
  int full = tbif_ring_full_locked(r);
  spin_unlock_irqrestore(&r->lock, flags);
  return full;
}

int tbif_ring_empty(struct tbif_ring *r) { return ACCESS_ONCE(r->wr) == ACCESS_ONCE(r->rd); }

void tbif_ring_purge(struct tbif_ring *r) {
  struct tbif_ring_entry e;
  while (tbif_ring_get(&e, r)) tbif_tbpkt_freebuf(e.p);
}

// ---- threads ----

struct tbif_thread {
  struct task_struct *task;  // NULL while no thread runs
  struct task_struct *kt;    // the thread to reap at stop
  struct semaphore sem;
  u32 stop;
  wait_queue_head_t wq;
  const char *name;
  void (*fn)(void);
  u32 wake;
};

static void tbif_do_rx_processing(void);
static void tbif_do_fixup_processing(void) {}

static struct tbif_thread thread[2] = {
    {.task = NULL, .kt = NULL, .sem = {}, .stop = 0, .wq = {}, .name = "tbif-rx", .fn = tbif_do_rx_processing,
     .wake = 0},
    {.task = NULL, .kt = NULL, .sem = {}, .stop = 0, .wq = {}, .name = "tbif-fixup", .fn = tbif_do_fixup_processing,
     .wake = 0},
};
static DEFINE_SPINLOCK(tbif_thread_lock);

static u32 rx_congestion_wakeup_flag;
static wait_queue_head_t rx_congestion_wait_q;

void init_rx_variables(void) {
  rx_congestion_wakeup_flag = 0;
  init_waitqueue_head(&rx_congestion_wait_q);
}

static void tbif_thread_end(struct tbif_thread *t) {
  spin_lock(&tbif_thread_lock);
  t->task = NULL;
  spin_unlock(&tbif_thread_lock);
  up(&t->sem);
}

static int tbif_thread_wrapper(void *data) {
  struct tbif_thread *t = (struct tbif_thread *)data;
  spin_lock(&tbif_thread_lock);
  t->task = current;
  t->stop = 0;
  spin_unlock(&tbif_thread_lock);
  up(&t->sem);

  for (;;) {
    int sig = signal_pending(current);
    if (!sig && !ACCESS_ONCE(t->wake)) sig = wait_event_interruptible(t->wq, ACCESS_ONCE(t->wake));
    if (sig) {
      printk("TBIF Thread %s sysrestart\n", t->name);
      break;
    }
    ACCESS_ONCE(t->wake) = 0;
    if (ACCESS_ONCE(t->stop)) {
      printk(KERN_DEBUG "%s: thread terminated\n", t->name);
      break;
    }
    if (t->fn) t->fn();
  }
  tbif_thread_end(t);
  // Reaped by the stop request: wait for it without running any more code of
  // this module's than the loop below.
  flush_signals(current);
  for (;;) {
    __set_current_state(TASK_UNINTERRUPTIBLE);
    if (kthread_should_stop()) break;
    schedule();
  }
  __set_current_state(TASK_RUNNING);
  return 0;
}

// A thread that cannot be created is reported and not waited for.
static void tbif_launch_thread(struct tbif_thread *t) {
  sema_init(&t->sem, 0);
  init_waitqueue_head(&t->wq);
  t->wake = 0;
  struct task_struct *k = kthread_run(tbif_thread_wrapper, t, "%s", t->name);
  if (IS_ERR(k)) {
    printk(KERN_ALERT "TBIF: cannot start thread %s\n", t->name);
    t->kt = NULL;
    return;
  }
  t->kt = k;
  down(&t->sem);
}

void tbif_start_threads(void) {
  for (struct tbif_thread &t : thread) tbif_launch_thread(&t);
}

void tbif_stop_threads(void) {
  for (struct tbif_thread &t : thread) {
    spin_lock(&tbif_thread_lock);
    struct task_struct *task = t.task;
    if (task) {
      sema_init(&t.sem, 0);
      ACCESS_ONCE(t.stop) = 1;
    }
    spin_unlock(&tbif_thread_lock);
    if (!task) {
      printk(KERN_DEBUG "%s: killing non existing thread!\n", "tbif_kill_thread");
    } else {
      wake_up_interruptible(&t.wq);
      send_sig(SIGKILL, task, 1);
      down(&t.sem);
    }
    if (t.kt) kthread_stop(t.kt);
    t.kt = NULL;
  }
}

void wakeup_tbif_thread(u32 index) {
  if (index >= ARRAY_SIZE(thread)) return;
  ACCESS_ONCE(thread[index].wake) = 1;
  wake_up_interruptible(&thread[index].wq);
}

void wake_up_congested_thread(void) {
  if (tbif_ring_full(&tbif_rx_to_tebo_mgr)) return;
  ACCESS_ONCE(rx_congestion_wakeup_flag) = 1;
  wake_up_interruptible(&rx_congestion_wait_q);
}

// Drains the DMA half: each punted packet goes to the receive ring while the
// fix-up manager holds /dev/vkif_rx open, and is dropped otherwise. A full
// ring stops the pulling until a read makes room; the packets wait in the
// DMA half meanwhile.
static void tbif_do_rx_processing(void) {
  TBPKT_TRACE(tbpkt_trace, "VPKT: %s[%d] Entering %s\n", __FILE__, __LINE__, __func__);
  if (!tbif_rx_handler.rx_pull) return;
  for (;;) {
    ACCESS_ONCE(rx_congestion_wakeup_flag) = 0;
    if (tbif_ring_full(&tbif_rx_to_tebo_mgr) &&
        wait_event_interruptible(rx_congestion_wait_q, ACCESS_ONCE(rx_congestion_wakeup_flag))) {
      printk(KERN_ALERT "TBIF RX Thread sysrestart\n");
      return;
    }
    u32 queue = 0;
    struct tbif_particle *p = tbif_rx_handler.rx_pull(&queue);
    if (!p) return;
    tbif_count(TBIF_ST_FROM_ASIC);
    p->queue = queue;
    if (tbif_is_open(0) && tbif_ring_put(p, post_fixup_callback, VKIF_SRC_ASIC, 1, &tbif_rx_to_tebo_mgr)) {
      wake_up_tebo_mgr(tbif_get_cdev(0));
    } else {
      tbif_count(TBIF_ST_RX_DROPS);
      tbif_free_rx_buf(p, queue);
    }
  }
}
