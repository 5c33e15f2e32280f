// The user/kernel boundary of a user thread. A user thread is a host thread
// running a program; it enters the kernel only through a system call (its
// number in r0, arguments in r3-r8, as the PowerPC `sc` passes them), a
// fault of one of its loads or stores, or an explicit user-mode point, and
// every return to user mode delivers what signals are pending. Its registers
// live in its task (thread.regs) while it is in the kernel, where faults,
// signal frames, core files and ptrace see them.

#include <string>
#include <vector>

#include "asm/ptrace.h"
#include "kernel/sched.h"
#include "kernel/process.h"
#include "kernel/sched_internal.h"
#include "linux/completion.h"
#include "linux/err.h"
#include "linux/errno.h"
#include "linux/kernel.h"
#include "linux/oom.h"
#include "linux/sched.h"
#include "linux/signal.h"
#include "sim/sim.h"
#include "arch/syscalls.h"

struct spawn_request {
  std::string name;
  std::vector<std::string> argv, envp;
  struct completion done;  // the exec has run in the child
};

namespace {

__attribute__((tls_model("initial-exec"))) thread_local enum sim_user_status user_status;

// What a return to user mode did.
enum ret_action { RET_DONE, RET_HANDLER, RET_RESTART };

bool is_restart(long r) { return r == -ERESTARTSYS || r == -ERESTARTNOINTR || r == -ERESTARTNOHAND; }

// Pending signals, on the way back to user mode: one handler frame at most,
// or the default actions (which may end the thread: they do not return then).
__attribute__((noinline)) ret_action notify_resume_signals(struct task_struct *t, struct pt_regs *regs,
                                                           long *syscall_ret) {
  struct siginfo info = {};
  struct k_sigaction ka = {};
  int sig = get_signal_to_deliver(&info, &ka, regs);
  bool in_syscall = syscall_ret && (unsigned long)regs->trap == 0xc00;
  if (!sig) {
    if (t->restore_sigmask) {
      siglock_guard g(t);
      t->blocked = t->saved_sigmask;
      t->restore_sigmask = 0;
      recalc_sigpending_tsk(t);
    }
    // No handler ran: an interrupted call starts again.
    if (in_syscall && is_restart(*syscall_ret)) return RET_RESTART;
    return RET_DONE;
  }
  if (in_syscall && is_restart(*syscall_ret)) {
    long r = *syscall_ret;
    if (r == -ERESTARTNOINTR || (r == -ERESTARTSYS && (ka.flags & SA_RESTART))) {
      // Back to the `sc`: the call is made again after the handler.
      regs->nip = (unsigned long)regs->nip - 4;
      regs->gpr[3] = (unsigned long)regs->orig_gpr3;
      regs->ccr = (unsigned long)regs->ccr & ~CCR_SO_K;
    } else {
      *syscall_ret = -EINTR;
      regs->gpr[3] = EINTR;
      regs->result = (unsigned long)-EINTR;
      regs->ccr = (unsigned long)regs->ccr | CCR_SO_K;
    }
  }
  sigset_t_k *oldset = t->restore_sigmask ? &t->saved_sigmask : &t->blocked;
  int err = setup_rt_frame(sig, &ka, &info, oldset, regs);
  {
    siglock_guard g(t);
    t->restore_sigmask = 0;
    if (!err) {
      t->blocked.sig |= ka.mask.sig;
      if (!(ka.flags & SA_NODEFER)) t->blocked.sig |= sigmask_k(sig);
      t->blocked.sig &= ~(sigmask_k(SIGKILL) | sigmask_k(SIGSTOP));
    }
    recalc_sigpending_tsk(t);
  }
  if (err) {
    // The frame could not be written (a bad stack): SIGSEGV. Its own frame
    // fails the same way, and then the default action ends the process.
    force_sigsegv(sig, t);
    return signal_pending(t) ? notify_resume_signals(t, regs, NULL) : RET_DONE;
  }
  return RET_HANDLER;
}

// The common return has no signal to look at.
inline ret_action do_notify_resume(struct pt_regs *regs, long *syscall_ret) {
  struct task_struct *t = current;
  if (!signal_pending(t)) return RET_DONE;
  return notify_resume_signals(t, regs, syscall_ret);
}

// Sets the result of a system call in the registers the PowerPC way: r3 holds
// the value, or the errno with CR0.SO set.
void set_syscall_result(struct pt_regs *regs, long ret) {
  regs->result = (unsigned long)ret;
  if (ret < 0 && ret >= -4095) {
    regs->gpr[3] = (unsigned long)-ret;
    regs->ccr = (unsigned long)regs->ccr | CCR_SO_K;
  } else {
    regs->gpr[3] = (unsigned long)ret;
    regs->ccr = (unsigned long)regs->ccr & ~CCR_SO_K;
  }
}

// Runs fn under an exception frame: an exit inside it unwinds to the frame,
// through the destructors of everything in between. Returns false when the
// thread ended there.
template <class Fn>
bool with_exit_frame(Fn fn) {
  return run_exit_frame([](void *f) { (*(Fn *)f)(); }, &fn);
}

void user_thread_main(struct task_struct *t) {
  sched_kthread_begin(t);
  sched_user_running(t);
  user_status = SIM_USER_RESUME;
  // A task created stopped waits for its SIGCONT (or SIGKILL).
  while (__atomic_load_n(&t->state, __ATOMIC_SEQ_CST) == TASK_STOPPED) schedule();
  if (spawn_request *req = t->host->spawn) {
    t->host->spawn = nullptr;
    with_exit_frame([&] {
      std::vector<const char *> av, ev;
      for (auto &s : req->argv) av.push_back(s.c_str());
      av.push_back(nullptr);
      for (auto &s : req->envp) ev.push_back(s.c_str());
      ev.push_back(nullptr);
      long err = do_execve(req->name.c_str(), av.data(), ev.data(), 1, t->thread.regs);
      // The spawner frees the request once it is completed.
      if (err) printk(KERN_INFO "exec of %s failed: %ld\n", req->name.c_str(), err);
      complete(&req->done);
      if (err) do_exit(127 << 8);
      sched_user_running(t);
    });
  }
  while (!(t->flags & PF_EXITPIDONE)) {
    // The first return to user mode of this program: a handler may be due
    // before its first instruction (the program's runtime runs it first).
    ret_action first = RET_DONE;
    bool alive = with_exit_frame([&] { first = do_notify_resume(t->thread.regs, NULL); });
    if (!alive) break;
    const struct user_program *prog = t->program;
    if (!prog) {
      with_exit_frame([] { do_exit(0); });
      break;
    }
    user_status = first == RET_HANDLER ? SIM_USER_HANDLER : SIM_USER_RESUME;
    prog->start(prog->arg);
    if (user_status == SIM_USER_EXEC) continue;
    if (!(t->flags & PF_EXITPIDONE)) {
      // The program returned without exit: it ends with status 0.
      with_exit_frame([] { do_group_exit(0); });
    }
  }
  sched_switch_task(NULL);
  put_task_struct(t);
}

}  // namespace

// The new task's thread waits for user_thread_go before it runs the task.
static void user_thread_entry(void *arg) {
  struct task_struct *t = (struct task_struct *)arg;
  host_mutex_lock(&t->host->m);
  while (!t->host->go) host_cond_wait(&t->host->cv, &t->host->m);
  host_mutex_unlock(&t->host->m);
  user_thread_main(t);
}

extern "C" {

int user_thread_create(struct task_struct *t) {
  if (sim_fault_should_fail(SIM_FAULT_THREAD)) return -EAGAIN;
  get_task_struct(t);
  struct host_thread *th = host_thread_start(user_thread_entry, t);
  if (!th) {
    put_task_struct(t);
    return -EAGAIN;
  }
  // It counts as running from now (it waits for user_thread_go before it
  // runs), so that a settle waits for it to start.
  sched_kthread_created();
  host_thread_detach(th);
  return 0;
}

void user_thread_go(struct task_struct *t) {
  host_mutex_guard g(&t->host->m);
  t->host->go = true;
  host_cond_broadcast(&t->host->cv);
}

long sim_spawn(struct task_struct *parent, const char *name, const char *const *argv, const char *const *envp) {
  if (!name || !find_user_program(name)) return -ENOENT;
  spawn_request *req = new spawn_request;
  req->name = name;
  for (int i = 0; argv && argv[i]; i++) req->argv.push_back(argv[i]);
  for (int i = 0; envp && envp[i]; i++) req->envp.push_back(envp[i]);
  struct task_struct *old = sim_set_current(parent);
  struct pt_regs regs = {};
  regs.msr = MSR_USER_K;
  struct task_struct *p = copy_process(SIGCHLD, 0, parent->thread.regs ? parent->thread.regs : &regs, 0, NULL);
  sim_set_current(old);
  if (IS_ERR(p)) {
    delete req;
    return PTR_ERR(p);
  }
  init_completion(&req->done);
  p->host->spawn = req;
  pid_t pid = p->pid;
  user_thread_go(p);
  // Back once the child runs its program (or has failed to), as posix_spawn.
  wait_for_completion(&req->done);
  delete req;
  put_task_struct(p);
  return pid;
}

}  // extern "C"

namespace {

// One system call as the entry hands it to the frame that runs it.
struct syscall_args {
  struct pt_regs *regs;
  unsigned long nr, a[6];
  long result;
};

// The call and the return to user mode with its signal delivery and restart,
// under the entry's exit frame.
void syscall_run(syscall_args &c) {
  struct pt_regs *regs = c.regs;
  for (;;) {
    long ret;
    {
      syscall_scope sc;
      ret = sys_call_table_dispatch(c.nr, c.a[0], c.a[1], c.a[2], c.a[3], c.a[4], c.a[5], regs);
    }
    long result;
    if (ret == SYSCALL_REGS_SET) {
      // rt_sigreturn: the registers are the restored ones.
      result = (regs->ccr & CCR_SO_K) ? -(long)(unsigned long)regs->gpr[3] : (long)(unsigned long)regs->gpr[3];
    } else {
      set_syscall_result(regs, ret);
      result = ret;
    }
    if (ret == SYSCALL_EXEC) {
      user_status = SIM_USER_EXEC;
      result = 0;
    }
    ret_action a = do_notify_resume(regs, &result);
    c.result = result;
    if (a == RET_RESTART) {
      // Made again at once, with the same arguments.
      regs->gpr[3] = (unsigned long)regs->orig_gpr3;
      continue;
    }
    if (a == RET_HANDLER) user_status = SIM_USER_HANDLER;
    break;
  }
}

// The `sc` of a user thread whose registers are `regs`: the call, then the
// return to user mode with its signal delivery and restart. The call counts
// as the task's system time from here to its return.
long syscall_entry(struct pt_regs *regs, unsigned long nr, unsigned long a0, unsigned long a1, unsigned long a2,
                   unsigned long a3, unsigned long a4, unsigned long a5) {
  struct task_struct *t = current;
  if (t->flags & PF_EXITPIDONE) {
    user_status = SIM_USER_DEAD;
    return -ESRCH;
  }
  user_status = SIM_USER_RESUME;
  // A panic stopped the board: the test's or runner's call comes back at once.
  if (board_stopped()) {
    board_park();
    return -EIO;
  }
  // The `sc` at nip: the kernel returns after it.
  regs->nip = (unsigned long)regs->nip + 4;
  regs->trap = 0xc00;
  regs->gpr[0] = nr;
  regs->orig_gpr3 = a0;
  regs->gpr[3] = a0;
  regs->gpr[4] = a1;
  regs->gpr[5] = a2;
  regs->gpr[6] = a3;
  regs->gpr[7] = a4;
  regs->gpr[8] = a5;
  syscall_args c = {.regs = regs, .nr = nr, .a = {a0, a1, a2, a3, a4, a5}, .result = 0};
  bool alive = run_exit_frame([](void *p) { syscall_run(*(syscall_args *)p); }, &c);
  if (!alive && board_stopped()) return -EIO;  // left by the panic, not by an exit
  if (!alive) {
    user_status = SIM_USER_DEAD;
    return -EINTR;
  }
  return c.result;
}

}  // namespace

extern "C" {

long sim_syscall(unsigned long nr, unsigned long a0, unsigned long a1, unsigned long a2, unsigned long a3,
                 unsigned long a4, unsigned long a5) {
  return syscall_entry(sim_user_regs(), nr, a0, a1, a2, a3, a4, a5);
}

long sim_syscall_regs(struct pt_regs *regs, unsigned long nr, unsigned long a0, unsigned long a1, unsigned long a2,
                      unsigned long a3, unsigned long a4, unsigned long a5) {
  return syscall_entry(regs, nr, a0, a1, a2, a3, a4, a5);
}

int sim_user_mem(unsigned long uaddr, void *buf, size_t len, int write) {
  struct task_struct *t = current;
  user_status = SIM_USER_RESUME;
  if (t->flags & PF_EXITPIDONE) {
    user_status = SIM_USER_DEAD;
    return -EFAULT;
  }
  if (!len) return 0;
  unsigned long bad;
  int oom, sigbus;
  if (!user_access_or_fault(t, uaddr, buf, len, write, &bad, &oom, &sigbus)) return 0;
  struct pt_regs *regs = t->thread.regs;
  if (!regs) {
    t->thread.regs = regs = thread_user_regs(&t->thread);
    regs->msr = MSR_USER_K;
  }
  bool alive = with_exit_frame([&] {
    // Memory ran out and this task is being killed for it: no SIGSEGV; the
    // pending SIGKILL ends it on the way back.
    if (oom)
      pagefault_out_of_memory();
    else if (sigbus)
      do_sigbus(regs, bad, write);
    else
      do_page_fault(regs, bad, write);
    if (do_notify_resume(regs, NULL) == RET_HANDLER) user_status = SIM_USER_HANDLER;
  });
  if (!alive) user_status = SIM_USER_DEAD;
  return -EFAULT;
}

void sim_user_point(void) {
  struct task_struct *t = current;
  user_status = SIM_USER_RESUME;
  if (t->flags & PF_EXITPIDONE) {
    user_status = SIM_USER_DEAD;
    return;
  }
  if (!t->thread.regs) return;
  bool alive = with_exit_frame([&] {
    if (do_notify_resume(t->thread.regs, NULL) == RET_HANDLER) user_status = SIM_USER_HANDLER;
  });
  if (!alive) user_status = SIM_USER_DEAD;
}

enum sim_user_status sim_user_status(void) { return user_status; }

struct pt_regs *sim_user_regs(void) {
  struct task_struct *t = current;
  if (!t->thread.regs) {
    t->thread.regs = thread_user_regs(&t->thread);
    thread_user_regs(&t->thread)->msr = MSR_USER_K;
  }
  return t->thread.regs;
}

}  // extern "C"
