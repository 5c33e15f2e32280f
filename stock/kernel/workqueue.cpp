// Workqueues: a queue has one worker thread per CPU ("name/cpu", bound to its
// CPU) or, single-threaded, one thread ("name") that serves every CPU. A work
// item carries its pending bit and the per-CPU queue it was queued on in
// work->data; flush and cancel wait on a barrier item queued behind the work,
// as the kernel does. keventd's queue ("events") serves schedule_work.
#include "kernel/workqueue.h"
#include "linux/completion.h"
#include "linux/err.h"
#include "linux/export.h"
#include "linux/kthread.h"
#include "linux/slab.h"
#include "linux/smp.h"
#include "linux/spinlock.h"
#include "linux/wait.h"
#include "linux/workqueue.h"

struct cpu_workqueue_struct {
  spinlock_t lock;
  struct list_head worklist;
  wait_queue_head_t more_work;
  struct work_struct *current_work;
  struct workqueue_struct *wq;
  struct task_struct *thread;
};

struct workqueue_struct {
  struct cpu_workqueue_struct cpu_wq[NR_CPUS];
  int singlethread;
  const char *name;
};

namespace {

constexpr int singlethread_cpu = 0;
struct workqueue_struct *keventd_wq;

struct wq_barrier {
  struct work_struct work;
  struct completion done;
};

int nr_cwqs(const struct workqueue_struct *wq) { return wq->singlethread ? 1 : NR_CPUS; }

struct cpu_workqueue_struct *wq_per_cpu(struct workqueue_struct *wq, int cpu) {
  return &wq->cpu_wq[wq->singlethread ? singlethread_cpu : cpu];
}

void set_wq_data(struct work_struct *work, struct cpu_workqueue_struct *cwq) {
  BUG_ON(!work_pending(work));
  __atomic_store_n(&work->data, (unsigned long)cwq | (work->data & WORK_STRUCT_FLAG_MASK), __ATOMIC_SEQ_CST);
}

struct cpu_workqueue_struct *get_wq_data(struct work_struct *work) {
  return (struct cpu_workqueue_struct *)(__atomic_load_n(&work->data, __ATOMIC_SEQ_CST) & WORK_STRUCT_WQ_DATA_MASK);
}

void insert_work(struct cpu_workqueue_struct *cwq, struct work_struct *work, struct list_head *head) {
  set_wq_data(work, cwq);
  list_add_tail(&work->entry, head);
  wake_up(&cwq->more_work);
}

void __queue_work(struct cpu_workqueue_struct *cwq, struct work_struct *work) {
  unsigned long flags;
  spin_lock_irqsave(&cwq->lock, flags);
  insert_work(cwq, work, &cwq->worklist);
  spin_unlock_irqrestore(&cwq->lock, flags);
}

void run_workqueue(struct cpu_workqueue_struct *cwq) {
  spin_lock_irq(&cwq->lock);
  while (!list_empty(&cwq->worklist)) {
    struct work_struct *work = list_first_entry(&cwq->worklist, struct work_struct, entry);
    // The function may free or requeue the item: read it before clearing pending.
    work_func_t f = work->func;
    cwq->current_work = work;
    list_del_init(&work->entry);
    spin_unlock_irq(&cwq->lock);
    BUG_ON(get_wq_data(work) != cwq);
    work_clear_pending(work);
    f(work);
    spin_lock_irq(&cwq->lock);
    cwq->current_work = NULL;
  }
  spin_unlock_irq(&cwq->lock);
}

int worker_thread(void *data) {
  struct cpu_workqueue_struct *cwq = (struct cpu_workqueue_struct *)data;
  DEFINE_WAIT(wait);
  for (;;) {
    prepare_to_wait(&cwq->more_work, &wait, TASK_INTERRUPTIBLE);
    // The list is looked at under its lock: insert_work adds to it, then wakes.
    spin_lock_irq(&cwq->lock);
    bool idle = list_empty(&cwq->worklist);
    spin_unlock_irq(&cwq->lock);
    if (!kthread_should_stop() && idle) schedule();
    finish_wait(&cwq->more_work, &wait);
    if (kthread_should_stop()) break;
    run_workqueue(cwq);
  }
  return 0;
}

void wq_barrier_func(struct work_struct *work) {
  struct wq_barrier *barr = container_of(work, struct wq_barrier, work);
  complete(&barr->done);
}

// Queues a barrier at `head` (the tail to flush everything, the front to wait
// only for the running item); caller holds cwq->lock.
void insert_wq_barrier(struct cpu_workqueue_struct *cwq, struct wq_barrier *barr, struct list_head *head) {
  INIT_WORK(&barr->work, wq_barrier_func);
  set_bit(WORK_STRUCT_PENDING, work_data_bits(&barr->work));
  init_completion(&barr->done);
  insert_work(cwq, &barr->work, head);
}

void flush_cpu_workqueue(struct cpu_workqueue_struct *cwq) {
  if (cwq->thread == current) {
    // A work item flushing its own queue: run what is queued here.
    run_workqueue(cwq);
    return;
  }
  struct wq_barrier barr;
  int active = 0;
  spin_lock_irq(&cwq->lock);
  if (!list_empty(&cwq->worklist) || cwq->current_work) {
    insert_wq_barrier(cwq, &barr, &cwq->worklist);
    active = 1;
  }
  spin_unlock_irq(&cwq->lock);
  if (active) wait_for_completion(&barr.done);
}

void wait_on_cpu_work(struct cpu_workqueue_struct *cwq, struct work_struct *work) {
  struct wq_barrier barr;
  int running = 0;
  spin_lock_irq(&cwq->lock);
  if (cwq->current_work == work) {
    insert_wq_barrier(cwq, &barr, cwq->worklist.next);
    running = 1;
  }
  spin_unlock_irq(&cwq->lock);
  if (running) wait_for_completion(&barr.done);
}

// Waits until `work` is not running on any CPU of the queue it was last on.
void wait_on_work(struct work_struct *work) {
  might_sleep();
  struct cpu_workqueue_struct *cwq = get_wq_data(work);
  if (!cwq) return;
  struct workqueue_struct *wq = cwq->wq;
  for (int i = 0; i < nr_cwqs(wq); i++) wait_on_cpu_work(&wq->cpu_wq[i], work);
}

// Takes the pending bit of an item: 0 if it was idle (now ours), 1 if it was
// queued (taken off its list), -1 if it is between its timer and its queue.
int try_to_grab_pending(struct work_struct *work) {
  if (!test_and_set_bit(WORK_STRUCT_PENDING, work_data_bits(work))) return 0;
  struct cpu_workqueue_struct *cwq = get_wq_data(work);
  if (!cwq) return -1;
  int ret = -1;
  spin_lock_irq(&cwq->lock);
  if (!list_empty(&work->entry) && cwq == get_wq_data(work)) {
    list_del_init(&work->entry);
    ret = 1;
  }
  spin_unlock_irq(&cwq->lock);
  return ret;
}

int __cancel_work_timer(struct work_struct *work, struct timer_list *timer) {
  int ret;
  do {
    ret = timer && del_timer(timer);
    if (!ret) ret = try_to_grab_pending(work);
    wait_on_work(work);
  } while (ret < 0);
  work_clear_pending(work);
  return ret;
}

void delayed_work_timer_fn(unsigned long data) {
  struct delayed_work *dwork = (struct delayed_work *)data;
  // The queue of the CPU the work was queued for, as a timer added on that CPU would find it.
  __queue_work(get_wq_data(&dwork->work), &dwork->work);
}

int start_workqueue_thread(struct cpu_workqueue_struct *cwq, int cpu) {
  struct workqueue_struct *wq = cwq->wq;
  struct task_struct *p = wq->singlethread ? kthread_create(worker_thread, cwq, "%s", wq->name)
                                           : kthread_create(worker_thread, cwq, "%s/%d", wq->name, cpu);
  if (IS_ERR(p)) return (int)PTR_ERR(p);
  if (!wq->singlethread) kthread_bind(p, cpu);
  cwq->thread = p;
  wake_up_process(p);
  return 0;
}

void cleanup_workqueue_thread(struct cpu_workqueue_struct *cwq) {
  if (!cwq->thread) return;
  flush_cpu_workqueue(cwq);
  kthread_stop(cwq->thread);
  cwq->thread = NULL;
}

}  // namespace

extern "C" {

EXPORT_SYMBOL_GPL(__create_workqueue);
struct workqueue_struct *__create_workqueue(const char *name, int singlethread) {
  struct workqueue_struct *wq = (struct workqueue_struct *)kzalloc(sizeof *wq, GFP_KERNEL);
  if (!wq) return NULL;
  wq->name = name;
  wq->singlethread = singlethread;
  for (int cpu = 0; cpu < NR_CPUS; cpu++) {
    struct cpu_workqueue_struct *cwq = &wq->cpu_wq[cpu];
    cwq->wq = wq;
    spin_lock_init(&cwq->lock);
    INIT_LIST_HEAD(&cwq->worklist);
    init_waitqueue_head(&cwq->more_work);
  }
  for (int cpu = 0; cpu < nr_cwqs(wq); cpu++)
    if (start_workqueue_thread(&wq->cpu_wq[cpu], wq->singlethread ? singlethread_cpu : cpu)) goto fail;
  return wq;
fail:
  destroy_workqueue(wq);
  return NULL;
}

EXPORT_SYMBOL_GPL(destroy_workqueue);
void destroy_workqueue(struct workqueue_struct *wq) {
  for (int cpu = 0; cpu < nr_cwqs(wq); cpu++) cleanup_workqueue_thread(&wq->cpu_wq[cpu]);
  kfree(wq);
}

EXPORT_SYMBOL_GPL(queue_work_on);
int queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work) {
  if (test_and_set_bit(WORK_STRUCT_PENDING, work_data_bits(work))) return 0;
  BUG_ON(!list_empty(&work->entry));
  __queue_work(wq_per_cpu(wq, cpu), work);
  return 1;
}

EXPORT_SYMBOL_GPL(queue_work);
int queue_work(struct workqueue_struct *wq, struct work_struct *work) {
  int cpu = get_cpu();
  int ret = queue_work_on(cpu, wq, work);
  put_cpu();
  return ret;
}

EXPORT_SYMBOL_GPL(queue_delayed_work_on);
int queue_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay) {
  struct work_struct *work = &dwork->work;
  struct timer_list *timer = &dwork->timer;
  if (test_and_set_bit(WORK_STRUCT_PENDING, work_data_bits(work))) return 0;
  BUG_ON(timer_pending(timer));
  BUG_ON(!list_empty(&work->entry));
  // The timer function finds the queue through the item.
  set_wq_data(work, wq_per_cpu(wq, cpu));
  // Not set up afresh: a delayed work queued again from its own function is
  // the same timer, repeating.
  timer->function = delayed_work_timer_fn;
  timer->data = (unsigned long)dwork;
  mod_timer(timer, jiffies + delay);
  return 1;
}

EXPORT_SYMBOL_GPL(queue_delayed_work);
int queue_delayed_work(struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay) {
  if (delay == 0) return queue_work(wq, &dwork->work);
  int cpu = get_cpu();
  int ret = queue_delayed_work_on(cpu, wq, dwork, delay);
  put_cpu();
  return ret;
}

EXPORT_SYMBOL_GPL(flush_workqueue);
void flush_workqueue(struct workqueue_struct *wq) {
  might_sleep();
  for (int cpu = 0; cpu < nr_cwqs(wq); cpu++) flush_cpu_workqueue(&wq->cpu_wq[cpu]);
}

EXPORT_SYMBOL_GPL(cancel_work_sync);
int cancel_work_sync(struct work_struct *work) { return __cancel_work_timer(work, NULL); }

EXPORT_SYMBOL(cancel_delayed_work_sync);
int cancel_delayed_work_sync(struct delayed_work *dwork) { return __cancel_work_timer(&dwork->work, &dwork->timer); }

EXPORT_SYMBOL(schedule_work);
int schedule_work(struct work_struct *work) { return queue_work(keventd_wq, work); }

EXPORT_SYMBOL(schedule_work_on);
int schedule_work_on(int cpu, struct work_struct *work) { return queue_work_on(cpu, keventd_wq, work); }

EXPORT_SYMBOL(schedule_delayed_work);
int schedule_delayed_work(struct delayed_work *dwork, unsigned long delay) {
  return queue_delayed_work(keventd_wq, dwork, delay);
}

EXPORT_SYMBOL(schedule_delayed_work_on);
int schedule_delayed_work_on(int cpu, struct delayed_work *dwork, unsigned long delay) {
  return queue_delayed_work_on(cpu, keventd_wq, dwork, delay);
}

EXPORT_SYMBOL(flush_scheduled_work);
void flush_scheduled_work(void) { flush_workqueue(keventd_wq); }

void init_workqueues(void) {
  keventd_wq = create_workqueue("events");
  BUG_ON(!keventd_wq);
}

}  // extern "C"
