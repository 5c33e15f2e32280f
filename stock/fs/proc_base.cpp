// The per-process directories of /proc: /proc/<pid> for every process (its
// thread group leader), /proc/<pid>/task/<tid> for each of its threads, and
// /proc/self, a symlink to the reader's own. Their net/ is the /proc/net
// directory of the task's network namespace itself. They are made up by lookup hooks
// when a path names them and listed by readdir hooks; the entries of a
// directory are the rows of tgid_base_stuff (tid_base_stuff for a thread) in
// table order. Each entry reads its task afresh (-ESRCH once it is gone).
// Inode numbers are made from the pid and the entry's row, so that stat,
// getdents and every lookup of one path agree.
#include <cstdlib>
#include <string>
#include <vector>

#include "asm/uaccess.h"
#include "fs/proc_internal.h"
#include "fs/fs.h"
#include "kernel/process.h"
#include "linux/dirent.h"
#include "linux/kernel.h"
#include "linux/mm.h"
#include "linux/proc_fs.h"
#include "linux/sched.h"
#include "linux/slab.h"
#include "platform/fault_notify.h"
#include "sim/sim.h"
#include "platform/syspage.h"
#include "asm/signal.h"

namespace {

struct pid_entry {
  const char *name;
  umode_t mode;
  // A text entry: formats it for task into buf (size bytes): the length, or -errno.
  int (*show)(struct task_struct *task, char *buf, size_t size);
  // An entry with file operations of its own.
  const struct file_operations *fop;
  // A directory entry: its lookup and readdir hooks.
  vnode *(*lookup)(vnode *dir, const char *name);
  int (*readdir)(vnode *dir, struct file *f, filldir_t filler, void *buf);
  // An entry that is a node of another tree for the task (its namespace's
  // /proc/net): that node, referenced, or NULL.
  vnode *(*instantiate)(struct task_struct *task);
};

// What a node of a per-process directory stands for.
struct proc_node {
  pid_t pid;                // the process (tgid) or the thread (tid)
  const pid_entry *entry;   // the entry it is; NULL for a process or thread directory
  const pid_entry *table;   // a process or thread directory: its entries
  size_t nr;
  unsigned slot;            // a directory's inode slot; its entries follow it
};

// Inode numbers of the per-process nodes: a range of their own above those
// of the static tree, the pid and a slot (the directory, then its rows).
constexpr unsigned SLOT_PROCESS_DIR = 0x01, SLOT_THREAD_DIR = 0x80, SLOT_SELF = 0x01;
u32 fake_ino(pid_t pid, unsigned slot) { return 0x80000000u | ((u32)pid << 8) | slot; }

// Where the pids start in the listing of /proc: "self" first, then each
// process at its tgid past TGID_OFFSET, so that a listing taken in pieces
// neither skips nor repeats a process while others come and go.
constexpr loff_t FIRST_PROCESS_ENTRY = 256;
constexpr loff_t NET_ENTRY = FIRST_PROCESS_ENTRY - 1;  // after /proc's own entries
constexpr loff_t TGID_OFFSET = FIRST_PROCESS_ENTRY + 1;
constexpr loff_t PROC_LISTING_END = 0x7fffffff;

char task_state_char(struct task_struct *t) {
  if (task_exit_state(t) == EXIT_ZOMBIE) return 'Z';
  if (task_exit_state(t) == EXIT_DEAD) return 'X';
  long s = __atomic_load_n(&t->state, __ATOMIC_SEQ_CST);
  if (s == TASK_RUNNING) return 'R';
  if (s == TASK_INTERRUPTIBLE) return 'S';
  if (s == TASK_UNINTERRUPTIBLE) return 'D';
  if (s == TASK_STOPPED || s == TASK_TRACED) return 'T';
  return 'X';
}

const char *task_state_name(struct task_struct *t, char c) {
  if (c == 'T' && __atomic_load_n(&t->state, __ATOMIC_SEQ_CST) == TASK_TRACED) return "tracing stop";
  switch (c) {
    case 'R': return "running";
    case 'S': return "sleeping";
    case 'D': return "disk sleep";
    case 'T': return "stopped";
    case 'Z': return "zombie";
    default: return "dead";
  }
}

// Ticks of 4 ms as the clock ticks of user space (USER_HZ 100).
unsigned long ticks_to_clock_t(u64 ticks) { return (unsigned long)(ticks * 4 / 10); }

int nr_threads_of(struct task_struct *t) {
  siglock_guard g(t);
  return t->signal ? t->signal->nr_threads : 1;
}

pid_t ppid_of(struct task_struct *t) {
  tasklist_read_guard g;
  return t->real_parent ? t->real_parent->tgid : 0;
}

// The CPU times of a task, or with `whole` of its process: every live
// thread's and those of the threads that have ended.
void task_cputime(struct task_struct *t, int whole, u64 *ut, u64 *st) {
  sim_task_times(t, ut, st);
  if (!whole) return;
  siglock_guard g(t);
  if (!t->signal) return;
  // A thread that has begun to exit has its times in the group's already.
  if (__atomic_load_n(&t->flags, __ATOMIC_RELAXED) & PF_EXITING) *ut = *st = 0;
  *ut += t->signal->utime;
  *st += t->signal->stime;
  struct task_struct *leader = t->group_leader, *p;
  list_for_each_entry(p, &leader->thread_group, thread_group) {
    if (p == t || (__atomic_load_n(&p->flags, __ATOMIC_RELAXED) & PF_EXITING)) continue;
    u64 u, s;
    sim_task_times(p, &u, &s);
    *ut += u;
    *st += s;
  }
  if (leader != t && !(__atomic_load_n(&leader->flags, __ATOMIC_RELAXED) & PF_EXITING)) {
    u64 u, s;
    sim_task_times(leader, &u, &s);
    *ut += u;
    *st += s;
  }
}

// "pid (comm) state ppid ..." as the stock kernel writes it; with `whole`
// the times are the process's. (No totals of reaped children are kept.)
int do_task_stat(struct task_struct *t, char *buf, size_t size, int whole) {
  char state = task_state_char(t);
  u64 ut, st;
  task_cputime(t, whole, &ut, &st);
  u64 cut = 0, cst = 0;
  unsigned long vsize = 0, start_code = 0, end_code = 0, start_stack = 0;
  if (struct mm_struct *mm = get_task_mm(t)) {
    vsize = READ_ONCE(mm->total_vm) << PAGE_SHIFT;
    start_code = mm->start_code;
    end_code = mm->end_code;
    start_stack = mm->start_stack;
    mmput(mm);
  }
  unsigned long long sig = 0, blocked = 0;
  {
    siglock_guard g(t);
    sig = t->pending.signal.sig | (t->signal ? t->signal->shared_pending.signal.sig : 0);
    blocked = t->blocked.sig;
  }
  // The stack pointer and instruction pointer (kstkesp, kstkeip) read 0, as
  // the stock kernel shows them outside a core dump: the registers of a
  // running thread change under the reader.
  int n = snprintf(buf, size,
                   "%d (%s) %c %d %d %d 0 -1 %u 0 0 0 0 %lu %lu %lu %lu 20 0 %d 0 0 %lu 0 4294967295 %lu %lu %lu "
                   "0 0 %llu %llu 0 0 0 0 0 %d %d 0 0 0 0 0\n",
                   t->pid, t->comm, state, ppid_of(t), t->tgid, t->tgid, __atomic_load_n(&t->flags, __ATOMIC_RELAXED),
                   ticks_to_clock_t(ut), ticks_to_clock_t(st), ticks_to_clock_t(cut), ticks_to_clock_t(cst),
                   nr_threads_of(t), vsize, start_code, end_code, start_stack, sig & 0x7fffffffffffffffULL, blocked, t->exit_signal,
                   __atomic_load_n(&t->cpu, __ATOMIC_RELAXED));
  return n < (int)size ? n : (int)size;
}

int proc_tgid_stat(struct task_struct *t, char *buf, size_t size) { return do_task_stat(t, buf, size, 1); }
int proc_tid_stat(struct task_struct *t, char *buf, size_t size) { return do_task_stat(t, buf, size, 0); }

int proc_pid_status(struct task_struct *t, char *buf, size_t size) {
  char state = task_state_char(t);
  unsigned long long pend, shared, blocked, ign = 0, cgt = 0;
  {
    siglock_guard g(t);
    pend = t->pending.signal.sig;
    shared = t->signal ? t->signal->shared_pending.signal.sig : 0;
    blocked = t->blocked.sig;
    if (t->sighand) {
      for (int i = 0; i < _NSIG; i++) {
        unsigned long h = t->sighand->action[i].handler;
        if (h == SIG_IGN) ign |= 1ULL << i;
        else if (h != SIG_DFL) cgt |= 1ULL << i;
      }
    }
  }
  pid_t tracer = 0;
  {
    tasklist_read_guard g;
    if ((t->ptrace & PT_PTRACED) && t->parent) tracer = t->parent->tgid;
  }
  const struct cred *c = t->cred;
  int n = snprintf(buf, size,
                   "Name:\t%s\nState:\t%c (%s)\nTgid:\t%d\nPid:\t%d\nPPid:\t%d\nTracerPid:\t%d\n"
                   "Uid:\t%u\t%u\t%u\t%u\nGid:\t%u\t%u\t%u\t%u\nThreads:\t%d\n"
                   "SigPnd:\t%016llx\nShdPnd:\t%016llx\nSigBlk:\t%016llx\nSigIgn:\t%016llx\nSigCgt:\t%016llx\n"
                   "CapPrm:\t%016llx\nCapEff:\t%016llx\n",
                   t->comm, state, task_state_name(t, state), t->tgid, t->pid, ppid_of(t), tracer, c->uid, c->euid,
                   c->suid, c->fsuid, c->gid, c->egid, c->sgid, c->fsgid, nr_threads_of(t), pend, shared, blocked,
                   ign, cgt, (unsigned long long)c->cap_permitted, (unsigned long long)c->cap_effective);
  return n < (int)size ? n : (int)size;
}

// The arguments as exec left them on the stack, each with its NUL.
int proc_pid_cmdline(struct task_struct *t, char *buf, size_t size) {
  struct mm_struct *mm = get_task_mm(t);
  if (!mm) return 0;
  size_t len = mm->arg_end - mm->arg_start;
  if (len > size) len = size;
  int n = mm_access(mm, mm->arg_start, buf, len, 0, 1) ? 0 : (int)len;
  mmput(mm);
  return n;
}

struct task_struct *find_live_task(pid_t pid, bool leader_only) {
  struct task_struct *t = find_task_get(pid);
  if (!t) return NULL;
  bool shown;
  {
    // The exit state changes under tasklist_lock; release_task drops the
    // signal state under siglock.
    tasklist_read_guard tl;
    siglock_guard g(t);
    shown = t->pid > 0 && task_exit_state(t) != EXIT_DEAD && t->sighand && (!leader_only || t->group_leader == t);
  }
  if (!shown) {
    put_task_struct(t);
    return NULL;
  }
  return t;
}

ssize_t proc_info_read(struct file *file, char __user *ubuf, size_t count, loff_t *ppos) {
  proc_node *pn = (proc_node *)vnode_of_file(file)->priv;
  struct task_struct *t = get_proc_task(pn->pid);
  if (!t) return -ESRCH;
  char *page = (char *)kmalloc(PAGE_SIZE, GFP_KERNEL);
  if (!page) {
    put_task_struct(t);
    return -ENOMEM;
  }
  int len = pn->entry->show(t, page, PAGE_SIZE);
  put_task_struct(t);
  ssize_t ret = len;
  if (len >= 0) {
    loff_t pos = *ppos;
    if (pos < 0) {
      ret = -EINVAL;
    } else if (pos >= len) {
      ret = 0;
    } else {
      size_t n = min(count, (size_t)(len - pos));
      if (copy_to_user(ubuf, page + pos, n)) {
        ret = -EFAULT;
      } else {
        *ppos = pos + (loff_t)n;
        ret = (ssize_t)n;
      }
    }
  }
  kfree(page);
  return ret;
}

const struct file_operations proc_info_file_operations = {
    .read = proc_info_read,
};

void proc_node_destroy(vnode *n) { delete (proc_node *)n->priv; }

vnode *proc_pident_lookup(vnode *dir, const char *name);
int proc_pident_readdir(vnode *dir, struct file *f, filldir_t filler, void *buf);

// A node for task: owned by the task's user while its memory may be dumped,
// else by root.
vnode *proc_pid_make_node(vnode *dir, const char *name, struct task_struct *task, umode_t mode, proc_node pn,
                          u32 ino) {
  uid_t uid = 0;
  gid_t gid = 0;
  if (struct mm_struct *mm = get_task_mm(task)) {
    if (mm->dumpable == 1) {
      uid = task->cred->euid;
      gid = task->cred->egid;
    }
    mmput(mm);
  }
  vnode *n = vnode_alloc(S_ISDIR(mode) ? VN_DIR : VN_PSEUDO, mode, uid, gid);
  n->vi.inode.i_ino = ino;
  n->priv = new proc_node(pn);
  n->destroy = proc_node_destroy;
  if (S_ISDIR(mode)) {
    n->lookup = pn.entry ? pn.entry->lookup : proc_pident_lookup;
    n->readdir = pn.entry ? pn.entry->readdir : proc_pident_readdir;
  } else {
    n->fops = pn.entry->fop ? pn.entry->fop : &proc_info_file_operations;
    n->vi.inode.i_fop = n->fops;
  }
  return vfs_make_dynamic(dir, name, n);
}

// Offers the entry at position pos to the reader; false when its buffer is full.
bool proc_emit(struct file *f, filldir_t filler, void *buf, loff_t pos, const char *name, u64 ino, unsigned type) {
  if (filler(buf, name, (int)strlen(name), pos, ino, type)) return false;
  f->f_pos = pos + 1;
  return true;
}

// "." and ".." of a made-up directory; false when the reader's buffer is full.
bool proc_emit_dots(vnode *dir, struct file *f, filldir_t filler, void *buf) {
  if (f->f_pos == 0 && !proc_emit(f, filler, buf, 0, ".", dir->vi.inode.i_ino, DT_DIR)) return false;
  if (f->f_pos == 1) {
    u64 parent_ino;
    {
      spin_guard g(vfs_tree_lock());
      parent_ino = (dir->parent ? dir->parent : dir)->vi.inode.i_ino;
    }
    if (!proc_emit(f, filler, buf, 1, "..", parent_ino, DT_DIR)) return false;
  }
  return true;
}

// The entries of a process or thread directory.
vnode *proc_pident_lookup(vnode *dir, const char *name) {
  const proc_node *d = (const proc_node *)dir->priv;
  for (size_t i = 0; i < d->nr; i++) {
    const pid_entry *e = &d->table[i];
    if (strcmp(e->name, name)) continue;
    struct task_struct *t = get_proc_task(d->pid);
    if (!t) return nullptr;
    vnode *n;
    if (e->instantiate) {
      n = e->instantiate(t);
    } else {
      proc_node pn = {.pid = d->pid, .entry = e, .table = NULL, .nr = 0, .slot = d->slot + 1 + (unsigned)i};
      n = proc_pid_make_node(dir, name, t, e->mode, pn, fake_ino(d->pid, pn.slot));
    }
    put_task_struct(t);
    return n;
  }
  return nullptr;
}

int proc_pident_readdir(vnode *dir, struct file *f, filldir_t filler, void *buf) {
  const proc_node *d = (const proc_node *)dir->priv;
  struct task_struct *t = get_proc_task(d->pid);
  if (!t) return -ENOENT;
  if (!proc_emit_dots(dir, f, filler, buf)) goto out;
  for (loff_t pos = f->f_pos; pos >= 2 && pos - 2 < (loff_t)d->nr; pos++) {
    const pid_entry *e = &d->table[pos - 2];
    u64 ino = fake_ino(d->pid, d->slot + 1 + (unsigned)(pos - 2));
    // An entry from another tree shows that node's number, as stat does.
    if (e->instantiate) {
      if (vnode *n = e->instantiate(t)) {
        ino = n->vi.inode.i_ino;
        vnode_put(n);
      }
    }
    if (!proc_emit(f, filler, buf, pos, e->name, ino, vfs_dtype_of_mode(e->mode))) break;
  }
out:
  put_task_struct(t);
  return 0;
}

// ---- /proc/<pid>/task ----

bool parse_pid(const char *name, pid_t *pid) {
  char *end;
  long v = strtol(name, &end, 10);
  if (*name < '1' || *name > '9' || *end || v <= 0 || v > 0x7fffff) return false;
  *pid = (pid_t)v;
  return true;
}

extern const pid_entry tid_base_stuff[];
extern const size_t tid_base_nr;

vnode *proc_task_lookup(vnode *dir, const char *name) {
  pid_t tgid = ((const proc_node *)dir->priv)->pid, tid;
  if (!parse_pid(name, &tid)) return nullptr;
  struct task_struct *leader = get_proc_task(tgid);
  if (!leader) return nullptr;
  put_task_struct(leader);
  struct task_struct *t = find_live_task(tid, false);
  if (!t) return nullptr;
  vnode *n = nullptr;
  if (t->tgid == tgid) {
    proc_node pn = {.pid = tid, .entry = NULL, .table = tid_base_stuff, .nr = tid_base_nr, .slot = SLOT_THREAD_DIR};
    n = proc_pid_make_node(dir, name, t, S_IFDIR | 0555, pn, fake_ino(tid, SLOT_THREAD_DIR));
  }
  put_task_struct(t);
  return n;
}

// The threads of the process, its leader first.
int proc_task_readdir(vnode *dir, struct file *f, filldir_t filler, void *buf) {
  pid_t tgid = ((const proc_node *)dir->priv)->pid;
  struct task_struct *leader = get_proc_task(tgid);
  if (!leader) return -ENOENT;
  std::vector<pid_t> tids;
  {
    tasklist_read_guard tl;
    siglock_guard g(leader);
    if (task_exit_state(leader) != EXIT_DEAD) tids.push_back(leader->pid);
    struct task_struct *p;
    list_for_each_entry(p, &leader->thread_group, thread_group) {
      if (task_exit_state(p) != EXIT_DEAD && p->sighand) tids.push_back(p->pid);
    }
  }
  put_task_struct(leader);
  if (!proc_emit_dots(dir, f, filler, buf)) return 0;
  for (loff_t pos = f->f_pos; pos >= 2 && pos - 2 < (loff_t)tids.size(); pos++) {
    char name[16];
    snprintf(name, sizeof name, "%d", tids[pos - 2]);
    if (!proc_emit(f, filler, buf, pos, name, fake_ino(tids[pos - 2], SLOT_THREAD_DIR), DT_DIR)) break;
  }
  return 0;
}

// ---- /proc/<pid>/ns ----

// Slots of the namespace files, past those of the process and thread entries.
constexpr unsigned SLOT_NS_PROCESS = 0x40, SLOT_NS_THREAD = 0xc0;

unsigned ns_slot(const proc_node *d) { return d->slot >= SLOT_THREAD_DIR ? SLOT_NS_THREAD : SLOT_NS_PROCESS; }

vnode *proc_ns_dir_lookup(vnode *dir, const char *name) {
  const proc_node *d = (const proc_node *)dir->priv;
  for (size_t i = 0; i < ns_entries_nr; i++) {
    if (strcmp(ns_entries[i]->name, name)) continue;
    struct task_struct *t = get_proc_task(d->pid);
    if (!t) return nullptr;
    vnode *n = proc_ns_make_node(dir, name, t, ns_entries[i], fake_ino(d->pid, ns_slot(d) + (unsigned)i));
    put_task_struct(t);
    return n;
  }
  return nullptr;
}

int proc_ns_dir_readdir(vnode *dir, struct file *f, filldir_t filler, void *buf) {
  const proc_node *d = (const proc_node *)dir->priv;
  struct task_struct *t = get_proc_task(d->pid);
  if (!t) return -ENOENT;
  put_task_struct(t);
  if (!proc_emit_dots(dir, f, filler, buf)) return 0;
  for (loff_t pos = f->f_pos; pos >= 2 && pos - 2 < (loff_t)ns_entries_nr; pos++) {
    if (!proc_emit(f, filler, buf, pos, ns_entries[pos - 2]->name, fake_ino(d->pid, ns_slot(d) + (unsigned)(pos - 2)),
                   DT_REG))
      break;
  }
  return 0;
}

// The entries of a process directory, in the order readdir lists them. Later
// entries join at their place in this order.
const pid_entry tgid_base_stuff[] = {
    {.name = "task", .mode = S_IFDIR | 0555, .lookup = proc_task_lookup, .readdir = proc_task_readdir},
    {.name = "ns", .mode = S_IFDIR | 0511, .lookup = proc_ns_dir_lookup, .readdir = proc_ns_dir_readdir},
    {.name = "net", .mode = S_IFDIR | 0555, .instantiate = proc_net_lookup_task},
    {.name = "status", .mode = S_IFREG | 0444, .show = proc_pid_status},
    {.name = "cmdline", .mode = S_IFREG | 0444, .show = proc_pid_cmdline},
    {.name = "stat", .mode = S_IFREG | 0444, .show = proc_tgid_stat},
    {.name = "statm", .mode = S_IFREG | 0444, .show = proc_pid_statm},
    {.name = "maps", .mode = S_IFREG | 0444, .fop = &proc_maps_operations},
    {.name = "pagemap", .mode = S_IFREG | 0400, .fop = &proc_pagemap_operations},
    {.name = "fault_notify", .mode = S_IFREG | 0600, .fop = &proc_fault_notify_operations},
    {.name = "times", .mode = S_IFREG | 0600, .fop = &proc_pid_times_operations},
    {.name = "oom_score", .mode = S_IFREG | 0444, .show = proc_oom_score},
    {.name = "oom_adj", .mode = S_IFREG | 0644, .fop = &proc_oom_adjust_operations},
    {.name = "coredump_filter", .mode = S_IFREG | 0644, .fop = &proc_coredump_filter_operations},
};

// The entries of a thread directory.
const pid_entry tid_base_stuff[] = {
    {.name = "ns", .mode = S_IFDIR | 0511, .lookup = proc_ns_dir_lookup, .readdir = proc_ns_dir_readdir},
    {.name = "net", .mode = S_IFDIR | 0555, .instantiate = proc_net_lookup_task},
    {.name = "status", .mode = S_IFREG | 0444, .show = proc_pid_status},
    {.name = "cmdline", .mode = S_IFREG | 0444, .show = proc_pid_cmdline},
    {.name = "stat", .mode = S_IFREG | 0444, .show = proc_tid_stat},
    {.name = "statm", .mode = S_IFREG | 0444, .show = proc_pid_statm},
    {.name = "maps", .mode = S_IFREG | 0444, .fop = &proc_maps_operations},
    {.name = "pagemap", .mode = S_IFREG | 0400, .fop = &proc_pagemap_operations},
    {.name = "oom_score", .mode = S_IFREG | 0444, .show = proc_oom_score},
    {.name = "oom_adj", .mode = S_IFREG | 0644, .fop = &proc_oom_adjust_operations},
};
const size_t tid_base_nr = ARRAY_SIZE(tid_base_stuff);

// ---- /proc itself ----

// /proc/<pid>, /proc/self and /proc/net (the reader's namespace's).
vnode *proc_root_lookup(vnode *dir, const char *name) {
  if (!strcmp(name, "net")) return proc_net_lookup_current();
  if (!strcmp(name, "self")) {
    pid_t tgid = current->tgid;
    if (!tgid) return nullptr;
    vnode *n = vnode_alloc(VN_LINK, S_IFLNK | 0777, 0, 0);
    n->vi.inode.i_ino = fake_ino(0, SLOT_SELF);
    n->link_text = std::to_string(tgid);
    return vfs_make_dynamic(dir, name, n);
  }
  pid_t pid;
  if (!parse_pid(name, &pid)) return nullptr;
  struct task_struct *t = find_live_task(pid, true);
  if (!t) return nullptr;
  proc_node pn = {.pid = pid, .entry = NULL, .table = tgid_base_stuff, .nr = ARRAY_SIZE(tgid_base_stuff),
                  .slot = SLOT_PROCESS_DIR};
  vnode *n = proc_pid_make_node(dir, name, t, S_IFDIR | 0555, pn, fake_ino(pid, SLOT_PROCESS_DIR));
  put_task_struct(t);
  return n;
}

// /proc's own entries, "net", then "self", then a directory for each process.
int proc_root_readdir(vnode *dir, struct file *f, filldir_t filler, void *buf) {
  if (f->f_pos < NET_ENTRY) {
    int r = vfs_readdir_tree(f, filler, buf);
    if (r) return r < 0 ? r : 0;
    f->f_pos = NET_ENTRY;
  }
  if (f->f_pos == NET_ENTRY) {
    vnode *net = proc_net_lookup_current();
    u64 ino = net ? net->vi.inode.i_ino : 0;
    if (net) vnode_put(net);
    if (ino && !proc_emit(f, filler, buf, NET_ENTRY, "net", ino, DT_DIR)) return 0;
    f->f_pos = FIRST_PROCESS_ENTRY;
  }
  if (f->f_pos == FIRST_PROCESS_ENTRY &&
      !proc_emit(f, filler, buf, FIRST_PROCESS_ENTRY, "self", fake_ino(0, SLOT_SELF), DT_LNK))
    return 0;
  for (loff_t pos = f->f_pos; pos >= TGID_OFFSET && pos < PROC_LISTING_END; pos++) {
    struct task_struct *t = find_task_next_get((pid_t)(pos - TGID_OFFSET));
    if (!t) break;
    pid_t tgid = t->pid;
    put_task_struct(t);
    pos = tgid + TGID_OFFSET;
    struct task_struct *shown = find_live_task(tgid, true);
    if (!shown) continue;
    put_task_struct(shown);
    char name[16];
    snprintf(name, sizeof name, "%d", tgid);
    if (!proc_emit(f, filler, buf, pos, name, fake_ino(tgid, SLOT_PROCESS_DIR), DT_DIR)) return 0;
  }
  f->f_pos = PROC_LISTING_END;
  return 0;
}

}  // namespace

struct task_struct *get_proc_task(pid_t pid) { return find_live_task(pid, false); }

struct mm_struct *get_task_mm(struct task_struct *t) {
  siglock_guard g(t);
  struct mm_struct *mm = t->mm;
  if (mm) atomic_inc(&mm->mm_users);
  return mm;
}

pid_t proc_pid_of_inode(const struct inode *inode) { return ((const proc_node *)vnode_of_inode(inode)->priv)->pid; }

void proc_base_init(void) {
  vfs_proc_dir()->lookup = proc_root_lookup;
  vfs_proc_dir()->readdir = proc_root_readdir;
}
