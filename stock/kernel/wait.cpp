// Wait queues and completions, on schedule() and wake_up_state() as in the
// kernel.
#include "linux/completion.h"
#include "linux/export.h"
#include "linux/sched.h"
#include "linux/wait.h"

extern "C" {

// Puts tasks to sleep on a queue and wakes them through a callback stored in each queued entry.
// Sleepers link an entry and set their task state under the queue's lock; wakers walk the list
// under the same lock and call each entry's func. Completions add a count to such a queue and
// guard it with the queue's own lock, so the count and the list change together.
EXPORT_SYMBOL(init_waitqueue_head);
void init_waitqueue_head(wait_queue_head_t *q) {
  spin_lock_init(&q->lock);
  INIT_LIST_HEAD(&q->task_list);
}

// Leaves task_list unset: that suits add_wait_queue, which links without looking, but
// prepare_to_wait tests the entry with list_empty and needs it initialised first.
EXPORT_SYMBOL(init_waitqueue_entry);
void init_waitqueue_entry(wait_queue_t *q, struct task_struct *p) {
  q->flags = 0;
  q->private_ = p;
  q->func = default_wake_function;
}

EXPORT_SYMBOL(default_wake_function);
int default_wake_function(wait_queue_t *curr, unsigned mode, int flags, void *key) {
  return wake_up_state((struct task_struct *)curr->private_, mode);
}

// Unlinks only when the wake-up took effect, so an entry whose task was not woken stays queued for
// a later one. The caller holds the queue's lock. The emptied entry is what tells
// abort_exclusive_wait that a wake-up was spent on it.
EXPORT_SYMBOL(autoremove_wake_function);
int autoremove_wake_function(wait_queue_t *wait, unsigned mode, int sync, void *key) {
  int ret = default_wake_function(wait, mode, sync, key);
  if (ret) list_del_init(&wait->task_list);
  return ret;
}

EXPORT_SYMBOL(add_wait_queue);
void add_wait_queue(wait_queue_head_t *q, wait_queue_t *wait) {
  unsigned long flags;
  wait->flags &= ~WQ_FLAG_EXCLUSIVE;
  spin_lock_irqsave(&q->lock, flags);
  list_add(&wait->task_list, &q->task_list);
  spin_unlock_irqrestore(&q->lock, flags);
}

EXPORT_SYMBOL(add_wait_queue_exclusive);
void add_wait_queue_exclusive(wait_queue_head_t *q, wait_queue_t *wait) {
  unsigned long flags;
  wait->flags |= WQ_FLAG_EXCLUSIVE;
  spin_lock_irqsave(&q->lock, flags);
  // Exclusive entries go to the tail and others to the head, so a walk reaches the non-exclusive
  // waiters before it can stop at an exclusive one.
  list_add_tail(&wait->task_list, &q->task_list);
  spin_unlock_irqrestore(&q->lock, flags);
}

EXPORT_SYMBOL(remove_wait_queue);
void remove_wait_queue(wait_queue_head_t *q, wait_queue_t *wait) {
  unsigned long flags;
  spin_lock_irqsave(&q->lock, flags);
  list_del_init(&wait->task_list);
  spin_unlock_irqrestore(&q->lock, flags);
}

EXPORT_SYMBOL(prepare_to_wait);
void prepare_to_wait(wait_queue_head_t *q, wait_queue_t *wait, int state) {
  unsigned long flags;
  // Under the lock: a wait that goes round again is still queued, and a
  // waker reads its flags.
  spin_lock_irqsave(&q->lock, flags);
  wait->flags &= ~WQ_FLAG_EXCLUSIVE;
  if (list_empty(&wait->task_list)) list_add(&wait->task_list, &q->task_list);
  // Set after queueing and before the caller tests its condition: a wake-up arriving in between
  // finds the entry and makes the task runnable again, so the following schedule() does not sleep
  // through it.
  __set_current_state(state);
  spin_unlock_irqrestore(&q->lock, flags);
}

EXPORT_SYMBOL(prepare_to_wait_exclusive);
void prepare_to_wait_exclusive(wait_queue_head_t *q, wait_queue_t *wait, int state) {
  unsigned long flags;
  // Under the lock: a wait that goes round again is still queued, and a
  // waker reads its flags.
  spin_lock_irqsave(&q->lock, flags);
  wait->flags |= WQ_FLAG_EXCLUSIVE;
  if (list_empty(&wait->task_list)) list_add_tail(&wait->task_list, &q->task_list);
  __set_current_state(state);
  spin_unlock_irqrestore(&q->lock, flags);
}

EXPORT_SYMBOL(finish_wait);
void finish_wait(wait_queue_head_t *q, wait_queue_t *wait) {
  unsigned long flags;
  // The condition may have come true without a sleep, leaving the task still marked as sleeping.
  __set_current_state(TASK_RUNNING);
  spin_lock_irqsave(&q->lock, flags);
  if (!list_empty(&wait->task_list)) list_del_init(&wait->task_list);
  spin_unlock_irqrestore(&q->lock, flags);
}

static void __wake_up_common(wait_queue_head_t *q, unsigned int mode, int nr_exclusive, void *key) {
  struct list_head *pos, *n;
  list_for_each_safe(pos, n, &q->task_list) {
    wait_queue_t *curr = list_entry(pos, wait_queue_t, task_list);
    // Copied first because func may wake the waiter and unlink the entry.
    unsigned flags = curr->flags;
    // Only exclusive waiters that were really woken count against nr_exclusive. With 1 the walk
    // ends at the first of them; with 0 the decrement gives -1, so the walk never stops early and
    // wakes everyone.
    if (curr->func(curr, mode, 0, key) && (flags & WQ_FLAG_EXCLUSIVE) && !--nr_exclusive) break;
  }
}

// An exclusive waiter that gives up (a signal, a timeout) after a wake-up
// was spent on it passes the wake-up on to the next exclusive waiter.
EXPORT_SYMBOL(abort_exclusive_wait);
void abort_exclusive_wait(wait_queue_head_t *q, wait_queue_t *wait, unsigned int mode, void *key) {
  unsigned long flags;
  __set_current_state(TASK_RUNNING);
  spin_lock_irqsave(&q->lock, flags);
  // Still linked means no autoremove wake-up was used up, so there is nothing to pass on.
  if (!list_empty(&wait->task_list))
    list_del_init(&wait->task_list);
  else if (!list_empty(&q->task_list))
    __wake_up_common(q, mode, 1, key);
  spin_unlock_irqrestore(&q->lock, flags);
}

EXPORT_SYMBOL(__wake_up);
void __wake_up(wait_queue_head_t *q, unsigned int mode, int nr, void *key) {
  unsigned long flags;
  spin_lock_irqsave(&q->lock, flags);
  __wake_up_common(q, mode, nr, key);
  spin_unlock_irqrestore(&q->lock, flags);
}

// For callers that already hold q->lock, as complete does; taking it again here would deadlock.
EXPORT_SYMBOL(__wake_up_locked);
void __wake_up_locked(wait_queue_head_t *q, unsigned int mode) { __wake_up_common(q, mode, 1, NULL); }

EXPORT_SYMBOL(waitqueue_active);
int waitqueue_active(wait_queue_head_t *q) { return !list_empty(&q->task_list); }

// ---- completions ----

EXPORT_SYMBOL(init_completion);
void init_completion(struct completion *x) {
  x->done = 0;
  init_waitqueue_head(&x->wait);
}

EXPORT_SYMBOL(complete);
void complete(struct completion *x) {
  unsigned long flags;
  spin_lock_irqsave(&x->wait.lock, flags);
  // Counted even when nobody waits, so a later wait_for_completion returns at once. A waiter woken
  // below needs this lock in completion_take and so sees the new count.
  x->done++;
  __wake_up_locked(&x->wait, TASK_NORMAL);
  spin_unlock_irqrestore(&x->wait.lock, flags);
}

EXPORT_SYMBOL(complete_all);
void complete_all(struct completion *x) {
  unsigned long flags;
  spin_lock_irqsave(&x->wait.lock, flags);
  // Large enough that waiters taking one each do not use it up in practice; the completion stays
  // done until init_completion resets it. The walk below ignores the exclusive flag and calls
  // every entry.
  x->done += UINT_MAX / 2;
  struct list_head *pos, *n;
  list_for_each_safe(pos, n, &x->wait.task_list) {
    wait_queue_t *curr = list_entry(pos, wait_queue_t, task_list);
    curr->func(curr, TASK_NORMAL, 0, NULL);
  }
  spin_unlock_irqrestore(&x->wait.lock, flags);
}

// Tests and takes under one lock, so one complete() lets one waiter through: with done at 1 and
// two waiters awake, the first leaves 0 and the second gets 0 back and waits on. As a wait
// condition it has a side effect: each success consumes a count.
static int completion_take(struct completion *x) {
  unsigned long flags;
  int ok = 0;
  spin_lock_irqsave(&x->wait.lock, flags);
  if (x->done) {
    x->done--;
    ok = 1;
  }
  spin_unlock_irqrestore(&x->wait.lock, flags);
  return ok;
}

EXPORT_SYMBOL(wait_for_completion);
void wait_for_completion(struct completion *x) { wait_event(x->wait, completion_take(x)); }

EXPORT_SYMBOL(wait_for_completion_interruptible);
int wait_for_completion_interruptible(struct completion *x) {
  return wait_event_interruptible(x->wait, completion_take(x));
}

EXPORT_SYMBOL(wait_for_completion_timeout);
unsigned long wait_for_completion_timeout(struct completion *x, unsigned long timeout) {
  return (unsigned long)wait_event_timeout(x->wait, completion_take(x), (long)timeout);
}

}  // extern "C"
