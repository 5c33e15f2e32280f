// The per-process directories of /proc: /proc/<pid> for every process (its
// thread group leader) and /proc/self for the reader's own, made up by the
// lookup hook of /proc when a path names them. The entries of a directory
// are the rows of tgid_base_stuff; each reads its task afresh (-ESRCH once
// the process is gone).
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "asm/uaccess.h"
#include "fs/vfs.h"
#include "kernel/internal.h"
#include "kernel/process.h"
#include "linux/kernel.h"
#include "linux/mm.h"
#include "linux/sched.h"
#include "linux/slab.h"
#include "sim/sim.h"

namespace {

struct pid_entry {
  const char *name;
  umode_t mode;
  // Formats the entry for task into buf (size bytes): the length, or -errno.
  int (*show)(struct task_struct *task, char *buf, size_t size);
};

struct pid_file {
  pid_t pid;
  const pid_entry *entry;
};

char task_state_char(struct task_struct *t) {
  if (t->exit_state == EXIT_ZOMBIE) return 'Z';
  if (t->exit_state == EXIT_DEAD) return 'X';
  long s = __atomic_load_n(&t->state, __ATOMIC_SEQ_CST);
  if (s == TASK_RUNNING) return 'R';
  if (s == TASK_INTERRUPTIBLE) return 'S';
  if (s == TASK_UNINTERRUPTIBLE) return 'D';
  if (s == TASK_STOPPED) return 'T';
  return 'X';
}

const char *task_state_name(char c) {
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

int nr_threads_of(struct task_struct *t) { return t->signal ? t->signal->nr_threads : 1; }

pid_t ppid_of(struct task_struct *t) {
  std::lock_guard<std::mutex> g(tasklist_lock());
  return t->real_parent ? t->real_parent->tgid : 0;
}

struct mm_struct *get_task_mm(struct task_struct *t) {
  std::lock_guard<std::mutex> g(siglock());
  struct mm_struct *mm = t->mm;
  if (mm) atomic_inc(&mm->mm_users);
  return mm;
}

// "pid (comm) state ppid ..." as the stock kernel writes it.
int proc_tgid_stat(struct task_struct *t, char *buf, size_t size) {
  char state = task_state_char(t);
  u64 ut, st;
  sim_task_times(t, &ut, &st);
  u64 cut = 0, cst = 0;
  unsigned long vsize = 0, start_code = 0, end_code = 0, start_stack = 0;
  if (struct mm_struct *mm = get_task_mm(t)) {
    vsize = mm->total_vm << PAGE_SHIFT;
    start_code = mm->start_code;
    end_code = mm->end_code;
    start_stack = mm->start_stack;
    mmput(mm);
  }
  if (t->signal) {
    cut = t->signal->utime;
    cst = t->signal->stime;
  }
  unsigned long long sig = 0, blocked = 0;
  {
    std::lock_guard<std::mutex> g(siglock());
    sig = t->pending.signal.sig | (t->signal ? t->signal->shared_pending.signal.sig : 0);
    blocked = t->blocked.sig;
  }
  struct pt_regs *regs = t->thread.regs;
  int n = snprintf(buf, size,
                   "%d (%s) %c %d %d %d 0 -1 %u 0 0 0 0 %lu %lu %lu %lu 20 0 %d 0 0 %lu 0 4294967295 %lu %lu %lu "
                   "%lu %lu %llu %llu 0 0 0 0 0 %d %d 0 0 0 0 0\n",
                   t->pid, t->comm, state, ppid_of(t), t->tgid, t->tgid, t->flags, ticks_to_clock_t(ut),
                   ticks_to_clock_t(st), ticks_to_clock_t(cut), ticks_to_clock_t(cst), nr_threads_of(t), vsize,
                   start_code, end_code, start_stack, regs ? (unsigned long)regs->gpr[1] : 0UL,
                   regs ? (unsigned long)regs->nip : 0UL, sig & 0x7fffffffffffffffULL, blocked, t->exit_signal,
                   t->cpu);
  return n < (int)size ? n : (int)size;
}

int proc_pid_status(struct task_struct *t, char *buf, size_t size) {
  char state = task_state_char(t);
  unsigned long long pend, shared, blocked, ign = 0, cgt = 0;
  {
    std::lock_guard<std::mutex> g(siglock());
    pend = t->pending.signal.sig;
    shared = t->signal ? t->signal->shared_pending.signal.sig : 0;
    blocked = t->blocked.sig;
    if (t->sighand) {
      for (int i = 0; i < NSIG_K; i++) {
        unsigned long h = t->sighand->action[i].handler;
        if (h == SIG_IGN_K) ign |= 1ULL << i;
        else if (h != SIG_DFL_K) cgt |= 1ULL << i;
      }
    }
  }
  pid_t tracer = 0;
  {
    std::lock_guard<std::mutex> g(tasklist_lock());
    if ((t->ptrace & PT_PTRACED) && t->parent) tracer = t->parent->tgid;
  }
  const struct cred *c = t->cred;
  int n = snprintf(buf, size,
                   "Name:\t%s\nState:\t%c (%s)\nTgid:\t%d\nPid:\t%d\nPPid:\t%d\nTracerPid:\t%d\n"
                   "Uid:\t%u\t%u\t%u\t%u\nGid:\t%u\t%u\t%u\t%u\nThreads:\t%d\n"
                   "SigPnd:\t%016llx\nShdPnd:\t%016llx\nSigBlk:\t%016llx\nSigIgn:\t%016llx\nSigCgt:\t%016llx\n"
                   "CapPrm:\t%016llx\nCapEff:\t%016llx\n",
                   t->comm, state, task_state_name(state), t->tgid, t->pid, ppid_of(t), tracer, c->uid, c->euid,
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

// The entries of a process directory. Later entries join here.
const pid_entry tgid_base_stuff[] = {
    {.name = "cmdline", .mode = S_IFREG | 0444, .show = proc_pid_cmdline},
    {.name = "stat", .mode = S_IFREG | 0444, .show = proc_tgid_stat},
    {.name = "status", .mode = S_IFREG | 0444, .show = proc_pid_status},
};

struct task_struct *get_proc_task(pid_t pid) {
  struct task_struct *t = find_task_get(pid);
  if (t && (t->exit_state == EXIT_DEAD || !t->sighand)) {
    put_task_struct(t);
    return NULL;
  }
  return t;
}

ssize_t proc_pid_read(struct file *file, char __user *ubuf, size_t count, loff_t *ppos) {
  pid_file *pf = (pid_file *)vnode_of_file(file)->priv;
  struct task_struct *t = get_proc_task(pf->pid);
  if (!t) return -ESRCH;
  char *page = (char *)kmalloc(PAGE_SIZE, GFP_KERNEL);
  if (!page) {
    put_task_struct(t);
    return -ENOMEM;
  }
  int len = pf->entry->show(t, page, PAGE_SIZE);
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

const struct file_operations proc_pid_file_operations = {
    .read = proc_pid_read,
};

void pid_file_destroy(vnode *n) { delete (pid_file *)n->priv; }

vnode *proc_pident_lookup(vnode *dir, const char *name) {
  pid_t pid = (pid_t)(intptr_t)dir->priv;
  for (const pid_entry &e : tgid_base_stuff) {
    if (strcmp(e.name, name)) continue;
    struct task_struct *t = get_proc_task(pid);
    if (!t) return nullptr;
    vnode *n = vnode_alloc(VN_PSEUDO, e.mode, t->cred->euid, t->cred->egid);
    put_task_struct(t);
    n->vi.inode.i_fop = &proc_pid_file_operations;
    n->fops = &proc_pid_file_operations;
    n->priv = new pid_file{.pid = pid, .entry = &e};
    n->destroy = pid_file_destroy;
    return vfs_make_dynamic(dir, name, n);
  }
  return nullptr;
}

// /proc/<pid> and /proc/self.
vnode *proc_root_lookup(vnode *dir, const char *name) {
  pid_t pid = 0;
  if (!strcmp(name, "self")) {
    pid = current->tgid;
  } else {
    char *end;
    long v = strtol(name, &end, 10);
    if (*name < '1' || *name > '9' || *end || v <= 0 || v > 0x7fffffff) return nullptr;
    pid = (pid_t)v;
  }
  struct task_struct *t = get_proc_task(pid);
  if (!t) return nullptr;
  bool leader = t->group_leader == t;
  vnode *n = leader ? vnode_alloc(VN_DIR, S_IFDIR | 0555, t->cred->euid, t->cred->egid) : nullptr;
  put_task_struct(t);
  if (!n) return nullptr;
  n->priv = (void *)(intptr_t)pid;
  n->lookup = proc_pident_lookup;
  return vfs_make_dynamic(dir, name, n);
}

}  // namespace

void proc_base_init(void) { vfs_proc_dir()->lookup = proc_root_lookup; }
