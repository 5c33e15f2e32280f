#pragma once
// Workqueues: work items run in process context by a worker thread, one per
// CPU ("events/0", "events/1") or a single one for the whole queue. A work item
// is pending from queueing until its function starts; delayed work waits on a
// timer first.
#include "linux/bitops.h"
#include "linux/list.h"
#include "linux/timer.h"

struct work_struct;
struct workqueue_struct;
typedef void (*work_func_t)(struct work_struct *work);

// data: the pending bit and the per-CPU queue the item was last queued on.
struct work_struct {
  unsigned long data;
  struct list_head entry;
  work_func_t func;
};

struct delayed_work {
  struct work_struct work;
  struct timer_list timer;
};

#define WORK_STRUCT_PENDING 0
#define WORK_STRUCT_FLAG_MASK 3UL
#define WORK_STRUCT_WQ_DATA_MASK (~WORK_STRUCT_FLAG_MASK)

#define __WORK_INITIALIZER(n, f) {.data = 0, .entry = {&(n).entry, &(n).entry}, .func = (f)}
#define __DELAYED_WORK_INITIALIZER(n, f) \
  {.work = __WORK_INITIALIZER((n).work, (f)), .timer = TIMER_INITIALIZER(NULL, 0, 0)}
#define DECLARE_WORK(n, f) struct work_struct n = __WORK_INITIALIZER(n, f)
#define DECLARE_DELAYED_WORK(n, f) struct delayed_work n = __DELAYED_WORK_INITIALIZER(n, f)

#define work_data_bits(work) (&(work)->data)
#define work_pending(work) test_bit(WORK_STRUCT_PENDING, work_data_bits(work))
#define delayed_work_pending(w) work_pending(&(w)->work)
#define work_clear_pending(work) clear_bit(WORK_STRUCT_PENDING, work_data_bits(work))

#define INIT_WORK(_work, _func)            \
  do {                                     \
    (_work)->data = 0;                     \
    INIT_LIST_HEAD(&(_work)->entry);       \
    (_work)->func = (_func);               \
  } while (0)
#define PREPARE_WORK(_work, _func) do { (_work)->func = (_func); } while (0)
#define INIT_DELAYED_WORK(_work, _func)      \
  do {                                       \
    INIT_WORK(&(_work)->work, (_func));      \
    init_timer(&(_work)->timer);             \
  } while (0)

static inline struct delayed_work *to_delayed_work(struct work_struct *work) {
  return (struct delayed_work *)((char *)work - __builtin_offsetof(struct delayed_work, work));
}

#ifdef __cplusplus
extern "C" {
#endif
struct workqueue_struct *__create_workqueue(const char *name, int singlethread);
#define create_workqueue(name) __create_workqueue((name), 0)
#define create_singlethread_workqueue(name) __create_workqueue((name), 1)
void destroy_workqueue(struct workqueue_struct *wq);

int queue_work(struct workqueue_struct *wq, struct work_struct *work);
int queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work);
int queue_delayed_work(struct workqueue_struct *wq, struct delayed_work *work, unsigned long delay);
int queue_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *work, unsigned long delay);
void flush_workqueue(struct workqueue_struct *wq);

int schedule_work(struct work_struct *work);
int schedule_work_on(int cpu, struct work_struct *work);
int schedule_delayed_work(struct delayed_work *work, unsigned long delay);
int schedule_delayed_work_on(int cpu, struct delayed_work *work, unsigned long delay);
void flush_scheduled_work(void);

int cancel_work_sync(struct work_struct *work);
int cancel_delayed_work_sync(struct delayed_work *work);
#ifdef __cplusplus
}
#endif

// Stops the timer of a delayed work; the work itself may already be queued or
// running (cancel_delayed_work_sync waits for it).
static inline int cancel_delayed_work(struct delayed_work *work) {
  int ret = del_timer_sync(&work->timer);
  if (ret) work_clear_pending(&work->work);
  return ret;
}
