// Tasks and sleeping. A task sleeps in schedule() on a host condition variable
// until another context makes it runnable again; wait queues (wait.cpp),
// sleeping locks (mutex.cpp) and completions are built on that, as in the
// kernel. Signals are in signal.cpp, kernel threads in kthread.cpp, the stuck
// report in stuck.cpp.

#include <atomic>
#include <map>
#include <vector>

#include "kernel/process.h"
#include "kernel/sched_internal.h"
#include "kernel/cpu.h"
#include "kernel/sched.h"
#include "kernel/softirq.h"
#include "kernel/time.h"
#include "arch/traps.h"
#include "linux/delay.h"
#include "linux/export.h"
#include "linux/interrupt.h"
#include "linux/timer.h"
#include "linux/nsproxy.h"
#include "linux/sched.h"
#include "linux/slab.h"
#include "sim/sim.h"

namespace {

// In the static TLS block (the kernel library is loaded with the program):
// `current` is read on every system call and wait.
thread_local struct task_struct *tls_current __attribute__((tls_model("initial-exec")));

struct host_mutex tasks_lock = HOST_MUTEX_INIT;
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
struct host_mutex board_lock = HOST_MUTEX_INIT;
struct host_cond board_cv;

// The discrete-event clock's moves: one board thread at a time.
struct host_mutex des_lock = HOST_MUTEX_INIT;

// A task has a slot on its CPU (the tick charges it) when it is a process or a
// kernel thread; the idle task and the tasks of helper threads have none.
bool takes_slot(struct task_struct *t) { return t && (t->mm || (t->flags & PF_KTHREAD)); }

void task_slot(struct task_struct *t, int running) {
  if (t && (!running || takes_slot(t))) cpu_task_running(t, running);
}

// The calling thread leaves the board (its task is taken away, or its thread
// ends): when every other thread waits it is the last to stop, and in
// discrete-event mode it moves the clock as the last to sleep would. The check
// and the count's decrement are one step under the clock's lock, as a sleep's
// are: of two threads leaving together, the second sees the first gone.
void board_leaving(bool move_clock) {
  {
    host_mutex_guard d(&des_lock);
    if (move_clock && !in_atomic() && clock_discrete_mode() && board_idle(1)) clock_board_idle();
    board_running.fetch_sub(1);
  }
  board_activity();
}

// The threads that count as board members, for the stuck report: each with
// the task it runs (its `current`), so that a report can say which thread
// was not waiting when the count said every one was.
struct board_member;
struct host_mutex members_lock = HOST_MUTEX_INIT;
struct board_member *members;  // members_lock
// Threads counted as running from their creation that have not started yet.
std::atomic<int> board_starting{0};

struct board_member {
  // Read by other threads only for the stuck report.
  std::atomic<bool> in{false};
  std::atomic<struct task_struct *> task{nullptr};
  // A thread goes on the list the first time it joins and stays there until
  // it ends, so that joining and leaving (at every system call of a thread
  // that acts as a task) take no lock.
  bool listed = false;
  board_member *prev = nullptr, *next = nullptr;  // members_lock
  static void arm_end();
  void join() {
    in.store(true, std::memory_order_relaxed);
    if (listed) return;
    listed = true;
    arm_end();
    host_mutex_guard g(&members_lock);
    prev = nullptr;
    next = members;
    if (members) members->prev = this;
    members = this;
  }
  void leave() { in.store(false, std::memory_order_relaxed); }
  // As the thread ends: off the board if it was on, and off the list.
  void end() {
    if (in.load(std::memory_order_relaxed)) {
      leave();
      task_slot(tls_current, 0);
      // The process's own main thread ends only as the process exits: the
      // board ends with it, and its clock stays.
      board_leaving(!host_is_main_thread());
    }
    host_mutex_guard g(&members_lock);
    if (prev) prev->next = next;
    else members = next;
    if (next) next->prev = prev;
  }
};
// Trivially destroyed, so that reaching it needs no check of whether the
// thread's destructors were set up; the one that takes the thread off the
// board as it ends is set up as the thread first joins.
__attribute__((tls_model("initial-exec"))) thread_local board_member tls_member;
struct member_end {
  bool armed;
  ~member_end() {
    if (armed) tls_member.end();
  }
};
thread_local member_end tls_member_end;
void board_member::arm_end() { tls_member_end.armed = true; }
// Threads the board made (kernel threads, programs' threads), as against the
// test's or the runner's threads that act as tasks.
__attribute__((tls_model("initial-exec"))) thread_local bool tls_board_thread;

std::atomic<int> processes_alive{0};

// The users tasks run as, each with its count of tasks. root's is never freed.
struct user_struct root_user = {.__count = {1}, .processes = {0}, .uid = 0, .list = {}};
struct host_mutex uid_lock = HOST_MUTEX_INIT;
LIST_HEAD(uid_list);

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
  host_mutex_guard g(&tasks_lock);
  task_table()[t->pid] = t;
}

}  // namespace

extern "C" {

EXPORT_SYMBOL(tasklist_lock);
DEFINE_RWLOCK(tasklist_lock);

EXPORT_SYMBOL(init_task);
struct task_struct init_task;

pid_t alloc_pid(void) {
  host_mutex_guard g(&tasks_lock);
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
  host_mutex_guard g(&tasks_lock);
  unsigned n = 0;
  for (auto &e : task_table()) {
    struct task_struct *t = e.second;
    if (!(t->flags & PF_KTHREAD)) continue;
    host_mutex_guard h(&t->host->m);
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
  host_mutex_guard g(&tasks_lock);
  auto it = task_table().find(t->pid);
  if (it != task_table().end() && it->second == t) task_table().erase(it);
}

void task_free(struct task_struct *t) {
  // A task that never ran to its exit (a fork that failed late, a kernel
  // thread) still holds its namespaces.
  if (t->nsproxy) put_nsproxy(t->nsproxy);
  free_uid(t->user);
  delete t->host;
  free(t);
}

struct user_struct *alloc_uid(uid_t uid) {
  if (uid == 0) {
    atomic_inc(&root_user.__count);
    return &root_user;
  }
  host_mutex_guard g(&uid_lock);
  struct user_struct *up;
  list_for_each_entry(up, &uid_list, list) {
    if (up->uid == uid) {
      atomic_inc(&up->__count);
      return up;
    }
  }
  up = (struct user_struct *)kzalloc(sizeof(*up), GFP_KERNEL);
  if (!up) return NULL;
  atomic_set(&up->__count, 1);
  up->uid = uid;
  list_add(&up->list, &uid_list);
  return up;
}

void free_uid(struct user_struct *up) {
  if (!up || up == &root_user) {
    if (up) atomic_dec(&up->__count);
    return;
  }
  {
    host_mutex_guard g(&uid_lock);
    if (!atomic_dec_and_test(&up->__count)) return;
    list_del(&up->list);
  }
  kfree(up);
}

int user_processes(uid_t uid) {
  if (uid == 0) return atomic_read(&root_user.processes);
  host_mutex_guard g(&uid_lock);
  struct user_struct *up;
  list_for_each_entry(up, &uid_list, list)
    if (up->uid == uid) return atomic_read(&up->processes);
  return 0;
}

void process_count(int delta) { processes_alive.fetch_add(delta); }

unsigned sim_processes_alive(void) { return (unsigned)processes_alive.load(); }

struct task_struct *task_alloc(const char *comm, struct task_struct *parent) {
  struct task_struct *t = task_new(comm);
  if (!t) return NULL;
  t->real_parent = t->parent = parent;
  // Kernel threads and the first process live in the initial namespaces.
  get_nsproxy(&init_nsproxy);
  t->nsproxy = &init_nsproxy;
  t->user = alloc_uid(parent ? parent->cred_store.uid : 0);
  if (!t->user) {
    task_free(t);
    return NULL;
  }
  atomic_inc(&t->user->processes);
  if (parent) {
    t->cred_store = parent->cred_store;
    tasklist_write_guard g;
    list_add_tail(&t->sibling, &parent->children);
  }
  register_task(t);
  return t;
}

int task_set_creds(struct task_struct *t, uid_t uid, gid_t gid, u64 caps) {
  // The task counts against its new user from now on.
  struct user_struct *up = alloc_uid(uid), *old = t->user;
  if (!up) return -ENOMEM;
  atomic_inc(&up->processes);
  t->user = up;
  if (old) {
    atomic_dec(&old->processes);
    free_uid(old);
  }
  struct cred *c = &t->cred_store;
  c->uid = c->euid = c->suid = c->fsuid = uid;
  c->gid = c->egid = c->sgid = c->fsgid = gid;
  c->cap_effective = c->cap_permitted = caps;
  return 0;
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
  cpu_task_switch(old, takes_slot(t) ? t : NULL);
  tls_current = t;
  cpu_set_task(t);
  tls_member.task.store(t, std::memory_order_relaxed);
  if (!old && t) {
    tls_member.join();
    board_running.fetch_add(1);
  } else if (old && !t) {
    tls_member.leave();
    board_leaving(true);
  }
}

// A kernel thread counts as running from its creation, before its host thread
// even starts, so that a settle cannot pass before it has run.
void sched_kthread_created(void) {
  board_starting.fetch_add(1);
  board_running.fetch_add(1);
}

// The thread is created asleep: it takes its CPU's slot only when
// wake_up_process starts it, on the CPU kthread_bind chose by then.
void sched_kthread_begin(struct task_struct *t) {
  tls_current = t;
  cpu_set_task(t);
  tls_member.task.store(t, std::memory_order_relaxed);
  tls_member.join();
  board_starting.fetch_sub(1);
  tls_board_thread = true;
}

void sched_user_running(struct task_struct *t) { task_slot(t, 1); }

int sched_board_thread(void) { return tls_board_thread; }

void board_wake_all(void) {
  {
    host_mutex_guard g(&tasks_lock);
    for (auto &e : task_table()) {
      host_mutex_guard h(&e.second->host->m);
      host_cond_broadcast(&e.second->host->cv);
    }
  }
  host_mutex_guard g(&board_lock);
  host_cond_broadcast(&board_cv);
}

void board_park(void) {
  if (!tls_board_thread) {
    if (exit_frame_open()) sim_exception_unwind();
    return;
  }
  if (tls_member.in) {
    tls_member.leave();
    board_running.fetch_sub(1);
    host_mutex_guard g(&board_lock);
    host_cond_broadcast(&board_cv);
  }
  // A parked thread waits for good: on a word nobody changes.
  static unsigned int never = 0;
  for (;;) host_futex_wait(&never, 0);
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

int board_watched;

// A settle waits for at most one running thread (itself): while two or more
// run, the board cannot be idle for any settle, and whichever thread brings
// the count down calls here again. Skipping those wakes keeps a settle from
// being woken at every CPU hand-over of the threads it waits for.
void board_activity(void) {
  if (!asleep_watchers.load() && (!board_watchers.load() || board_running.load() > 1)) return;
  host_mutex_guard g(&board_lock);
  host_cond_broadcast(&board_cv);
}

// Waits until every other thread of the board waits: none runs, no CPU is
// held, no interrupt or softirq waits to be taken. It cannot pass early: a
// thread counts as running from the moment it is woken.
void sim_settle(void) {
  int self = tls_member.in ? 1 : 0;
  board_watchers.fetch_add(1);
  __atomic_add_fetch(&board_watched, 1, __ATOMIC_SEQ_CST);
  {
    host_mutex_guard g(&board_lock);
    while (!board_idle(self) && !board_stopped()) host_cond_wait(&board_cv, &board_lock);
  }
  __atomic_sub_fetch(&board_watched, 1, __ATOMIC_SEQ_CST);
  board_watchers.fetch_sub(1);
}

static int task_asleep(struct task_struct *t) {
  host_mutex_guard h(&t->host->m);
  return t->host->asleep;
}

int sim_task_sleeping(struct task_struct *t) { return task_asleep(t); }

// Waits until the task sleeps in the kernel (a thread about to make a blocking
// system call gets there): no real-time wait, it follows the board's threads.
void sim_wait_asleep(struct task_struct *t) {
  asleep_watchers.fetch_add(1);
  __atomic_add_fetch(&board_watched, 1, __ATOMIC_SEQ_CST);
  {
    host_mutex_guard g(&board_lock);
    while (!task_asleep(t) && !board_stopped()) host_cond_wait(&board_cv, &board_lock);
  }
  __atomic_sub_fetch(&board_watched, 1, __ATOMIC_SEQ_CST);
  asleep_watchers.fetch_sub(1);
}

void sched_each_task_wait(void (*fn)(void *ctx, struct task_struct *t, void *wchan), void *ctx) {
  host_mutex_guard g(&tasks_lock);
  for (auto &e : task_table()) {
    struct task_struct *t = e.second;
    void *wchan;
    {
      host_mutex_guard h(&t->host->m);
      if (!t->host->asleep && t != tls_current) continue;
      wchan = t->host->wchan;
    }
    fn(ctx, t, wchan);
  }
}

void sched_board_counts(int *running, int *starting, int *going_to_sleep) {
  *running = board_running.load();
  *starting = board_starting.load();
  *going_to_sleep = tls_member.in;
}

void sched_each_awake_member(void (*fn)(void *ctx, struct task_struct *t), void *ctx) {
  host_mutex_guard g(&members_lock);
  for (board_member *m = members; m; m = m->next) {
    struct task_struct *t = m->task.load(std::memory_order_relaxed);
    if (!m->in.load(std::memory_order_relaxed) || !t || m == &tls_member) continue;
    host_mutex_guard h(&t->host->m);
    if (t->host->asleep) continue;
    fn(ctx, t);
  }
}

EXPORT_SYMBOL(find_task_by_vpid);
struct task_struct *find_task_by_vpid(pid_t nr) {
  host_mutex_guard g(&tasks_lock);
  auto it = task_table().find(nr);
  return it == task_table().end() ? NULL : it->second;
}

struct task_struct *find_task_get(pid_t nr) {
  host_mutex_guard g(&tasks_lock);
  auto it = task_table().find(nr);
  if (it == task_table().end()) return NULL;
  atomic_inc(&it->second->usage);
  return it->second;
}

struct task_struct *find_task_next_get(pid_t nr) {
  host_mutex_guard g(&tasks_lock);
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

// The task going to sleep has been woken since it last looked: it runs
// again, or its interruptible sleep has a signal to take.
static bool task_woken(struct task_struct *t) {
  long s = __atomic_load_n(&t->state, __ATOMIC_SEQ_CST);
  return s == TASK_RUNNING || (s == TASK_INTERRUPTIBLE && signal_pending(t));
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
    host_mutex_lock(&t->host->m);
    for (;;) {
      long s = __atomic_load_n(&t->state, __ATOMIC_SEQ_CST);
      if (s == TASK_RUNNING) break;
      if (s == TASK_INTERRUPTIBLE && signal_pending(t)) break;
      if (board_stopped()) break;
      if (!t->host->asleep && tls_member.in) {
        // The last board thread to go to sleep moves the clock in
        // discrete-event mode; it counts as running while it does.
        host_mutex_unlock(&t->host->m);
        {
          host_mutex_guard d(&des_lock);
          int moved = 0;
          t->host->wchan = wchan;
          // Its state is looked at again under the clock's lock: a wake that
          // came after the look above, from a thread that has left the board
          // or gone to sleep since (each under this lock), would leave the
          // count at this thread alone while it is about to run on. It waits
          // for nothing then, and the board is not idle.
          if (!atomic && clock_discrete_mode() && !task_woken(t) && board_idle(1)) moved = clock_board_idle();
          host_mutex_guard h(&t->host->m);
          if (!moved && !task_woken(t)) {
            t->host->asleep = true;
            board_running.fetch_sub(1);
          }
        }
        board_activity();
        host_mutex_lock(&t->host->m);
        continue;
      }
      host_cond_wait(&t->host->cv, &t->host->m);
    }
    if (t->host->asleep) {
      t->host->asleep = false;
      board_running.fetch_add(1);
    }
    __atomic_store_n(&t->state, TASK_RUNNING, __ATOMIC_SEQ_CST);
    host_mutex_unlock(&t->host->m);
  }
  if (board_stopped()) board_park();
  task_slot(t, 1);
  bkl_reacquire_after_sleep(t, depth);
  cpu_retake_after_sleep(held);
}

EXPORT_SYMBOL(wake_up_state);
int wake_up_state(struct task_struct *p, unsigned int state) {
  // A task that is not in one of those states (one that runs, say) is left
  // alone without its lock: it sets its state before it looks at what it
  // waits for, and the waker made that visible before looking at its state.
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  if (!(__atomic_load_n(&p->state, __ATOMIC_SEQ_CST) & (long)state)) return 0;
  host_mutex_guard g(&p->host->m);
  long s = __atomic_load_n(&p->state, __ATOMIC_SEQ_CST);
  if (!(s & (long)state)) return 0;
  __atomic_store_n(&p->state, TASK_RUNNING, __ATOMIC_SEQ_CST);
  sched_mark_woken(p);
  host_cond_broadcast(&p->host->cv);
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
void yield(void) { host_yield(); }

EXPORT_SYMBOL(cond_resched);
int cond_resched(void) {
  host_yield();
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
