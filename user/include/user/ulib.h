// The user runtime of the board's programs: what a program links against to
// live as a process of the board. A program is a C++ function registered by
// name; exec starts it on a thread of a fresh process with its arguments and
// environment read from its stack. Every call into the kernel goes through
// ulib::syscall (the board's system-call numbers and registers); loads and
// stores of board memory go through load/store and fault as the board's MMU
// does. Each return from the kernel may run a signal handler (a registered
// callback) or end the thread.
//
// C++ state is not part of a process: fork and clone take the code the new
// task runs as a callback (its board memory and registers are the parent's,
// copied). A program must not catch ulib::unwind (catch (...) must rethrow).
#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "uapi/asm/unistd.h"
#include "uapi/linux/socket.h"

struct pt_regs;
struct ppc_sigaction;

namespace ulib {

// Thrown to leave a thread whose process ended or exec'd; caught by the runtime.
struct unwind {};

using main_fn = int (*)(const std::vector<std::string> &argv, const std::vector<std::string> &envp);
// Registers a program by name (again: replaces it). 0 or -EINVAL.
int register_program(const char *name, main_fn fn);

// A system call: the kernel's result (negative errno on failure). Signals
// are delivered on the way back; an interrupted call is made again as the
// kernel asks.
long syscall(unsigned long nr, unsigned long a0 = 0, unsigned long a1 = 0, unsigned long a2 = 0,
             unsigned long a3 = 0, unsigned long a4 = 0, unsigned long a5 = 0);
// The same on registers of the caller's own (a test thread acting as a
// process, sim_syscall_regs): handlers run and interrupted calls are made
// again alike; *ended is set, instead of leaving, when the thread ended.
long syscall_on(struct pt_regs *regs, bool *ended, unsigned long nr, unsigned long a0 = 0, unsigned long a1 = 0,
                unsigned long a2 = 0, unsigned long a3 = 0, unsigned long a4 = 0, unsigned long a5 = 0);
// For its scope, the calls of this thread go on `regs` (a test thread acting
// as a process) as syscall_on makes them: a call a signal handler makes in
// between goes on the thread's own registers again. The end of the thread is
// not left from; the caller sees it in the process's state.
class on_regs {
 public:
  explicit on_regs(struct pt_regs *regs);
  ~on_regs();
  on_regs(const on_regs &) = delete;
  on_regs &operator=(const on_regs &) = delete;

 private:
  struct pt_regs *old_;
};
// A point where a long-running loop lets pending signals in.
void user_point();
// The thread's registers (words of the board's pt_regs: r0-r31, then NIP,
// MSR, ORIG_R3, CTR, LR, XER, CCR, MQ, TRAP, DAR, DSISR, RESULT). The program
// may set them; faults, signal frames, ptrace and core files see them.
enum : unsigned { REG_R1 = 1, REG_R3 = 3, REG_NIP = 32, REG_MSR = 33, REG_CTR = 35, REG_LR = 36, REG_XER = 37,
                  REG_CCR = 38, REG_TRAP = 40, REG_DAR = 41, REG_DSISR = 42, REG_WORDS = 44 };
uint32_t get_reg(unsigned word);
void set_reg(unsigned word, uint32_t v);

// Board memory, as the program's loads and stores reach it. A fault is taken
// (SIGSEGV); when a handler returns the access is made again.
void load(uint32_t addr, void *buf, size_t n);
void store(uint32_t addr, const void *buf, size_t n);
uint32_t load32(uint32_t addr);
void store32(uint32_t addr, uint32_t v);
uint8_t load8(uint32_t addr);
void store8(uint32_t addr, uint8_t v);
std::string load_string(uint32_t addr, size_t max = 4096);
// A string or an array of strings placed in a fresh mapping; returns its user address.
uint32_t put_string(const std::string &s);
uint32_t put_strings(const std::vector<std::string> &v);

// Processes.
[[noreturn]] void exit(int code);         // the whole process (exit_group)
[[noreturn]] void exit_thread(int code);  // this thread only
long fork(std::function<int()> child);    // the child runs `child` and exits with its result
long spawn_thread(std::function<int()> fn);  // a thread of this process; returns its tid
// clone with the given flags (its low byte the exit signal) and the caller's stack.
long clone(unsigned long flags, std::function<int()> child);
long execve(const std::string &name, const std::vector<std::string> &argv,
            const std::vector<std::string> &envp = {});
long wait4(long pid, int *status, int options = 0);
// The same with the status word (and rusage) at user addresses.
long wait4(long pid, uint32_t ustatus, int options, uint32_t rusage);
long getpid();
long getppid();
long gettid();
long kill(long pid, int sig);
long tkill(long tid, int sig);
long prctl(int option, unsigned long a2 = 0, unsigned long a3 = 0, unsigned long a4 = 0, unsigned long a5 = 0);
long sched_yield();
long unshare(unsigned long flags);
// The board's order: the namespace type first, then the file.
long setns(int nstype, int fd);
long settimeofday(uint32_t tv, uint32_t tz);
// The board's struct ppc_sysctl_args at `args`.
long sysctl(uint32_t args);
long ptrace(long request, long pid, uint32_t addr, uint32_t data);
// The board's 32-bit struct rlimit at `rlim`.
long getrlimit(int resource, uint32_t rlim);  // ugetrlimit, as the C library calls it
long setrlimit(int resource, uint32_t rlim);
// Modules by name, with their parameters as a string (user addresses).
long init_module(uint32_t name, uint32_t args);
long delete_module(uint32_t name, unsigned flags);

// Files, as the board's C library calls them: paths, buffers and records are
// user addresses (struct stat, pollfd and dirent in the board's layout).
long open(uint32_t path, int flags, int mode = 0);
long close(int fd);
long read(int fd, uint32_t buf, size_t count);
long write(int fd, uint32_t buf, size_t count);
long ioctl(int fd, unsigned cmd, unsigned long arg);
long poll(uint32_t fds, unsigned long nfds, long timeout_ms);
long lseek(int fd, long off, int whence);
long stat(uint32_t path, uint32_t buf);
long lstat(uint32_t path, uint32_t buf);
long fstat(int fd, uint32_t buf);
long readlink(uint32_t path, uint32_t buf, size_t size);
long getdents(int fd, uint32_t dirp, unsigned count);
long mknod(uint32_t path, int mode, unsigned dev);
long unlink(uint32_t path);
long rename(uint32_t oldpath, uint32_t newpath);
long umask(int mask);
long chdir(uint32_t path);
long getcwd(uint32_t buf, size_t size);  // the length with the NUL, as the call returns it
long dup(int fd);
long dup2(int fd, int newfd);
long fcntl(int fd, int cmd, unsigned long arg = 0);

// Memory mappings.
long mmap(uint32_t addr, size_t len, unsigned long prot, unsigned long flags, int fd = -1, unsigned long off = 0);
long munmap(uint32_t addr, size_t len);
long mprotect(uint32_t addr, uint32_t len, unsigned long prot);

// Sockets, as the board's C library reaches them: socketcall (102) with the
// arguments in a block of 32-bit words on the calling thread's stack.
// Buffers, addresses and records are user addresses (the board's layout,
// uapi/linux/socket.h).
long socketcall(int call, std::initializer_list<uint32_t> args);
// The same with the block of argument words at a user address of the caller's.
long socketcall(int call, uint32_t args);
long socket(int family, int type, int protocol);
long bind(int fd, uint32_t addr, uint32_t addrlen);
long connect(int fd, uint32_t addr, uint32_t addrlen);
long getsockname(int fd, uint32_t addr, uint32_t addrlenp);
long sendto(int fd, uint32_t buf, uint32_t len, unsigned flags, uint32_t addr = 0, uint32_t addrlen = 0);
long recvfrom(int fd, uint32_t buf, uint32_t len, unsigned flags, uint32_t addr = 0, uint32_t addrlenp = 0);
long sendmsg(int fd, uint32_t msg, unsigned flags);
long recvmsg(int fd, uint32_t msg, unsigned flags);
long shutdown(int fd, int how);
long setsockopt(int fd, int level, int name, uint32_t val, uint32_t len);
long getsockopt(int fd, int level, int name, uint32_t val, uint32_t lenp);

// Signals. A handler is a callback; the kernel sees it as a user address.
using handler_fn = void (*)(int sig, uint32_t info, uint32_t ucontext);
uint32_t handler_address(handler_fn fn);
long sigaction(int sig, handler_fn fn, unsigned long flags = 0, uint64_t mask = 0);
long sigaction_addr(int sig, uint32_t handler, unsigned long flags = 0, uint64_t mask = 0);  // SIG_DFL 0, SIG_IGN 1
// The board's struct sigaction (uapi/asm/sigaction.h) for a handler address.
void make_sigaction(struct ppc_sigaction *act, uint32_t handler, unsigned long flags, uint64_t mask);
long sigprocmask(int how, uint64_t set, uint64_t *old = nullptr);
// The call on records at user addresses (struct sigaction, a 64-bit sigset).
long rt_sigaction(int sig, uint32_t act, uint32_t oldact);
long sigpending(uint32_t set);
long rt_sigprocmask(int how, uint32_t set, uint32_t oldset);
long sigsuspend(uint64_t mask);
long pause();

// The board's wait status.
inline bool wifexited(int s) { return (s & 0x7f) == 0; }
inline int wexitstatus(int s) { return (s >> 8) & 0xff; }
inline bool wifsignaled(int s) { return (s & 0x7f) != 0 && (s & 0x7f) != 0x7f; }
inline int wtermsig(int s) { return s & 0x7f; }
inline bool wcoredump(int s) { return (s & 0x80) != 0; }
inline bool wifstopped(int s) { return (s & 0xff) == 0x7f; }
inline int wstopsig(int s) { return (s >> 8) & 0xff; }

}  // namespace ulib
