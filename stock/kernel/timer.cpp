// Timers: the kernel's timer wheel. A timer is queued in the slot of its
// expiry: tv1 holds the next 256 jiffies one slot each, tv2 to tv5 ever coarser
// ranges of 64 slots, and each time tv1 comes round the next slot of tv2 is
// cascaded down (and of tv3 when tv2 comes round, and so on). Queueing and
// removing a timer take constant time; the timer softirq runs tv1's slot of
// each jiffy that passed. The board has one wheel, run by whichever CPU takes
// its timer softirq first.
#include "kernel/timer.h"
#include "linux/export.h"
#include "linux/interrupt.h"
#include "linux/sched.h"
#include "linux/spinlock.h"
#include "linux/timer.h"

namespace {

constexpr int TVN_BITS = 6;
constexpr int TVR_BITS = 8;
constexpr unsigned long TVN_SIZE = 1UL << TVN_BITS;
constexpr unsigned long TVR_SIZE = 1UL << TVR_BITS;
constexpr unsigned long TVN_MASK = TVN_SIZE - 1;
constexpr unsigned long TVR_MASK = TVR_SIZE - 1;

struct tvec {
  struct list_head vec[TVN_SIZE];
};
struct tvec_root {
  struct list_head vec[TVR_SIZE];
};

struct tvec_base {
  spinlock_t lock;
  struct timer_list *running_timer;
  int running;                  // a CPU is in __run_timers
  unsigned long timer_jiffies;  // the next jiffy whose slot runs
  unsigned long next_seq;
  struct tvec_root tv1;
  struct tvec tv2, tv3, tv4, tv5;
};
tvec_base base = {.lock = __SPIN_LOCK_UNLOCKED(base.lock), .timer_jiffies = INITIAL_JIFFIES};

struct tvec *const tvn[] = {&base.tv2, &base.tv3, &base.tv4, &base.tv5};

void wheel_init(void) {
  for (auto &h : base.tv1.vec) INIT_LIST_HEAD(&h);
  for (tvec *tv : tvn)
    for (auto &h : tv->vec) INIT_LIST_HEAD(&h);
}

// The first expiry among the non-deferrable timers of n slots.
void scan_slots(struct list_head *heads, unsigned long n, int *have, unsigned long *expires, int *only_repeating) {
  for (unsigned long i = 0; i < n; i++) {
    struct timer_list *t;
    list_for_each_entry(t, &heads[i], entry) {
      if (t->deferrable) continue;
      if (!*have || time_before(t->expires, *expires)) *expires = t->expires;
      *have = 1;
      if (!t->fired) *only_repeating = 0;
    }
  }
}

bool runs_before(const struct timer_list *a, const struct timer_list *b) {
  if (a->expires != b->expires) return time_before(a->expires, b->expires);
  return (long)(a->seq - b->seq) < 0;
}

// tv1's slots run in the order of expiry, then of queueing: a slot is kept in
// that order (a timer cascaded down goes before those queued after it).
void add_ordered(struct list_head *head, struct timer_list *timer) {
  struct list_head *pos = head->prev;
  while (pos != head && runs_before(timer, list_entry(pos, struct timer_list, entry))) pos = pos->prev;
  list_add(&timer->entry, pos);
}

void internal_add_timer(struct timer_list *timer) {
  unsigned long expires = timer->expires;
  unsigned long idx = expires - base.timer_jiffies;
  struct list_head *vec;
  if (idx < TVR_SIZE) {
    add_ordered(base.tv1.vec + (expires & TVR_MASK), timer);
    return;
  } else if (idx < 1UL << (TVR_BITS + TVN_BITS)) {
    vec = base.tv2.vec + ((expires >> TVR_BITS) & TVN_MASK);
  } else if (idx < 1UL << (TVR_BITS + 2 * TVN_BITS)) {
    vec = base.tv3.vec + ((expires >> (TVR_BITS + TVN_BITS)) & TVN_MASK);
  } else if (idx < 1UL << (TVR_BITS + 3 * TVN_BITS)) {
    vec = base.tv4.vec + ((expires >> (TVR_BITS + 2 * TVN_BITS)) & TVN_MASK);
  } else if ((long)idx < 0) {
    // Already due: it runs with the next slot.
    add_ordered(base.tv1.vec + (base.timer_jiffies & TVR_MASK), timer);
    return;
  } else {
    if (idx > 0xffffffffUL) expires = base.timer_jiffies + 0xffffffffUL;
    vec = base.tv5.vec + ((expires >> (TVR_BITS + 3 * TVN_BITS)) & TVN_MASK);
  }
  list_add_tail(&timer->entry, vec);
}

void enqueue_timer_locked(struct timer_list *timer) {
  timer->seq = base.next_seq++;
  internal_add_timer(timer);
  timer->pending = 1;
}

void detach_timer(struct timer_list *timer) {
  list_del_init(&timer->entry);
  timer->pending = 0;
}

int cascade(struct tvec *tv, unsigned long index) {
  struct list_head tv_list;
  list_replace_init(tv->vec + index, &tv_list);
  struct timer_list *timer, *tmp;
  list_for_each_entry_safe(timer, tmp, &tv_list, entry) internal_add_timer(timer);
  return (int)index;
}

unsigned long wheel_index(int n) { return (base.timer_jiffies >> (TVR_BITS + n * TVN_BITS)) & TVN_MASK; }

void run_timer_softirq(struct softirq_action *) {
  unsigned long flags;
  spin_lock_irqsave(&base.lock, flags);
  if (base.running) {
    spin_unlock_irqrestore(&base.lock, flags);
    return;
  }
  base.running = 1;
  while (time_after_eq(jiffies, base.timer_jiffies)) {
    unsigned long index = base.timer_jiffies & TVR_MASK;
    if (!index && !cascade(&base.tv2, wheel_index(0)) && !cascade(&base.tv3, wheel_index(1)) &&
        !cascade(&base.tv4, wheel_index(2)))
      cascade(&base.tv5, wheel_index(3));
    ++base.timer_jiffies;
    struct list_head work_list;
    list_replace_init(base.tv1.vec + index, &work_list);
    while (!list_empty(&work_list)) {
      struct timer_list *t = list_first_entry(&work_list, struct timer_list, entry);
      void (*fn)(unsigned long) = t->function;
      unsigned long data = t->data;
      base.running_timer = t;
      detach_timer(t);
      t->fired = 1;
      spin_unlock_irqrestore(&base.lock, flags);
      fn(data);
      spin_lock_irqsave(&base.lock, flags);
    }
  }
  base.running_timer = NULL;
  base.running = 0;
  spin_unlock_irqrestore(&base.lock, flags);
}

}  // namespace

extern "C" {

void init_timers(void) {
  wheel_init();
  open_softirq(TIMER_SOFTIRQ, run_timer_softirq);
}

// The first expiry of a timer that keeps the board's clock moving (not a
// deferrable one): 1 and *expires, or 0 when none is queued.
int timer_next_expiry(unsigned long *expires, int *only_repeating) {
  unsigned long flags;
  int have = 0, repeating = 1;
  spin_lock_irqsave(&base.lock, flags);
  scan_slots(base.tv1.vec, TVR_SIZE, &have, expires, &repeating);
  for (tvec *tv : tvn) scan_slots(tv->vec, TVN_SIZE, &have, expires, &repeating);
  spin_unlock_irqrestore(&base.lock, flags);
  if (only_repeating) *only_repeating = repeating;
  return have;
}

EXPORT_SYMBOL(init_timer);
void init_timer(struct timer_list *timer) {
  INIT_LIST_HEAD(&timer->entry);
  timer->pending = 0;
  timer->deferrable = 0;
  timer->fired = 0;
}

EXPORT_SYMBOL(setup_timer);
void setup_timer(struct timer_list *timer, void (*function)(unsigned long), unsigned long data) {
  init_timer(timer);
  timer->function = function;
  timer->data = data;
}

EXPORT_SYMBOL(init_timer_deferrable);
void init_timer_deferrable(struct timer_list *timer) {
  init_timer(timer);
  timer->deferrable = 1;
}

EXPORT_SYMBOL(mod_timer);
int mod_timer(struct timer_list *timer, unsigned long expires) {
  unsigned long flags;
  spin_lock_irqsave(&base.lock, flags);
  int was = timer->pending;
  if (was) detach_timer(timer);
  timer->expires = expires;
  enqueue_timer_locked(timer);
  spin_unlock_irqrestore(&base.lock, flags);
  return was;
}

EXPORT_SYMBOL(add_timer);
void add_timer(struct timer_list *timer) {
  BUG_ON(timer->pending);
  mod_timer(timer, timer->expires);
}

EXPORT_SYMBOL(del_timer);
int del_timer(struct timer_list *timer) {
  unsigned long flags;
  spin_lock_irqsave(&base.lock, flags);
  int was = timer->pending;
  if (was) detach_timer(timer);
  spin_unlock_irqrestore(&base.lock, flags);
  return was;
}

EXPORT_SYMBOL(del_timer_sync);
int del_timer_sync(struct timer_list *timer) {
  for (;;) {
    int ret = del_timer(timer);
    unsigned long flags;
    spin_lock_irqsave(&base.lock, flags);
    bool running = base.running_timer == timer;
    spin_unlock_irqrestore(&base.lock, flags);
    if (!running) return ret;
    cond_resched();
  }
}

EXPORT_SYMBOL(timer_pending);
int timer_pending(const struct timer_list *timer) { return timer->pending; }

}  // extern "C"
