// Tasks and sleeping. A task sleeps in schedule() on a host condition variable
// until another context makes it runnable again; wait queues (wait.cpp),
// sleeping locks (mutex.cpp) and completions are built on that, as in the
// kernel. Signals are in signal.cpp, kernel threads in kthread.cpp.
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "kernel/process.h"
#include "kernel/sched_internal.h"
#include "linux/delay.h"
#include "linux/export.h"
#include "linux/interrupt.h"
#include "linux/timer.h"
#include "linux/sched.h"
#include "sim/sim.h"

namespace {

// In the static TLS block (the kernel library is loaded with the program):
// `current` is read on every system call and wait.
thread_local struct task_struct *tls_current __attribute__((tls_model("initial-exec")));

std::mutex &tasks_lock() {
  static std::mutex *m = new std::mutex;
  return *m;
}
std::map<pid_t, struct task_struct *> &task_table() {
  static auto *t = new std::map<pid_t, struct task_struct *>;
  return *t;
}
pid_t last_pid;

// The board's threads: a thread joins when it first runs a task and counts as
// running except while it sleeps in schedule(). A settle and the discrete-event
// clock wait until none runs.
std::atomic<int> board_running{0};
// Threads waiting in sim_settle (for the board to go idle) and in
// sim_wait_asleep (for one task to sleep).
std::atomic<int> board_watchers{0};
std::atomic<int> asleep_watchers{0};
std::mutex &board_lock() {
  static std::mutex *m = new std::mutex;
  return *m;
}
std::condition_variable &board_cv() {
  static std::condition_variable *cv = new std::condition_variable;
  return *cv;
}

std::mutex &des_lock() {
  static std::mutex *m = new std::mutex;
  return *m;
}

// A task has a slot on its CPU (the tick charges it) when it is a process or a
// kernel thread; the idle task and the tasks of helper threads have none.
void task_slot(struct task_struct *t, int running) {
  if (t && (!running || t->mm || (t->flags & PF_KTHREAD))) cpu_task_running(t, running);
}

// The calling thread leaves the board (its task is taken away, or its thread
// ends): when every other thread waits it is the last to stop, and in
// discrete-event mode it moves the clock as the last to sleep would. It stops
// counting as running under the same lock as that decision, so that a thread
// still running then finds it gone when it goes to sleep, and moves the clock
// in its turn.
void board_leaving(bool may_jump) {
  if (!may_jump) {
    board_running.fetch_sub(1);
    return;
  }
  std::lock_guard<std::mutex> d(des_lock());
  if (!in_atomic() && clock_discrete_mode() && board_idle(1)) clock_board_idle();
  board_running.fetch_sub(1);
}

struct board_member {
  bool in = false;
  ~board_member() {
    if (!in) return;
    // The process's own main thread ends only as the process exits: the
    // board ends with it, and its clock stays.
    board_leaving(getpid() != (pid_t)syscall(SYS_gettid));
    task_slot(tls_current, 0);
    board_activity();
  }
};
thread_local board_member tls_member;
// Threads the board made (kernel threads, programs' threads), as against the
// test's or the runner's threads that act as tasks.
thread_local bool tls_board_thread;

std::atomic<int> processes_alive{0};

void task_init_fields(struct task_struct *t, const char *comm) {
  t->state = TASK_RUNNING;
  t->lock_depth = -1;
  strlcpy(t->comm, comm, sizeof t->comm);
  t->cred = &t->cred_store;
  INIT_LIST_HEAD(&t->children);
  INIT_LIST_HEAD(&t->sibling);
  INIT_LIST_HEAD(&t->tasks);
  INIT_LIST_HEAD(&t->thread_group);
  INIT_LIST_HEAD(&t->ptraced);
  INIT_LIST_HEAD(&t->ptrace_entry);
  t->group_leader = t;
  atomic_set(&t->usage, 1);
  t->host = new task_host;
}

void register_task(struct task_struct *t) {
  std::lock_guard<std::mutex> g(tasks_lock());
  task_table()[t->pid] = t;
}

}  // namespace

std::mutex &tasklist_lock() {
  static std::mutex *m = new std::mutex;
  return *m;
}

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
  sched_switch_task(&init_task);
}

unsigned sim_kthreads_alive(void) {
  std::lock_guard<std::mutex> g(tasks_lock());
  unsigned n = 0;
  for (auto &e : task_table()) {
    struct task_struct *t = e.second;
    if (!(t->flags & PF_KTHREAD)) continue;
    std::lock_guard<std::mutex> h(t->host->m);
    n += !t->host->exited;
  }
  return n;
}

struct task_struct *task_new(const char *comm) {
  struct task_struct *t = (struct task_struct *)calloc(1, sizeof *t);
  if (!t) return NULL;
  task_init_fields(t, comm);
  t->pid = t->tgid = alloc_pid();
  t->cpu = t->pid % NR_CPUS;
  return t;
}

void task_register(struct task_struct *t) { register_task(t); }

void task_unregister(struct task_struct *t) {
  std::lock_guard<std::mutex> g(tasks_lock());
  auto it = task_table().find(t->pid);
  if (it != task_table().end() && it->second == t) task_table().erase(it);
}

void task_free(struct task_struct *t) {
  delete t->host;
  free(t);
}

void process_count(int delta) { processes_alive.fetch_add(delta); }

unsigned sim_processes_alive(void) { return (unsigned)processes_alive.load(); }

struct task_struct *task_alloc(const char *comm, struct task_struct *parent) {
  struct task_struct *t = task_new(comm);
  if (!t) return NULL;
  t->real_parent = t->parent = parent;
  if (parent) {
    t->cred_store = parent->cred_store;
    std::lock_guard<std::mutex> g(tasklist_lock());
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
    sched_switch_task(t);
  }
  return tls_current;
}

struct task_struct *sched_current_or_null(void) { return tls_current; }

void sched_switch_task(struct task_struct *t) {
  struct task_struct *old = tls_current;
  if (old == t) return;
  if (old && !t) board_leaving(true);
  task_slot(old, 0);
  tls_current = t;
  cpu_set_task(t);
  task_slot(t, 1);
  if (!old && t) {
    tls_member.in = true;
    board_running.fetch_add(1);
  } else if (old && !t) {
    tls_member.in = false;
    board_activity();
  }
}

// A kernel thread counts as running from its creation, before its host thread
// even starts, so that a settle cannot pass before it has run.
void sched_kthread_created(void) { board_running.fetch_add(1); }

// The thread is created asleep: it takes its CPU's slot only when
// wake_up_process starts it, on the CPU kthread_bind chose by then.
void sched_kthread_begin(struct task_struct *t) {
  tls_current = t;
  cpu_set_task(t);
  tls_member.in = true;
  tls_board_thread = true;
}

int sched_board_thread(void) { return tls_board_thread; }

void board_wake_all(void) {
  {
    std::lock_guard<std::mutex> g(tasks_lock());
    for (auto &e : task_table()) {
      std::lock_guard<std::mutex> h(e.second->host->m);
      e.second->host->cv.notify_all();
    }
  }
  std::lock_guard<std::mutex> g(board_lock());
  board_cv().notify_all();
}

void board_park(void) {
  if (!tls_board_thread) {
    if (exit_frame_open()) sim_exception_unwind();
    return;
  }
  if (tls_member.in) {
    tls_member.in = false;
    board_running.fetch_sub(1);
    std::lock_guard<std::mutex> g(board_lock());
    board_cv().notify_all();
  }
  for (;;) pause();
}

struct task_struct *sim_set_current(struct task_struct *t) {
  struct task_struct *old = tls_current;
  sched_switch_task(t);
  return old;
}

void sim_task_set_cpu(struct task_struct *t, int cpu) {
  if (cpu < 0 || cpu >= NR_CPUS) return;
  bool mine = t == tls_current;
  if (mine) task_slot(t, 0);
  __atomic_store_n(&t->cpu, cpu, __ATOMIC_RELAXED);
  if (mine) task_slot(t, 1);
}

void sim_task_times(struct task_struct *t, u64 *utime, u64 *stime) {
  *utime = __atomic_load_n(&t->utime, __ATOMIC_RELAXED);
  *stime = __atomic_load_n(&t->stime, __ATOMIC_RELAXED);
}

void syscall_enter(void) { __atomic_add_fetch(&current->in_syscall, 1, __ATOMIC_RELAXED); }
void syscall_exit(void) { __atomic_sub_fetch(&current->in_syscall, 1, __ATOMIC_RELAXED); }

int board_idle(int self) { return board_running.load() == self && cpus_idle() && softirqs_idle(); }

// A settle waits for at most one running thread (itself): while two or more
// run, the board cannot be idle for any settle, and whichever thread brings
// the count down calls here again. Skipping those wakes keeps a settle from
// being woken at every CPU hand-over of the threads it waits for.
void board_activity(void) {
  if (!asleep_watchers.load() && (!board_watchers.load() || board_running.load() > 1)) return;
  std::lock_guard<std::mutex> g(board_lock());
  board_cv().notify_all();
}

// Waits until every other thread of the board waits: none runs, no CPU is
// held, no interrupt or softirq waits to be taken. It cannot pass early: a
// thread counts as running from the moment it is woken.
void sim_settle(void) {
  int self = tls_member.in ? 1 : 0;
  board_watchers.fetch_add(1);
  {
    std::unique_lock<std::mutex> l(board_lock());
    while (!board_idle(self) && !board_stopped()) board_cv().wait(l);
  }
  board_watchers.fetch_sub(1);
}

static int task_asleep(struct task_struct *t) {
  std::lock_guard<std::mutex> h(t->host->m);
  return t->host->asleep;
}

int sim_task_sleeping(struct task_struct *t) { return task_asleep(t); }

// Waits until the task sleeps in the kernel (a thread about to make a blocking
// system call gets there): no real-time wait, it follows the board's threads.
void sim_wait_asleep(struct task_struct *t) {
  asleep_watchers.fetch_add(1);
  {
    std::unique_lock<std::mutex> l(board_lock());
    while (!task_asleep(t) && !board_stopped()) board_cv().wait(l);
  }
  asleep_watchers.fetch_sub(1);
}

void board_report_stuck(void) {
  printk(KERN_ERR "sim: board stuck: every thread waits and no timer is due\n");
  std::lock_guard<std::mutex> g(tasks_lock());
  for (auto &e : task_table()) {
    struct task_struct *t = e.second;
    void *wchan;
    {
      std::lock_guard<std::mutex> h(t->host->m);
      if (!t->host->asleep && t != tls_current) continue;
      wchan = t->host->wchan;
    }
    Dl_info info = {};
    char where[96] = "?";
    if (dladdr(wchan, &info) && info.dli_sname)
      snprintf(where, sizeof where, "%s", info.dli_sname);
    else if (info.dli_fname)
      snprintf(where, sizeof where, "%s+%#lx", strrchr(info.dli_fname, '/') ? strrchr(info.dli_fname, '/') + 1 : info.dli_fname,
               (unsigned long)((char *)wchan - (char *)info.dli_fbase));
    // The reporting thread is the last to go to sleep (listed with the wait it
    // is entering) or is leaving the board (not a wait: left out).
    long st = __atomic_load_n(&t->state, __ATOMIC_SEQ_CST);
    if (t == tls_current && st == TASK_RUNNING) continue;
    char state = st == TASK_INTERRUPTIBLE ? 'S' : 'D';
    printk(KERN_ERR "sim:   %s/%d %c in %s\n", t->comm, t->pid, state, where);
  }
}

EXPORT_SYMBOL(find_task_by_vpid);
struct task_struct *find_task_by_vpid(pid_t nr) {
  std::lock_guard<std::mutex> g(tasks_lock());
  auto it = task_table().find(nr);
  return it == task_table().end() ? NULL : it->second;
}

struct task_struct *find_task_get(pid_t nr) {
  std::lock_guard<std::mutex> g(tasks_lock());
  auto it = task_table().find(nr);
  if (it == task_table().end()) return NULL;
  atomic_inc(&it->second->usage);
  return it->second;
}

struct task_struct *find_task_next_get(pid_t nr) {
  std::lock_guard<std::mutex> g(tasks_lock());
  auto it = task_table().lower_bound(nr);
  if (it == task_table().end()) return NULL;
  atomic_inc(&it->second->usage);
  return it->second;
}

EXPORT_SYMBOL(get_task_struct);
void get_task_struct(struct task_struct *t) { atomic_inc(&t->usage); }

EXPORT_SYMBOL(put_task_struct);
void put_task_struct(struct task_struct *t) {
  // The task table holds a reference until the task is reaped (release_task);
  // kernel threads and helper tasks are never reaped and stay allocated.
  if (atomic_dec_and_test(&t->usage)) task_free(t);
}

EXPORT_SYMBOL(__set_current_state);
void __set_current_state(long state) { __atomic_store_n(&current->state, state, __ATOMIC_SEQ_CST); }

// Wakes of tasks other than kernel threads: the clock's idle jumps tell a
// board that makes progress from one that only polls.
static std::atomic<unsigned long> user_wakes;

unsigned long sched_user_wakes(void) { return user_wakes.load(std::memory_order_relaxed); }

void sched_mark_woken(struct task_struct *p) {
  if (p->host->asleep) {
    p->host->asleep = false;
    board_running.fetch_add(1);
    if (!(p->flags & PF_KTHREAD)) user_wakes.fetch_add(1, std::memory_order_relaxed);
  }
}

// A sleeping task gives up its CPU slot and stops counting as running. The
// last board thread to go to sleep moves the clock in discrete-event mode.
EXPORT_SYMBOL(schedule);
void schedule(void) {
  struct task_struct *t = current;
  void *wchan = __builtin_return_address(0);
  if (board_stopped()) board_park();
  bool atomic = in_atomic();
  if (atomic) {
    printk(KERN_ERR "BUG: scheduling while atomic: %s/%d\n", t->comm, t->pid);
    dump_stack();
  }
  int held = cpu_release_for_sleep();
  int depth;
  bkl_release_for_sleep(t, &depth);
  task_slot(t, 0);
  {
    std::unique_lock<std::mutex> l(t->host->m);
    for (;;) {
      long s = __atomic_load_n(&t->state, __ATOMIC_SEQ_CST);
      if (s == TASK_RUNNING) break;
      if (s == TASK_INTERRUPTIBLE && signal_pending(t)) break;
      if (board_stopped()) break;
      if (!t->host->asleep && tls_member.in) {
        // The last board thread to go to sleep moves the clock in
        // discrete-event mode; it counts as running while it does.
        l.unlock();
        {
          std::lock_guard<std::mutex> d(des_lock());
          int moved = 0;
          t->host->wchan = wchan;
          if (!atomic && clock_discrete_mode() && board_idle(1)) moved = clock_board_idle();
          std::lock_guard<std::mutex> h(t->host->m);
          long now = __atomic_load_n(&t->state, __ATOMIC_SEQ_CST);
          if (!moved && now != TASK_RUNNING) {
            t->host->asleep = true;
            board_running.fetch_sub(1);
          }
        }
        board_activity();
        l.lock();
        continue;
      }
      t->host->cv.wait(l);
    }
    if (t->host->asleep) {
      t->host->asleep = false;
      board_running.fetch_add(1);
    }
    __atomic_store_n(&t->state, TASK_RUNNING, __ATOMIC_SEQ_CST);
  }
  if (board_stopped()) board_park();
  task_slot(t, 1);
  bkl_reacquire_after_sleep(t, depth);
  cpu_retake_after_sleep(held);
}

EXPORT_SYMBOL(wake_up_state);
int wake_up_state(struct task_struct *p, unsigned int state) {
  std::lock_guard<std::mutex> g(p->host->m);
  long s = __atomic_load_n(&p->state, __ATOMIC_SEQ_CST);
  if (!(s & (long)state)) return 0;
  __atomic_store_n(&p->state, TASK_RUNNING, __ATOMIC_SEQ_CST);
  sched_mark_woken(p);
  p->host->cv.notify_all();
  return 1;
}

EXPORT_SYMBOL(wake_up_process);
int wake_up_process(struct task_struct *p) { return wake_up_state(p, TASK_NORMAL); }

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
  unsigned long expire = timeout + jiffies;
  struct timer_list timer;
  setup_timer(&timer, process_timeout, (unsigned long)current);
  mod_timer(&timer, expire);
  schedule();
  del_timer_sync(&timer);
  long left = (long)(expire - jiffies);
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
