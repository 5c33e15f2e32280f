// The system-call table: PowerPC numbers to the kernel's entry points.

#include "arch/syscalls.h"
#include "kernel/process.h"
#include "linux/errno.h"
#include "linux/kexec.h"
#include "linux/net.h"
#include "linux/sched.h"
#include "linux/syscalls.h"
#include "sim/sim.h"


// Goes through uintptr_t so that a register-sized integer becomes a pointer without depending on
// the two having the same width.
#define U(x) ((void __user *)(uintptr_t)(x))

// Each case narrows the raw register values to its entry point's parameter types. The result is
// the call's own value or negative errno, or one of the two SYSCALL_ markers, which lie outside
// the errno range. Only the signal returns use regs.
long sys_call_table_dispatch(unsigned long nr, unsigned long a0, unsigned long a1, unsigned long a2,
                             unsigned long a3, unsigned long a4, unsigned long a5, struct pt_regs *regs) {
  switch (nr) {
    case PPC_NR_exit: return sys_exit((int)a0);
    case PPC_NR_exit_group: return sys_exit_group((int)a0);
    case PPC_NR_fork: return sys_fork();
    case PPC_NR_vfork: return sys_vfork();
    // The second tid pointer comes from a4, not a3: in PowerPC's argument order the TLS value sits
    // between the two pointers.
    case PPC_NR_clone: return sys_clone(a0, a1, (int __user *)U(a2), (int __user *)U(a4));
    case PPC_NR_execve: {
      long r = sys_execve((const char __user *)U(a0), U(a1), U(a2));
      // Success becomes SYSCALL_EXEC, so the caller can tell a replaced program from a plain 0
      // result; an error passes through to the old program.
      return r ? r : SYSCALL_EXEC;
    }
    // The cast to pid_t brings back negative pids: 0xffffffff becomes -1, any child.
    case PPC_NR_waitpid: return sys_waitpid((pid_t)a0, (int __user *)U(a1), (int)a2);
    case PPC_NR_wait4: return sys_wait4((pid_t)a0, (int __user *)U(a1), (int)a2, U(a3));
    case PPC_NR_kill: return sys_kill((pid_t)a0, (int)a1);
    case PPC_NR_tkill: return sys_tkill((pid_t)a0, (int)a1);
    case PPC_NR_tgkill: return sys_tgkill((pid_t)a0, (pid_t)a1, (int)a2);
    case PPC_NR_unshare: return sys_unshare(a0);
    case PPC_NR_kexec_load: return sys_kexec_load(a0, a1, U(a2), a3);
    case PPC_NR_setns: return sys_setns((int)a0, (int)a1);
    case PPC_NR_setvrf: return sys_setvrf();
    case PPC_NR_getvrf: return sys_getvrf();
    case PPC_NR_rt_sigaction: return sys_rt_sigaction((int)a0, U(a1), U(a2), a3);
    case PPC_NR_rt_sigprocmask: return sys_rt_sigprocmask((int)a0, U(a1), U(a2), a3);
    case PPC_NR_rt_sigpending: return sys_rt_sigpending(U(a0), a1);
    case PPC_NR_rt_sigsuspend: return sys_rt_sigsuspend(U(a0), a1);
    case PPC_NR_sigreturn:
    // Both numbers share one handler because setup_rt_frame builds only the rt layout. It finds
    // the frame from regs->gpr[1] and overwrites the registers, r3 included, so its result is a
    // marker and not a value to store.
    case PPC_NR_rt_sigreturn: return sys_rt_sigreturn(regs);
    case PPC_NR_pause: return sys_pause();
    case PPC_NR_getpid: return sys_getpid();
    case PPC_NR_gettid: return sys_gettid();
    case PPC_NR_getppid: return sys_getppid();
    case PPC_NR_getuid: return sys_getuid();
    case PPC_NR_geteuid: return sys_geteuid();
    case PPC_NR_getgid: return sys_getgid();
    case PPC_NR_getegid: return sys_getegid();
    case PPC_NR_sched_yield: return sys_sched_yield();
    case PPC_NR_prctl: return sys_prctl((int)a0, a1, a2, a3, a4);
    case PPC_NR__sysctl: return sys_sysctl((struct __sysctl_args __user *)U(a0));
    case PPC_NR_ptrace: return sys_ptrace((long)a0, (long)a1, a2, a3);
    case PPC_NR_setrlimit: return sys_setrlimit((unsigned)a0, U(a1));
    // The older number keeps its own entry point, since its callers expect limits in the old
    // signed range; ugetrlimit gets the current one.
    case PPC_NR_getrlimit: return sys_old_getrlimit((unsigned)a0, U(a1));
    case PPC_NR_ugetrlimit: return sys_getrlimit((unsigned)a0, U(a1));
    case PPC_NR_mprotect: return sys_mprotect(a0, a1, a2);
    case PPC_NR_open: return sys_open((const char __user *)U(a0), (int)a1, (int)a2);
    case PPC_NR_close: return sys_close((unsigned)a0);
    case PPC_NR_dup: return sys_dup((unsigned)a0);
    case PPC_NR_dup2: return sys_dup2((unsigned)a0, (unsigned)a1);
    // The third argument stays raw, because the command decides whether it is a number or a user
    // address.
    case PPC_NR_fcntl: return sys_fcntl((unsigned)a0, (unsigned)a1, a2);
    case PPC_NR_read: return sys_read((unsigned)a0, (char __user *)U(a1), a2);
    case PPC_NR_write: return sys_write((unsigned)a0, (const char __user *)U(a1), a2);
    // Going through int sign-extends a 32-bit offset: 0xffffffff means -1, not 4294967295, where
    // long has 64 bits.
    case PPC_NR_lseek: return sys_lseek((unsigned)a0, (long)(int)a1, (unsigned)a2);
    case PPC_NR_ioctl: return sys_ioctl((unsigned)a0, (unsigned)a1, a2);
    // Sign-extended so that a timeout of -1 stays negative and waits without limit.
    case PPC_NR_poll: return sys_poll((struct pollfd __user *)U(a0), (unsigned)a1, (long)(int)a2);
    // The descriptor is sign-extended to keep the -1 of anonymous mappings; the offset in a5 is in
    // bytes.
    case PPC_NR_mmap: return sys_mmap(a0, a1, a2, a3, (unsigned long)(long)(int)a4, a5);
    // Here the offset counts 4096-byte units, so a5 = 3 becomes byte 12288 before the shared
    // sys_mmap sees it.
    case PPC_NR_mmap2: return sys_mmap(a0, a1, a2, a3, (unsigned long)(long)(int)a4, a5 << 12);
    case PPC_NR_munmap: return sys_munmap(a0, a1);
    case PPC_NR_stat: return sys_newstat((const char __user *)U(a0), (struct stat __user *)U(a1));
    case PPC_NR_lstat: return sys_newlstat((const char __user *)U(a0), (struct stat __user *)U(a1));
    case PPC_NR_settimeofday: return sys_settimeofday(U(a0), U(a1));
    case PPC_NR_readlink: return sys_readlink((const char __user *)U(a0), (char __user *)U(a1), (int)a2);
    case PPC_NR_fstat: return sys_newfstat((unsigned)a0, (struct stat __user *)U(a1));
    case PPC_NR_getdents: return sys_getdents((unsigned)a0, (struct linux_dirent __user *)U(a1), (unsigned)a2);
    case PPC_NR_unlink: return sys_unlink((const char __user *)U(a0));
    case PPC_NR_rename: return sys_rename((const char __user *)U(a0), (const char __user *)U(a1));
    case PPC_NR_umask: return sys_umask((int)a0);
    case PPC_NR_chdir: return sys_chdir((const char __user *)U(a0));
    case PPC_NR_getcwd: return sys_getcwd((char __user *)U(a0), a1);
    case PPC_NR_mknod: return sys_mknod((const char __user *)U(a0), (int)a1, (unsigned)a2);
    // One number covers the socket calls: a0 selects the operation and a1 points to its arguments
    // in user memory.
    case PPC_NR_socketcall: return sys_socketcall((int)a0, (unsigned long __user *)U(a1));
    case PPC_NR_init_module: return sys_init_module((const char __user *)U(a0), (const char __user *)U(a1));
    case PPC_NR_delete_module: return sys_delete_module((const char __user *)U(a0), (unsigned)a1);
    // A number without a case ends here, so a new system call needs its own case above.
    default: return -ENOSYS;
  }
}
