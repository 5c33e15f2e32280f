#pragma once
// The system calls of the current task, as the system-call table (arch/)
// dispatches them by number. User space never calls them: it enters through
// the system-call entry (sim_syscall), which also accounts for the call.
#include "linux/types.h"
#include "uapi/asm/poll.h"

struct stat;
struct linux_dirent;

#ifdef __cplusplus
extern "C" {
#endif
long sys_open(const char __user *filename, int flags, int mode);
long sys_close(unsigned int fd);
long sys_dup(unsigned int fildes);
long sys_dup2(unsigned int oldfd, unsigned int newfd);
long sys_fcntl(unsigned int fd, unsigned int cmd, unsigned long arg);
long sys_read(unsigned int fd, char __user *buf, size_t count);
long sys_write(unsigned int fd, const char __user *buf, size_t count);
long sys_lseek(unsigned int fd, long offset, unsigned int origin);
long sys_ioctl(unsigned int fd, unsigned int cmd, unsigned long arg);
long sys_poll(struct pollfd __user *ufds, unsigned int nfds, long timeout_msecs);
long sys_mmap(unsigned long addr, size_t len, unsigned long prot, unsigned long flags,
                      unsigned long fd, unsigned long off);
long sys_munmap(unsigned long addr, size_t len);
// stat (106) and fstat (108) fill the board's struct stat (asm/stat.h);
// getdents (141) writes struct linux_dirent records (fs/readdir.cpp).
long sys_newstat(const char __user *filename, struct stat __user *statbuf);
long sys_newfstat(unsigned int fd, struct stat __user *statbuf);
long sys_newlstat(const char __user *filename, struct stat __user *statbuf);
long sys_readlink(const char __user *path, char __user *buf, int bufsiz);
long sys_getdents(unsigned int fd, struct linux_dirent __user *dirent, unsigned int count);
// Character nodes, in /dev: dev is the user's 32-bit device number.
long sys_mknod(const char __user *filename, int mode, unsigned dev);
long sys_unlink(const char __user *pathname);
long sys_rename(const char __user *oldname, const char __user *newname);
long sys_umask(int mask);
long sys_chdir(const char __user *filename);
long sys_getcwd(char __user *buf, unsigned long size);
// Loads the module `name` from the module directory with the given parameters.
long sys_init_module(const char __user *name, const char __user *args);
long sys_delete_module(const char __user *name, unsigned int flags);

// settimeofday(2): tv and tz point at the board's records (two big-endian words each).
struct timezone {
  int tz_minuteswest;
  int tz_dsttime;
};
long sys_settimeofday(const void __user *tv, const void __user *tz);
// Processes, signals, limits.
long sys_exit(int error_code);
long sys_exit_group(int error_code);
long sys_fork(void);
long sys_vfork(void);
long sys_clone(unsigned long clone_flags, unsigned long newsp, int __user *parent_tidptr, int __user *child_tidptr);
long sys_execve(const char __user *filename, const void __user *argv, const void __user *envp);
long sys_wait4(pid_t pid, int __user *stat_addr, int options, void __user *ru);
long sys_waitpid(pid_t pid, int __user *stat_addr, int options);
long sys_kill(pid_t pid, int sig);
long sys_tkill(pid_t pid, int sig);
long sys_tgkill(pid_t tgid, pid_t pid, int sig);
long sys_unshare(unsigned long unshare_flags);
long sys_setns(int nstype, int fd);
long sys_setvrf(void);
long sys_getvrf(void);
long sys_rt_sigaction(int sig, const void __user *act, void __user *oact, size_t sigsetsize);
long sys_rt_sigprocmask(int how, void __user *set, void __user *oset, size_t sigsetsize);
long sys_rt_sigpending(void __user *set, size_t sigsetsize);
long sys_rt_sigsuspend(void __user *unewset, size_t sigsetsize);
long sys_pause(void);
long sys_getpid(void);
long sys_gettid(void);
long sys_getppid(void);
long sys_getuid(void);
long sys_geteuid(void);
long sys_getgid(void);
long sys_getegid(void);
long sys_sched_yield(void);
long sys_prctl(int option, unsigned long arg2, unsigned long arg3, unsigned long arg4, unsigned long arg5);
struct __sysctl_args;
long sys_sysctl(struct __sysctl_args __user *args);
long sys_ptrace(long request, long pid, unsigned long addr, unsigned long data);
long sys_setrlimit(unsigned int resource, void __user *rlim);
long sys_getrlimit(unsigned int resource, void __user *rlim);
long sys_old_getrlimit(unsigned int resource, void __user *rlim);
#ifdef __cplusplus
}
#endif
