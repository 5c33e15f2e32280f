// Tasks and sleeping. A task sleeps in schedule() on a host condition variable
// until another context makes it runnable again; wait queues (wait.cpp),
// sleeping locks (mutex.cpp) and completions are built on that, as in the
// kernel. Signals are in signal.cpp, kernel threads in kthread.cpp.
#include <map>
#include <mutex>
#include <thread>

#include "kernel/sched_internal.h"
#include "linux/delay.h"
#include "linux/export.h"
#include "linux/interrupt.h"
#include "linux/timer.h"
#include "linux/sched.h"
#include "sim/sim.h"

namespace {

thread_local struct task_struct *tls_current;

std::mutex &tasks_lock() {
  static std::mutex *m = new std::mutex;
  return *m;
}
std::map<pid_t, struct task_struct *> &task_table() {
  static auto *t = new std::map<pid_t, struct task_struct *>;
  return *t;
}
pid_t last_pid;

void task_init_fields(struct task_struct *t, const char *comm) {
  t->state = TASK_RUNNING;
  t->lock_depth = -1;
  strlcpy(t->comm, comm, sizeof t->comm);
  t->cred = &t->cred_store;
  INIT_LIST_HEAD(&t->children);
  INIT_LIST_HEAD(&t->sibling);
  INIT_LIST_HEAD(&t->tasks);
  atomic_set(&t->usage, 1);
  t->host = new task_host;
}

void register_task(struct task_struct *t) {
  std::lock_guard<std::mutex> g(tasks_lock());
  task_table()[t->pid] = t;
}

}  // namespace

extern "C" {

EXPORT_SYMBOL(init_task);
struct task_struct init_task;

pid_t alloc_pid(void) {
  std::lock_guard<std::mutex> g(tasks_lock());
  return ++last_pid;
}

void sched_init(void) {
  task_init_fields(&init_task, "swapper");
  init_task.pid = 0;
  init_task.cred_store.cap_effective = init_task.cred_store.cap_permitted = CAP_FULL_SET;
  register_task(&init_task);
  tls_current = &init_task;
}

struct task_struct *task_alloc(const char *comm, struct task_struct *parent) {
  struct task_struct *t = (struct task_struct *)calloc(1, sizeof *t);
  if (!t) return NULL;
  task_init_fields(t, comm);
  t->pid = t->tgid = alloc_pid();
  t->real_parent = t->parent = parent;
  if (parent) {
    t->cred_store = parent->cred_store;
    std::lock_guard<std::mutex> g(tasks_lock());
    list_add_tail(&t->sibling, &parent->children);
  }
  register_task(t);
  return t;
}

void task_set_creds(struct task_struct *t, uid_t uid, gid_t gid, u64 caps) {
  struct cred *c = &t->cred_store;
  c->uid = c->euid = c->suid = c->fsuid = uid;
  c->gid = c->egid = c->sgid = c->fsgid = gid;
  c->cap_effective = c->cap_permitted = caps;
}

// A thread with no task of its own (a test's device-model thread, say) gets a
// kernel task the first time it needs one.
EXPORT_SYMBOL(get_current);
struct task_struct *get_current(void) {
  if (!tls_current) {
    // Not a kernel thread of the board: it runs whenever its host thread does.
    struct task_struct *t = task_alloc("host", &init_task);
    BUG_ON(!t);
    t->cred_store.cap_effective = t->cred_store.cap_permitted = CAP_FULL_SET;
    tls_current = t;
  }
  return tls_current;
}

struct task_struct *sim_set_current(struct task_struct *t) {
  struct task_struct *old = tls_current;
  tls_current = t;
  return old;
}

EXPORT_SYMBOL(find_task_by_vpid);
struct task_struct *find_task_by_vpid(pid_t nr) {
  std::lock_guard<std::mutex> g(tasks_lock());
  auto it = task_table().find(nr);
  return it == task_table().end() ? NULL : it->second;
}

EXPORT_SYMBOL(get_task_struct);
void get_task_struct(struct task_struct *t) { atomic_inc(&t->usage); }

EXPORT_SYMBOL(put_task_struct);
void put_task_struct(struct task_struct *t) {
  // Tasks stay allocated: a pid is never reused, and a finished task's
  // bookkeeping is small.
  atomic_dec(&t->usage);
}

EXPORT_SYMBOL(__set_current_state);
void __set_current_state(long state) { __atomic_store_n(&current->state, state, __ATOMIC_SEQ_CST); }

EXPORT_SYMBOL(schedule);
void schedule(void) {
  struct task_struct *t = current;
  if (in_atomic()) {
    printk(KERN_ERR "BUG: scheduling while atomic: %s/%d\n", t->comm, t->pid);
    dump_stack();
  }
  int depth;
  bkl_release_for_sleep(t, &depth);
  {
    std::unique_lock<std::mutex> l(t->host->m);
    for (;;) {
      long s = __atomic_load_n(&t->state, __ATOMIC_SEQ_CST);
      if (s == TASK_RUNNING) break;
      if (s == TASK_INTERRUPTIBLE && signal_pending(t)) break;
      t->host->cv.wait(l);
    }
    __atomic_store_n(&t->state, TASK_RUNNING, __ATOMIC_SEQ_CST);
  }
  bkl_reacquire_after_sleep(t, depth);
}

EXPORT_SYMBOL(wake_up_state);
int wake_up_state(struct task_struct *p, unsigned int state) {
  std::lock_guard<std::mutex> g(p->host->m);
  long s = __atomic_load_n(&p->state, __ATOMIC_SEQ_CST);
  if (!(s & (long)state)) return 0;
  __atomic_store_n(&p->state, TASK_RUNNING, __ATOMIC_SEQ_CST);
  p->host->cv.notify_all();
  return 1;
}

EXPORT_SYMBOL(wake_up_process);
int wake_up_process(struct task_struct *p) { return wake_up_state(p, TASK_NORMAL); }

// True while every kernel thread sleeps (or has ended): none is running work.
int kthreads_idle(void) {
  std::lock_guard<std::mutex> g(tasks_lock());
  for (auto &e : task_table()) {
    struct task_struct *t = e.second;
    if ((t->flags & PF_KTHREAD) && __atomic_load_n(&t->state, __ATOMIC_SEQ_CST) == TASK_RUNNING) return 0;
  }
  return 1;
}

static void process_timeout(unsigned long data) { wake_up_process((struct task_struct *)data); }

EXPORT_SYMBOL(schedule_timeout);
long schedule_timeout(long timeout) {
  if (timeout == MAX_SCHEDULE_TIMEOUT) {
    schedule();
    return timeout;
  }
  if (timeout < 0) {
    printk(KERN_ERR "schedule_timeout: wrong timeout value %lx\n", timeout);
    __set_current_state(TASK_RUNNING);
    return 0;
  }
  unsigned long expire = timeout + __atomic_load_n(&jiffies, __ATOMIC_RELAXED);
  struct timer_list timer;
  setup_timer(&timer, process_timeout, (unsigned long)current);
  mod_timer(&timer, expire);
  schedule();
  del_timer_sync(&timer);
  long left = (long)(expire - __atomic_load_n(&jiffies, __ATOMIC_RELAXED));
  return left < 0 ? 0 : left;
}

EXPORT_SYMBOL(schedule_timeout_interruptible);
long schedule_timeout_interruptible(long timeout) {
  __set_current_state(TASK_INTERRUPTIBLE);
  return schedule_timeout(timeout);
}

EXPORT_SYMBOL(schedule_timeout_uninterruptible);
long schedule_timeout_uninterruptible(long timeout) {
  __set_current_state(TASK_UNINTERRUPTIBLE);
  return schedule_timeout(timeout);
}

EXPORT_SYMBOL(msleep);
void msleep(unsigned int msecs) {
  long timeout = (long)msecs_to_jiffies(msecs) + 1;
  while (timeout) timeout = schedule_timeout_uninterruptible(timeout);
}

EXPORT_SYMBOL(msleep_interruptible);
unsigned long msleep_interruptible(unsigned int msecs) {
  long timeout = (long)msecs_to_jiffies(msecs) + 1;
  while (timeout && !signal_pending(current)) timeout = schedule_timeout_interruptible(timeout);
  return jiffies_to_msecs(timeout);
}

EXPORT_SYMBOL(ssleep);
void ssleep(unsigned int seconds) { msleep(seconds * 1000); }

EXPORT_SYMBOL(yield);
void yield(void) { std::this_thread::yield(); }

EXPORT_SYMBOL(cond_resched);
int cond_resched(void) {
  std::this_thread::yield();
  return 0;
}

EXPORT_SYMBOL(get_task_comm);
char *get_task_comm(char *buf, struct task_struct *tsk) {
  strlcpy(buf, tsk->comm, TASK_COMM_LEN);
  return buf;
}

EXPORT_SYMBOL(set_task_comm);
void set_task_comm(struct task_struct *tsk, const char *from) { strlcpy(tsk->comm, from, sizeof tsk->comm); }

EXPORT_SYMBOL(capable);
int capable(int cap) {
  if (cap < 0 || cap > CAP_LAST_CAP) return 0;
  return (current->cred->cap_effective >> cap) & 1;
}

}  // extern "C"
