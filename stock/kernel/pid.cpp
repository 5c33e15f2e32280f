// The task table: pids, the tasks' allocation and reference counts, look-ups
// by pid. The users' counts of tasks are in user.cpp, the board's threads in
// board.cpp.

#include <atomic>
#include <map>

#include "kernel/board.h"
#include "kernel/process.h"
#include "kernel/sched_internal.h"
#include "kernel/sched.h"
#include "linux/export.h"
#include "linux/nsproxy.h"
#include "linux/sched.h"
#include "linux/slab.h"
#include "sim/sim.h"

namespace {

// Maps pids to tasks and manages a task's life from allocation to its last reference. task_new
// builds a task outside the table and task_register makes it findable; task_alloc does both and
// also links it to a parent. Look-ups ending in _get raise the usage count, which put_task_struct
// drops, freeing the task at zero. tasks_lock guards the table and last_pid; where a task's host
// mutex is needed too, it is taken inside tasks_lock, so taking them the other way round could
// deadlock.
struct host_mutex tasks_lock = HOST_MUTEX_INIT;
// Built on first use and never deleted, so it is usable during static initialization and while the
// process exits. Callers hold tasks_lock.
std::map<pid_t, struct task_struct *> &task_table() {
  static auto *t = new std::map<pid_t, struct task_struct *>;
  return *t;
}
pid_t last_pid;

std::atomic<int> processes_alive{0};

void task_init_fields(struct task_struct *t, const char *comm) {
  t->state = TASK_RUNNING;
  t->lock_depth = -1;
  strlcpy(t->comm, comm, sizeof t->comm);
  // cred points at the task's own store, so writing cred_store is enough to change what readers of
  // cred see.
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

// Counts up from 1, since 0 belongs to init_task, which sched_init numbers itself.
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
  // Spreads tasks over the CPUs by pid: with four CPUs, pid 6 would get CPU 2.
  t->cpu = t->pid % NR_CPUS;
  return t;
}

void task_register(struct task_struct *t) { register_task(t); }

void task_unregister(struct task_struct *t) {
  host_mutex_guard g(&tasks_lock);
  auto it = task_table().find(t->pid);
  // Erases the entry only if it is this very task, so a task that was never registered, or is
  // already out, does no harm. The usage count is left alone.
  if (it != task_table().end() && it->second == t) task_table().erase(it);
}

// Does not touch the table, so a registered task must be unregistered before its last reference
// goes, or look-ups would return freed memory.
void task_free(struct task_struct *t) {
  // A task that never ran to its exit (a fork that failed late, a kernel
  // thread) still holds its namespaces.
  if (t->nsproxy) put_nsproxy(t->nsproxy);
  free_uid(t->user);
  delete t->host;
  free(t);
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
  // Registered last, so a look-up by pid cannot find the task before its user and credentials are
  // set.
  register_task(t);
  return t;
}

int task_set_creds(struct task_struct *t, uid_t uid, gid_t gid, u64 caps) {
  // The task counts against its new user from now on.
  struct user_struct *up = alloc_uid(uid), *old = t->user;
  // Nothing has changed yet, so on failure the task keeps its old user and credentials. The new
  // user is also held before the old one is let go, which keeps the structure alive when both are
  // the same.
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

void tasks_wake_all(void) {
  host_mutex_guard g(&tasks_lock);
  for (auto &e : task_table()) {
    host_mutex_guard h(&e.second->host->m);
    host_cond_broadcast(&e.second->host->cv);
  }
}

void sched_each_task_wait(void (*fn)(void *ctx, struct task_struct *t, void *wchan), void *ctx) {
  struct task_struct *self = sched_current_or_null();
  host_mutex_guard g(&tasks_lock);
  for (auto &e : task_table()) {
    struct task_struct *t = e.second;
    void *wchan;
    {
      host_mutex_guard h(&t->host->m);
      if (!t->host->asleep && t != self) continue;
      wchan = t->host->wchan;
    }
    // fn runs with tasks_lock held but the task's host mutex released, so it must not call the
    // look-ups here, which take tasks_lock again. The caller's own task is passed even though it
    // is awake.
    fn(ctx, t, wchan);
  }
}

EXPORT_SYMBOL(find_task_by_vpid);
// Takes no reference: the pointer is good only while something else keeps the task alive.
struct task_struct *find_task_by_vpid(pid_t nr) {
  host_mutex_guard g(&tasks_lock);
  auto it = task_table().find(nr);
  return it == task_table().end() ? NULL : it->second;
}

struct task_struct *find_task_get(pid_t nr) {
  host_mutex_guard g(&tasks_lock);
  auto it = task_table().find(nr);
  if (it == task_table().end()) return NULL;
  // Raised before tasks_lock is dropped, so the task cannot be unregistered and freed between the
  // look-up and the count.
  atomic_inc(&it->second->usage);
  return it->second;
}

struct task_struct *find_task_next_get(pid_t nr) {
  host_mutex_guard g(&tasks_lock);
  // With pids 1, 4 and 9 in the table, 4 finds 4 and 5 finds 9. Passing the last pid plus one
  // walks the table without holding the lock between steps.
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

}  // extern "C"
