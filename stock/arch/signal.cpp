// Signal frames of the 32-bit PowerPC ABI. A handler runs on the user stack
// below a frame holding the signal's information and a ucontext with the
// interrupted registers and blocked mask; rt_sigreturn puts them back.

#include "arch/syscalls.h"
#include "asm/uaccess.h"
#include "kernel/process.h"
#include "linux/kernel.h"
#include "linux/sched.h"

namespace {

// siginfo_t as the board's user space sees it (128 bytes).
struct user_siginfo {
  compat_int_t si_signo;
  compat_int_t si_errno;
  compat_int_t si_code;
  union {
    compat_int_t pad[29];
    struct {
      compat_pid_t pid;
      compat_uid_t uid;
      compat_int_t status;
      compat_clock_t utime, stime;
    } sigchld;
    struct {
      compat_uptr_t addr;
    } sigfault;
  } fields;
};
static_assert(sizeof(struct user_siginfo) == 128, "siginfo_t is 128 bytes");

// The ucontext of the frame: its mcontext holds the 48 general-register
// slots of an ELF register set (pt_regs and padding).
struct user_ucontext {
  compat_ulong_t uc_flags;
  compat_uptr_t uc_link;
  compat_uptr_t ss_sp;
  compat_int_t ss_flags;
  compat_size_t ss_size;
  compat_int_t uc_pad[7];
  compat_uptr_t uc_regs;  // points at uc_mcontext
  compat_u32 uc_sigmask[32];  // the mask in its first two words
  compat_ulong_t uc_mcontext[48];
};
static_assert(sizeof(struct user_ucontext) == 372, "ucontext as written");

struct rt_sigframe {
  struct user_siginfo info;
  struct user_ucontext uc;
  compat_u32 tramp[2];  // li r0,NR_rt_sigreturn; sc
};

// The handler's own stack frame below ours (back chain and LR save word).
#define SIGNAL_FRAMESIZE 64

void regs_to_mcontext(compat_ulong_t *gregs, const struct pt_regs *regs) {
  memcpy((void *)gregs, (const void *)regs, sizeof *regs);
}

}  // namespace

extern "C" {

int setup_rt_frame(int sig, struct k_sigaction *ka, struct siginfo *info, sigset_t_k *oldset, struct pt_regs *regs) {
  unsigned long sp = (unsigned long)regs->gpr[1];
  unsigned long frame_addr = (sp - sizeof(struct rt_sigframe)) & ~15UL;
  struct rt_sigframe f;
  memset(&f, 0, sizeof f);
  f.info.si_signo = sig;
  f.info.si_errno = info->si_errno;
  f.info.si_code = info->si_code;
  if (sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE || sig == SIGTRAP) {
    f.info.fields.sigfault.addr = ptr_to_compat((const void __user *)(uintptr_t)info->_addr);
  } else {
    f.info.fields.sigchld.pid = info->_pid;
    f.info.fields.sigchld.uid = info->_uid;
    f.info.fields.sigchld.status = info->_status;
  }
  unsigned long uc_addr = frame_addr + offsetof(struct rt_sigframe, uc);
  f.uc.uc_regs = ptr_to_compat((const void __user *)(uintptr_t)(uc_addr + offsetof(struct user_ucontext, uc_mcontext)));
  f.uc.uc_sigmask[0] = (u32)oldset->sig;
  f.uc.uc_sigmask[1] = (u32)(oldset->sig >> 32);
  regs_to_mcontext(f.uc.uc_mcontext, regs);
  f.tramp[0] = 0x38000000u | 172;  // li r0,172
  f.tramp[1] = 0x44000002u;        // sc
  unsigned long newsp = frame_addr - SIGNAL_FRAMESIZE;
  compat_u32 backchain = (u32)sp;
  if (copy_to_user((void __user *)frame_addr, &f, sizeof f) ||
      copy_to_user((void __user *)newsp, &backchain, sizeof backchain))
    return -EFAULT;
  regs->gpr[1] = newsp;
  regs->gpr[3] = sig;
  regs->gpr[4] = frame_addr + offsetof(struct rt_sigframe, info);
  regs->gpr[5] = uc_addr;
  regs->gpr[6] = frame_addr;
  regs->link = ka->restorer ? ka->restorer : frame_addr + offsetof(struct rt_sigframe, tramp);
  regs->nip = ka->handler;
  regs->trap = 0;
  return 0;
}

long sys_rt_sigreturn(struct pt_regs *regs) {
  struct task_struct *t = current;
  unsigned long frame_addr = (unsigned long)regs->gpr[1] + SIGNAL_FRAMESIZE;
  struct user_ucontext uc;
  if (copy_from_user(&uc, (const void __user *)(frame_addr + offsetof(struct rt_sigframe, uc)), sizeof uc)) {
    force_sig(SIGSEGV, t);
    return SYSCALL_REGS_SET;
  }
  sigset_t_k set;
  set.sig = (u64)(u32)uc.uc_sigmask[0] | ((u64)(u32)uc.uc_sigmask[1] << 32);
  {
    siglock_guard g(t);
    t->blocked.sig = set.sig & ~(sigmask_k(SIGKILL) | sigmask_k(SIGSTOP));
    recalc_sigpending_tsk(t);
  }
  unsigned long msr = regs->msr;
  memcpy((void *)regs, (const void *)uc.uc_mcontext, sizeof *regs);
  // User mode cannot change its privileged MSR bits through the frame.
  regs->msr = msr;
  // Not a system call any more: the restored result stands.
  regs->trap = 0;
  return SYSCALL_REGS_SET;
}

}  // extern "C"
