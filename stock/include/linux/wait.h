/*
 * Lets a task sleep on a queue until a condition holds. A waiter links an entry, which carries its
 * task and a wake function, into the queue head's list, tests the condition and calls the
 * scheduler, over and over until the test succeeds. The waking side must make the condition true
 * first and then call one of the wake_up macros, which all end in __wake_up with a mask of task
 * states and a count.
 */
#pragma once
#include "linux/list.h"
#include "linux/spinlock.h"

struct task_struct;
typedef struct __wait_queue wait_queue_t;
typedef int (*wait_queue_func_t)(wait_queue_t *wait, unsigned mode, int flags, void *key);

struct __wait_queue {
  unsigned int flags;
#define WQ_FLAG_EXCLUSIVE 0x01
  // The waiting task, as the initializers below set it. The trailing underscore keeps the name
  // clear of the C++ keyword.
  void *private_;
  wait_queue_func_t func;
  struct list_head task_list;
};

typedef struct __wait_queue_head {
  spinlock_t lock;
  struct list_head task_list;
} wait_queue_head_t;

// Takes the variable's own name because an empty list head points at itself.
#define __WAIT_QUEUE_HEAD_INITIALIZER(name) \
  {.lock = __SPIN_LOCK_UNLOCKED(name.lock), .task_list = LIST_HEAD_INIT((name).task_list)}
#define DECLARE_WAIT_QUEUE_HEAD(name) wait_queue_head_t name = __WAIT_QUEUE_HEAD_INITIALIZER(name)

#define TASK_RUNNING 0
// The sleeping states are single bits, so one mask can name several: TASK_NORMAL is 1 | 2 = 3.
// TASK_RUNNING is 0 and matches no mask.
#define TASK_INTERRUPTIBLE 1
#define TASK_UNINTERRUPTIBLE 2
#define TASK_STOPPED 4
#define TASK_TRACED 8  // stopped for its tracer
#define TASK_DEAD 64
#define TASK_NORMAL (TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE)

#ifdef __cplusplus
extern "C" {
#endif
void init_waitqueue_head(wait_queue_head_t *q);
void init_waitqueue_entry(wait_queue_t *q, struct task_struct *p);
void add_wait_queue(wait_queue_head_t *q, wait_queue_t *wait);
void add_wait_queue_exclusive(wait_queue_head_t *q, wait_queue_t *wait);
void remove_wait_queue(wait_queue_head_t *q, wait_queue_t *wait);
void prepare_to_wait(wait_queue_head_t *q, wait_queue_t *wait, int state);
void prepare_to_wait_exclusive(wait_queue_head_t *q, wait_queue_t *wait, int state);
void finish_wait(wait_queue_head_t *q, wait_queue_t *wait);
void abort_exclusive_wait(wait_queue_head_t *q, wait_queue_t *wait, unsigned int mode, void *key);
int autoremove_wake_function(wait_queue_t *wait, unsigned mode, int sync, void *key);
int default_wake_function(wait_queue_t *wait, unsigned mode, int flags, void *key);
void __wake_up(wait_queue_head_t *q, unsigned int mode, int nr, void *key);
void __wake_up_locked(wait_queue_head_t *q, unsigned int mode);
int waitqueue_active(wait_queue_head_t *q);
struct task_struct *get_current(void);
void schedule(void);
long schedule_timeout(long timeout);
int signal_pending(struct task_struct *p);
void __set_current_state(long state);
#ifdef __cplusplus
}
#endif

// Calls get_current(), so the entry must be defined inside a function run by the task that will
// sleep.
#define DEFINE_WAIT_FUNC(name, function) \
  wait_queue_t name = {                  \
      .flags = 0, .private_ = get_current(), .func = function, .task_list = LIST_HEAD_INIT((name).task_list)}
#define DEFINE_WAIT(name) DEFINE_WAIT_FUNC(name, autoremove_wake_function)
// The links stay NULL until the entry is added to a queue, and the caller picks the task.
#define DECLARE_WAITQUEUE(name, tsk) \
  wait_queue_t name = {.flags = 0, .private_ = tsk, .func = default_wake_function, .task_list = {NULL, NULL}}

#define wake_up(x) __wake_up(x, TASK_NORMAL, 1, NULL)
#define wake_up_nr(x, nr) __wake_up(x, TASK_NORMAL, nr, NULL)
// A count of 0 sets no limit on exclusive waiters, where wake_up stops after one.
#define wake_up_all(x) __wake_up(x, TASK_NORMAL, 0, NULL)
// The mask leaves out TASK_UNINTERRUPTIBLE, so sleepers in wait_event need wake_up instead.
#define wake_up_interruptible(x) __wake_up(x, TASK_INTERRUPTIBLE, 1, NULL)
#define wake_up_interruptible_all(x) __wake_up(x, TASK_INTERRUPTIBLE, 0, NULL)
#define wake_up_interruptible_sync(x) __wake_up(x, TASK_INTERRUPTIBLE, 1, NULL)

// Queueing and setting the state come before the test, so a wake-up that arrives between the test
// and the sleep is not lost. The condition is evaluated afresh on each pass and should have no
// side effects. It is tested before the signal, so a condition already true wins over a pending
// signal. A break inside body leaves this loop, and finish_wait still runs, which it must because
// the entry lives on the stack.
#define __wait_event(wq, condition, state, ret, body)      \
  do {                                                     \
    DEFINE_WAIT(__wait);                                   \
    for (;;) {                                             \
      prepare_to_wait(&(wq), &__wait, state);              \
      if (condition) break;                                \
      if ((state) == TASK_INTERRUPTIBLE && signal_pending(get_current())) { \
        ret = -ERESTARTSYS;                                \
        break;                                             \
      }                                                    \
      body;                                                \
    }                                                      \
    finish_wait(&(wq), &__wait);                           \
  } while (0)

// The first test avoids touching the queue when there is nothing to wait for; its break leaves the
// outer do-while.
#define wait_event(wq, condition)                                          \
  do {                                                                     \
    int __ret_unused = 0;                                                  \
    if (condition) break;                                                  \
    __wait_event(wq, condition, TASK_UNINTERRUPTIBLE, __ret_unused, schedule()); \
    (void)__ret_unused;                                                    \
  } while (0)

// Yields 0 once the condition holds, or -ERESTARTSYS if a signal came first; callers must check
// which.
#define wait_event_interruptible(wq, condition)                            \
  ({                                                                       \
    int __ret = 0;                                                         \
    if (!(condition)) __wait_event(wq, condition, TASK_INTERRUPTIBLE, __ret, schedule()); \
    __ret;                                                                 \
  })

// Yields the time left, or 0 when it ran out. With a timeout of 100, a wake-up that leaves 40 and
// a condition still false sleeps again for 40, not 100. A condition true at the start yields the
// full timeout.
#define wait_event_timeout(wq, condition, timeout)                         \
  ({                                                                       \
    long __ret = (timeout);                                                \
    int __unused_rc = 0;                                                   \
    if (!(condition))                                                      \
      __wait_event(wq, condition, TASK_UNINTERRUPTIBLE, __unused_rc,       \
                   { __ret = schedule_timeout(__ret); if (!__ret) break; }); \
    (void)__unused_rc;                                                     \
    __ret;                                                                 \
  })

// A signal's error takes precedence over the time left, so a negative result means interrupted, 0
// means time ran out and a positive one is what remained.
#define wait_event_interruptible_timeout(wq, condition, timeout)           \
  ({                                                                       \
    long __ret = (timeout);                                                \
    int __rc = 0;                                                          \
    if (!(condition))                                                      \
      __wait_event(wq, condition, TASK_INTERRUPTIBLE, __rc,                \
                   { __ret = schedule_timeout(__ret); if (!__ret) break; }); \
    __rc ? (long)__rc : __ret;                                             \
  })

// wait4 and waitid options (uapi/linux/wait.h holds the user side's twins;
// the host C library spells them the same).
#include "uapi/linux/wait.h"
#define WNOHANG 1
#define WUNTRACED 2
#define WCONTINUED 8
#define __WNOTHREAD 0x20000000
#define __WALL 0x40000000
// Too large for a 32-bit int, so the constant is unsigned and an int option word tested against it
// is converted to unsigned.
#define __WCLONE 0x80000000
// Changing a value on one side alone stops the build here.
static_assert(WNOHANG == PPC_WNOHANG && WUNTRACED == PPC_WUNTRACED && WCONTINUED == PPC_WCONTINUED &&
                  __WNOTHREAD == PPC___WNOTHREAD && __WALL == PPC___WALL && __WCLONE == PPC___WCLONE,
              "the kernel's wait options are the board's");
