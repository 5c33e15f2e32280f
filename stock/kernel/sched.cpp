// Tasks and sleeping. A task sleeps in schedule() on a host condition variable
// until another context makes it runnable again; wait queues, mutexes,
// semaphores and completions are built on that, as in the kernel.
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "kernel/internal.h"
#include "linux/completion.h"
#include "linux/delay.h"
#include "linux/export.h"
#include "linux/interrupt.h"
#include "linux/timer.h"
#include "linux/err.h"
#include "linux/kthread.h"
#include "linux/mutex.h"
#include "linux/rwsem.h"
#include "linux/sched.h"
#include "linux/semaphore.h"
#include "linux/slab.h"
#include "sim/sim.h"

struct task_host {
  std::mutex m;
  std::condition_variable cv;
  std::thread thread;
  int (*threadfn)(void *) = nullptr;
  void *data = nullptr;
  bool should_stop = false;
  bool exited = false;
  int result = 0;
};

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
struct task_struct *kthreadd_task;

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

struct task_struct init_task;
EXPORT_SYMBOL(init_task);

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
EXPORT_SYMBOL(get_current);

struct task_struct *sim_set_current(struct task_struct *t) {
  struct task_struct *old = tls_current;
  tls_current = t;
  return old;
}

struct task_struct *find_task_by_vpid(pid_t nr) {
  std::lock_guard<std::mutex> g(tasks_lock());
  auto it = task_table().find(nr);
  return it == task_table().end() ? NULL : it->second;
}
EXPORT_SYMBOL(find_task_by_vpid);

void get_task_struct(struct task_struct *t) { atomic_inc(&t->usage); }
EXPORT_SYMBOL(get_task_struct);

void put_task_struct(struct task_struct *t) {
  // Tasks stay allocated: a pid is never reused, and a finished task's
  // bookkeeping is small.
  atomic_dec(&t->usage);
}
EXPORT_SYMBOL(put_task_struct);

void __set_current_state(long state) { __atomic_store_n(&current->state, state, __ATOMIC_SEQ_CST); }
EXPORT_SYMBOL(__set_current_state);

int signal_pending(struct task_struct *p) {
  return (__atomic_load_n(&p->pending_signals, __ATOMIC_SEQ_CST) & ~p->blocked) != 0 ||
         (__atomic_load_n(&p->pending_signals, __ATOMIC_SEQ_CST) & (1UL << (9 - 1)));
}
EXPORT_SYMBOL(signal_pending);

int fatal_signal_pending(struct task_struct *p) {
  return (__atomic_load_n(&p->pending_signals, __ATOMIC_SEQ_CST) & (1UL << (9 - 1))) != 0;
}
EXPORT_SYMBOL(fatal_signal_pending);

void flush_signals(struct task_struct *t) { __atomic_store_n(&t->pending_signals, 0, __ATOMIC_SEQ_CST); }
EXPORT_SYMBOL(flush_signals);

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
EXPORT_SYMBOL(schedule);

int wake_up_state(struct task_struct *p, unsigned int state) {
  std::lock_guard<std::mutex> g(p->host->m);
  long s = __atomic_load_n(&p->state, __ATOMIC_SEQ_CST);
  if (!(s & (long)state)) return 0;
  __atomic_store_n(&p->state, TASK_RUNNING, __ATOMIC_SEQ_CST);
  p->host->cv.notify_all();
  return 1;
}
EXPORT_SYMBOL(wake_up_state);

int wake_up_process(struct task_struct *p) { return wake_up_state(p, TASK_NORMAL); }
EXPORT_SYMBOL(wake_up_process);

int send_sig(int sig, struct task_struct *p, int priv) {
  if (sig <= 0 || sig > 64) return -EINVAL;
  __atomic_fetch_or(&p->pending_signals, 1UL << (sig - 1), __ATOMIC_SEQ_CST);
  std::lock_guard<std::mutex> g(p->host->m);
  if (__atomic_load_n(&p->state, __ATOMIC_SEQ_CST) == TASK_INTERRUPTIBLE || sig == 9) {
    __atomic_store_n(&p->state, TASK_RUNNING, __ATOMIC_SEQ_CST);
  }
  p->host->cv.notify_all();
  return 0;
}
EXPORT_SYMBOL(send_sig);

int sim_signal(struct task_struct *t, int sig) { return send_sig(sig, t, 1); }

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
EXPORT_SYMBOL(schedule_timeout);

long schedule_timeout_interruptible(long timeout) {
  __set_current_state(TASK_INTERRUPTIBLE);
  return schedule_timeout(timeout);
}
EXPORT_SYMBOL(schedule_timeout_interruptible);

long schedule_timeout_uninterruptible(long timeout) {
  __set_current_state(TASK_UNINTERRUPTIBLE);
  return schedule_timeout(timeout);
}
EXPORT_SYMBOL(schedule_timeout_uninterruptible);

void msleep(unsigned int msecs) {
  long timeout = (long)msecs_to_jiffies(msecs) + 1;
  while (timeout) timeout = schedule_timeout_uninterruptible(timeout);
}
EXPORT_SYMBOL(msleep);

unsigned long msleep_interruptible(unsigned int msecs) {
  long timeout = (long)msecs_to_jiffies(msecs) + 1;
  while (timeout && !signal_pending(current)) timeout = schedule_timeout_interruptible(timeout);
  return jiffies_to_msecs(timeout);
}
EXPORT_SYMBOL(msleep_interruptible);

void ssleep(unsigned int seconds) { msleep(seconds * 1000); }
EXPORT_SYMBOL(ssleep);

void yield(void) { std::this_thread::yield(); }
EXPORT_SYMBOL(yield);

int cond_resched(void) {
  std::this_thread::yield();
  return 0;
}
EXPORT_SYMBOL(cond_resched);

char *get_task_comm(char *buf, struct task_struct *tsk) {
  strlcpy(buf, tsk->comm, TASK_COMM_LEN);
  return buf;
}
EXPORT_SYMBOL(get_task_comm);

void set_task_comm(struct task_struct *tsk, const char *from) { strlcpy(tsk->comm, from, sizeof tsk->comm); }
EXPORT_SYMBOL(set_task_comm);

int capable(int cap) {
  if (cap < 0 || cap > CAP_LAST_CAP) return 0;
  return (current->cred->cap_effective >> cap) & 1;
}
EXPORT_SYMBOL(capable);

// ---- wait queues ----

void init_waitqueue_head(wait_queue_head_t *q) {
  spin_lock_init(&q->lock);
  INIT_LIST_HEAD(&q->task_list);
}
EXPORT_SYMBOL(init_waitqueue_head);

void init_waitqueue_entry(wait_queue_t *q, struct task_struct *p) {
  q->flags = 0;
  q->private_ = p;
  q->func = default_wake_function;
}
EXPORT_SYMBOL(init_waitqueue_entry);

int default_wake_function(wait_queue_t *curr, unsigned mode, int flags, void *key) {
  return wake_up_state((struct task_struct *)curr->private_, mode);
}
EXPORT_SYMBOL(default_wake_function);

int autoremove_wake_function(wait_queue_t *wait, unsigned mode, int sync, void *key) {
  int ret = default_wake_function(wait, mode, sync, key);
  if (ret) list_del_init(&wait->task_list);
  return ret;
}
EXPORT_SYMBOL(autoremove_wake_function);

void add_wait_queue(wait_queue_head_t *q, wait_queue_t *wait) {
  unsigned long flags;
  wait->flags &= ~WQ_FLAG_EXCLUSIVE;
  spin_lock_irqsave(&q->lock, flags);
  list_add(&wait->task_list, &q->task_list);
  spin_unlock_irqrestore(&q->lock, flags);
}
EXPORT_SYMBOL(add_wait_queue);

void add_wait_queue_exclusive(wait_queue_head_t *q, wait_queue_t *wait) {
  unsigned long flags;
  wait->flags |= WQ_FLAG_EXCLUSIVE;
  spin_lock_irqsave(&q->lock, flags);
  list_add_tail(&wait->task_list, &q->task_list);
  spin_unlock_irqrestore(&q->lock, flags);
}
EXPORT_SYMBOL(add_wait_queue_exclusive);

void remove_wait_queue(wait_queue_head_t *q, wait_queue_t *wait) {
  unsigned long flags;
  spin_lock_irqsave(&q->lock, flags);
  list_del_init(&wait->task_list);
  spin_unlock_irqrestore(&q->lock, flags);
}
EXPORT_SYMBOL(remove_wait_queue);

void prepare_to_wait(wait_queue_head_t *q, wait_queue_t *wait, int state) {
  unsigned long flags;
  wait->flags &= ~WQ_FLAG_EXCLUSIVE;
  spin_lock_irqsave(&q->lock, flags);
  if (list_empty(&wait->task_list)) list_add(&wait->task_list, &q->task_list);
  __set_current_state(state);
  spin_unlock_irqrestore(&q->lock, flags);
}
EXPORT_SYMBOL(prepare_to_wait);

void prepare_to_wait_exclusive(wait_queue_head_t *q, wait_queue_t *wait, int state) {
  unsigned long flags;
  wait->flags |= WQ_FLAG_EXCLUSIVE;
  spin_lock_irqsave(&q->lock, flags);
  if (list_empty(&wait->task_list)) list_add_tail(&wait->task_list, &q->task_list);
  __set_current_state(state);
  spin_unlock_irqrestore(&q->lock, flags);
}
EXPORT_SYMBOL(prepare_to_wait_exclusive);

void finish_wait(wait_queue_head_t *q, wait_queue_t *wait) {
  unsigned long flags;
  __set_current_state(TASK_RUNNING);
  spin_lock_irqsave(&q->lock, flags);
  if (!list_empty(&wait->task_list)) list_del_init(&wait->task_list);
  spin_unlock_irqrestore(&q->lock, flags);
}
EXPORT_SYMBOL(finish_wait);

static void __wake_up_common(wait_queue_head_t *q, unsigned int mode, int nr_exclusive, void *key) {
  struct list_head *pos, *n;
  list_for_each_safe(pos, n, &q->task_list) {
    wait_queue_t *curr = list_entry(pos, wait_queue_t, task_list);
    unsigned flags = curr->flags;
    if (curr->func(curr, mode, 0, key) && (flags & WQ_FLAG_EXCLUSIVE) && !--nr_exclusive) break;
  }
}

void __wake_up(wait_queue_head_t *q, unsigned int mode, int nr, void *key) {
  unsigned long flags;
  spin_lock_irqsave(&q->lock, flags);
  __wake_up_common(q, mode, nr, key);
  spin_unlock_irqrestore(&q->lock, flags);
}
EXPORT_SYMBOL(__wake_up);

void __wake_up_locked(wait_queue_head_t *q, unsigned int mode) { __wake_up_common(q, mode, 1, NULL); }
EXPORT_SYMBOL(__wake_up_locked);

int waitqueue_active(wait_queue_head_t *q) { return !list_empty(&q->task_list); }
EXPORT_SYMBOL(waitqueue_active);

// ---- mutexes, semaphores, rw semaphores ----

void mutex_init(struct mutex *lock) {
  atomic_set(&lock->count, 1);
  spin_lock_init(&lock->wait_lock);
  init_waitqueue_head(&lock->wait);
  lock->owner = NULL;
}
EXPORT_SYMBOL(mutex_init);

static int mutex_take(struct mutex *lock, int state) {
  might_sleep();
  if (lock->owner == current && atomic_read(&lock->count) <= 0) {
    printk(KERN_EMERG "BUG: mutex deadlock: %s/%d takes a mutex it holds\n", current->comm, current->pid);
    BUG();
  }
  int ret = 0;
  if (atomic_cmpxchg(&lock->count, 1, 0) != 1) {
    DEFINE_WAIT(wait);
    for (;;) {
      prepare_to_wait_exclusive(&lock->wait, &wait, state);
      if (atomic_cmpxchg(&lock->count, 1, 0) == 1) break;
      if (state == TASK_INTERRUPTIBLE && signal_pending(current)) {
        ret = -EINTR;
        break;
      }
      schedule();
    }
    finish_wait(&lock->wait, &wait);
  }
  if (!ret) lock->owner = current;
  return ret;
}

void mutex_lock(struct mutex *lock) { mutex_take(lock, TASK_UNINTERRUPTIBLE); }
EXPORT_SYMBOL(mutex_lock);

int mutex_lock_interruptible(struct mutex *lock) { return mutex_take(lock, TASK_INTERRUPTIBLE); }
EXPORT_SYMBOL(mutex_lock_interruptible);

int mutex_trylock(struct mutex *lock) {
  if (atomic_cmpxchg(&lock->count, 1, 0) != 1) return 0;
  lock->owner = current;
  return 1;
}
EXPORT_SYMBOL(mutex_trylock);

void mutex_unlock(struct mutex *lock) {
  lock->owner = NULL;
  atomic_set(&lock->count, 1);
  __wake_up(&lock->wait, TASK_NORMAL, 1, NULL);
}
EXPORT_SYMBOL(mutex_unlock);

int mutex_is_locked(struct mutex *lock) { return atomic_read(&lock->count) != 1; }
EXPORT_SYMBOL(mutex_is_locked);

void sema_init(struct semaphore *sem, int val) {
  spin_lock_init(&sem->lock);
  sem->count = val;
  init_waitqueue_head(&sem->wait);
}
EXPORT_SYMBOL(sema_init);

static int sem_try(struct semaphore *sem) {
  unsigned long flags;
  int ok = 0;
  spin_lock_irqsave(&sem->lock, flags);
  if (sem->count > 0) {
    sem->count--;
    ok = 1;
  }
  spin_unlock_irqrestore(&sem->lock, flags);
  return ok;
}

static int sem_down(struct semaphore *sem, int state, long timeout) {
  if (sem_try(sem)) return 0;
  int ret = 0;
  DEFINE_WAIT(wait);
  for (;;) {
    prepare_to_wait_exclusive(&sem->wait, &wait, state);
    if (sem_try(sem)) break;
    if (state == TASK_INTERRUPTIBLE && signal_pending(current)) {
      ret = -EINTR;
      break;
    }
    if (timeout == MAX_SCHEDULE_TIMEOUT) {
      schedule();
    } else {
      timeout = schedule_timeout(timeout);
      if (!timeout && !sem_try(sem)) {
        ret = -ETIME;
        break;
      }
      if (!timeout) break;
    }
  }
  finish_wait(&sem->wait, &wait);
  return ret;
}

void down(struct semaphore *sem) { sem_down(sem, TASK_UNINTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT); }
EXPORT_SYMBOL(down);
int down_interruptible(struct semaphore *sem) { return sem_down(sem, TASK_INTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT); }
EXPORT_SYMBOL(down_interruptible);
int down_trylock(struct semaphore *sem) { return !sem_try(sem); }
EXPORT_SYMBOL(down_trylock);
int down_timeout(struct semaphore *sem, long j) { return sem_down(sem, TASK_UNINTERRUPTIBLE, j); }
EXPORT_SYMBOL(down_timeout);

void up(struct semaphore *sem) {
  unsigned long flags;
  spin_lock_irqsave(&sem->lock, flags);
  sem->count++;
  spin_unlock_irqrestore(&sem->lock, flags);
  __wake_up(&sem->wait, TASK_NORMAL, 1, NULL);
}
EXPORT_SYMBOL(up);

void init_rwsem(struct rw_semaphore *sem) {
  spin_lock_init(&sem->lock);
  sem->activity = 0;
  init_waitqueue_head(&sem->wait);
}
EXPORT_SYMBOL(init_rwsem);

static int rwsem_try(struct rw_semaphore *sem, int write) {
  unsigned long flags;
  int ok = 0;
  spin_lock_irqsave(&sem->lock, flags);
  if (write ? sem->activity == 0 : sem->activity >= 0) {
    sem->activity = write ? -1 : sem->activity + 1;
    ok = 1;
  }
  spin_unlock_irqrestore(&sem->lock, flags);
  return ok;
}

void down_read(struct rw_semaphore *sem) { wait_event(sem->wait, rwsem_try(sem, 0)); }
EXPORT_SYMBOL(down_read);
void down_write(struct rw_semaphore *sem) { wait_event(sem->wait, rwsem_try(sem, 1)); }
EXPORT_SYMBOL(down_write);

void up_read(struct rw_semaphore *sem) {
  unsigned long flags;
  spin_lock_irqsave(&sem->lock, flags);
  sem->activity--;
  spin_unlock_irqrestore(&sem->lock, flags);
  wake_up_all(&sem->wait);
}
EXPORT_SYMBOL(up_read);

void up_write(struct rw_semaphore *sem) {
  unsigned long flags;
  spin_lock_irqsave(&sem->lock, flags);
  sem->activity = 0;
  spin_unlock_irqrestore(&sem->lock, flags);
  wake_up_all(&sem->wait);
}
EXPORT_SYMBOL(up_write);

// ---- completions ----

void init_completion(struct completion *x) {
  x->done = 0;
  init_waitqueue_head(&x->wait);
}
EXPORT_SYMBOL(init_completion);

void complete(struct completion *x) {
  unsigned long flags;
  spin_lock_irqsave(&x->wait.lock, flags);
  x->done++;
  __wake_up_locked(&x->wait, TASK_NORMAL);
  spin_unlock_irqrestore(&x->wait.lock, flags);
}
EXPORT_SYMBOL(complete);

void complete_all(struct completion *x) {
  unsigned long flags;
  spin_lock_irqsave(&x->wait.lock, flags);
  x->done += UINT_MAX / 2;
  struct list_head *pos, *n;
  list_for_each_safe(pos, n, &x->wait.task_list) {
    wait_queue_t *curr = list_entry(pos, wait_queue_t, task_list);
    curr->func(curr, TASK_NORMAL, 0, NULL);
  }
  spin_unlock_irqrestore(&x->wait.lock, flags);
}
EXPORT_SYMBOL(complete_all);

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

void wait_for_completion(struct completion *x) { wait_event(x->wait, completion_take(x)); }
EXPORT_SYMBOL(wait_for_completion);

int wait_for_completion_interruptible(struct completion *x) {
  return wait_event_interruptible(x->wait, completion_take(x));
}
EXPORT_SYMBOL(wait_for_completion_interruptible);

unsigned long wait_for_completion_timeout(struct completion *x, unsigned long timeout) {
  return (unsigned long)wait_event_timeout(x->wait, completion_take(x), (long)timeout);
}
EXPORT_SYMBOL(wait_for_completion_timeout);

// ---- kernel threads ----

static void kthread_main(struct task_struct *t, int cpu) {
  tls_current = t;
  cpu_bind_thread(cpu);
  schedule();  // created asleep: wake_up_process starts it
  int ret = -EINTR;
  if (!t->host->should_stop) ret = t->host->threadfn(t->host->data);
  std::lock_guard<std::mutex> g(t->host->m);
  t->host->result = ret;
  t->host->exited = true;
  t->state = TASK_DEAD;
  t->host->cv.notify_all();
}

struct task_struct *kthread_create(int (*threadfn)(void *data), void *data, const char *namefmt, ...) {
  char name[TASK_COMM_LEN];
  va_list args;
  va_start(args, namefmt);
  vsnprintf(name, sizeof name, namefmt, args);
  va_end(args);
  struct task_struct *t = task_alloc(name, kthreadd_task ? kthreadd_task : &init_task);
  if (!t) return (struct task_struct *)ERR_PTR(-ENOMEM);
  t->flags |= PF_KTHREAD;
  task_set_creds(t, 0, 0, CAP_FULL_SET);
  t->host->threadfn = threadfn;
  t->host->data = data;
  t->state = TASK_UNINTERRUPTIBLE;
  t->host->thread = std::thread(kthread_main, t, (int)(t->pid % NR_CPUS));
  return t;
}
EXPORT_SYMBOL(kthread_create);

void kthread_bind(struct task_struct *k, unsigned int cpu) {}
EXPORT_SYMBOL(kthread_bind);

int kthread_should_stop(void) { return current->host->should_stop; }
EXPORT_SYMBOL(kthread_should_stop);

int kthread_stop(struct task_struct *k) {
  {
    std::lock_guard<std::mutex> g(k->host->m);
    k->host->should_stop = true;
  }
  wake_up_process(k);
  if (k->host->thread.joinable()) k->host->thread.join();
  return k->host->result;
}
EXPORT_SYMBOL(kthread_stop);

static int kthreadd_fn(void *) {
  while (!kthread_should_stop()) {
    __set_current_state(TASK_INTERRUPTIBLE);
    schedule();
  }
  return 0;
}

void kthreadd_init(void) {
  kthreadd_task = kthread_create(kthreadd_fn, NULL, "kthreadd");
  wake_up_process(kthreadd_task);
}

}  // extern "C"
