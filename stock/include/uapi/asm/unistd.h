#pragma once
// The board's user ABI: PowerPC system-call numbers (r0 at the `sc`), as the
// system-call table, the user runtime, the tools and the tests all use them.
// Every name of the board's user ABI carries the PPC_ prefix (constants) or
// the ppc_ prefix (records: struct ppc_stat, struct ppc_pollfd, ...), so that
// a file may include the host C library's headers beside these. The kernel
// names the same values and records without the prefix (its own headers).
#define PPC_NR_exit 1
#define PPC_NR_fork 2
#define PPC_NR_read 3
#define PPC_NR_write 4
#define PPC_NR_open 5
#define PPC_NR_close 6
#define PPC_NR_waitpid 7
#define PPC_NR_execve 11
#define PPC_NR_unlink 10
#define PPC_NR_chdir 12
#define PPC_NR_mknod 14
#define PPC_NR_lseek 19
#define PPC_NR_getpid 20
#define PPC_NR_getuid 24
#define PPC_NR_dup 41
#define PPC_NR_ptrace 26
#define PPC_NR_pause 29
#define PPC_NR_kill 37
#define PPC_NR_rename 38
#define PPC_NR_getgid 47
#define PPC_NR_geteuid 49
#define PPC_NR_getegid 50
#define PPC_NR_ioctl 54
#define PPC_NR_fcntl 55
#define PPC_NR_dup2 63
#define PPC_NR_umask 60
#define PPC_NR_getppid 64
#define PPC_NR_setrlimit 75
#define PPC_NR_getrlimit 76
#define PPC_NR_settimeofday 79
#define PPC_NR_readlink 85
#define PPC_NR_mmap 90
#define PPC_NR_munmap 91
#define PPC_NR_socketcall 102
#define PPC_NR_stat 106
#define PPC_NR_lstat 107
#define PPC_NR_fstat 108
#define PPC_NR_wait4 114
#define PPC_NR_sigreturn 119
#define PPC_NR_clone 120
#define PPC_NR_mprotect 125
#define PPC_NR__sysctl 149
#define PPC_NR_init_module 128
#define PPC_NR_delete_module 129
#define PPC_NR_getdents 141
#define PPC_NR_sched_yield 158
#define PPC_NR_poll 167
#define PPC_NR_prctl 171
#define PPC_NR_rt_sigreturn 172
#define PPC_NR_rt_sigaction 173
#define PPC_NR_rt_sigprocmask 174
#define PPC_NR_rt_sigpending 175
#define PPC_NR_rt_sigsuspend 178
#define PPC_NR_getcwd 182
#define PPC_NR_vfork 189
#define PPC_NR_ugetrlimit 190
#define PPC_NR_mmap2 192
#define PPC_NR_gettid 207
#define PPC_NR_tkill 208
#define PPC_NR_exit_group 234
#define PPC_NR_tgkill 250
#define PPC_NR_kexec_load 268
#define PPC_NR_unshare 282
#define PPC_NR_setns 324
#define PPC_NR_setvrf 325
#define PPC_NR_getvrf 326
