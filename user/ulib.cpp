// The user runtime: program start-up (crt), system-call wrappers, memory
// access, signal handler dispatch.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "user/ulib.h"

#include "asm/ptrace.h"
#include "linux/compat.h"
#include "sim/sim.h"
#include "uapi/asm/mman.h"
#include "uapi/asm/sigaction.h"
#include "uapi/linux/sched.h"

namespace ulib {
namespace {

// Where handler callbacks appear to the kernel: one word each in a range the
// program's text never uses.
constexpr uint32_t kHandlerBase = 0x0ff00000;
// One 4-byte word per slot, so handler addresses run from 0x0ff00000 up to, but not including,
// 0x0ff00400.
constexpr uint32_t kHandlerSlots = 256;
// Markers in r30/r31 that tell a new task's start-up what it is to run.
// A private read-write mapping of its own for each record and string passed.
constexpr unsigned long kAnonRW = PPC_PROT_READ | PPC_PROT_WRITE, kAnonFlags = PPC_MAP_PRIVATE | PPC_MAP_ANONYMOUS;
// The marker goes in r30 and the continuation's token in r31. The two values differ in how crt
// ends the task: exit for a fork, exit_thread for a thread.
constexpr uint32_t kForkMagic = 0xf0c4f0c4, kThreadMagic = 0x7ead7ead;

// Guards g_handlers, g_conts and g_next_cont. It is held just for the table access and released
// before a handler or continuation runs, since those may come back here for the lock.
std::mutex g_lock;
// Filled from slot 0 upwards with entries never taken out, so the first null marks the end of the
// used part.
handler_fn g_handlers[kHandlerSlots];
// Never destroyed: program threads may still fork while the process exits.
std::map<uint32_t, std::function<int()>> &g_conts = *new std::map<uint32_t, std::function<int()>>;
// The next token for g_conts, counted up under g_lock.
uint32_t g_next_cont = 1;

// Given to crt as its argument. It has to outlive register_program, because crt reads it at a
// later program start.
struct program {
  main_fn fn;
};

// Throws through the program's own frames so their destructors run; crt catches it at the bottom
// of the stack.
[[noreturn]] void leave() { throw unwind{}; }

// Turns a handler address back into its function: 0x0ff00008 gives slot 2. An address outside the
// range, one not on a word boundary, or a slot not yet filled gives null.
handler_fn handler_at(uint32_t addr) {
  if (addr < kHandlerBase || addr >= kHandlerBase + 4 * kHandlerSlots || (addr & 3)) return nullptr;
  std::lock_guard<std::mutex> g(g_lock);
  return g_handlers[(addr - kHandlerBase) / 4];
}

// Runs the handler the kernel pointed the registers at, then returns from it
// through rt_sigreturn; loops while the kernel has another for us. Returns
// the result the kernel hands back after the last sigreturn; sets *ended
// when the thread ended or its program was replaced.
long run_handlers(struct pt_regs *regs, long ret, bool *ended) {
  // The status is read afresh on each turn, because a sigreturn may resume the program, end the
  // thread or point the registers at a further handler.
  for (;;) {
    switch (sim_user_status()) {
      case SIM_USER_DEAD:
      case SIM_USER_EXEC:
        *ended = true;
        return ret;
      case SIM_USER_RESUME:
        return ret;
      case SIM_USER_HANDLER: {
        handler_fn fn = handler_at((uint32_t)regs->nip);
        // The handler's arguments are taken from r3 to r5, as the kernel left them. When the
        // address matches no handler the call is skipped, but the sigreturn below still takes the
        // frame down.
        if (fn) fn((int)(unsigned long)regs->gpr[3], (uint32_t)regs->gpr[4], (uint32_t)regs->gpr[5]);
        // Made directly and not through syscall(), which would dispatch the next handler in a
        // nested call; here this loop picks it up. Its result replaces ret, as the sigreturn
        // restores the interrupted call's registers.
        ret = sim_syscall_regs(regs, PPC_NR_rt_sigreturn, 0, 0, 0, 0, 0, 0);
        break;
      }
    }
  }
}

// The form for the thread's own registers. Once the thread has ended or its program was replaced
// there is nothing to return to, so it unwinds to crt.
long run_handlers(long ret) {
  bool ended = false;
  ret = run_handlers(sim_user_regs(), ret, &ended);
  if (ended) leave();
  return ret;
}

// Looks up and removes under one lock, so a token can be redeemed once; a second try gets -1. The
// function is moved out, so what it captured is destroyed by the caller after the lock is
// released.
int take_cont(uint32_t token, std::function<int()> *out) {
  std::lock_guard<std::mutex> g(g_lock);
  auto it = g_conts.find(token);
  if (it == g_conts.end()) return -1;
  *out = std::move(it->second);
  g_conts.erase(it);
  return 0;
}

uint32_t put_cont(std::function<int()> fn) {
  std::lock_guard<std::mutex> g(g_lock);
  uint32_t token = g_next_cont++;
  g_conts[token] = std::move(fn);
  return token;
}

// The start of every thread of a program in user mode.
void crt(void *arg) {
  const program *prog = (const program *)arg;
  try {
    // A signal may already be waiting when the task starts. Its handler has to run and return
    // first, so that the registers read below are the task's own and not those set up for the
    // handler.
    run_handlers(0);
    struct pt_regs &r = *sim_user_regs();
    uint32_t magic = (uint32_t)r.gpr[30];
    if (magic == kForkMagic || magic == kThreadMagic) {
      std::function<int()> fn;
      int missing = take_cont((uint32_t)r.gpr[31], &fn);
      // The markers are spent, so the continuation starts with both registers at zero.
      r.gpr[30] = 0;
      r.gpr[31] = 0;
      // A token with no continuation ends the task with code 127.
      int code = missing ? 127 : fn();
      // exit_thread does not return, so the exit below is reached for a fork alone.
      if (magic == kThreadMagic) exit_thread(code);
      exit(code);
    }
    // A program's entry: argc, argv and envp from the stack.
    uint32_t sp = (uint32_t)r.gpr[1];
    // The word at sp is argc, followed by the argv pointers, a zero word, the envp pointers and
    // another zero word.
    uint32_t argc = load32(sp);
    std::vector<std::string> argv, envp;
    for (uint32_t i = 0; i < argc; i++) argv.push_back(load_string(load32(sp + 4 + 4 * i)));
    // Skips argc, the argv pointers and their closing zero. With argc 2 the pointers are at sp+4
    // and sp+8, the zero at sp+12, and envp starts at sp+16.
    for (uint32_t p = sp + 4 + 4 * argc + 4;; p += 4) {
      uint32_t s = load32(p);
      if (!s) break;
      envp.push_back(load_string(s));
    }
    // exit throws unwind, so control leaves through the catch below and the vectors are destroyed
    // on the way.
    exit(prog->fn(argv, envp));
  } catch (const unwind &) {
  }
}

}  // namespace

int register_program(const char *name, main_fn fn) {
  if (!fn) return -EINVAL;
  program *p = new program{fn};
  return sim_program_register(name, crt, p);
}

// Makes a call on the given registers and reports the thread's end through *ended instead of
// throwing, which leaves the decision to unwind to the caller.
long syscall_on(struct pt_regs *regs, bool *ended, unsigned long nr, unsigned long a0, unsigned long a1,
                unsigned long a2, unsigned long a3, unsigned long a4, unsigned long a5) {
  *ended = false;
  for (;;) {
    // Taken before the call, to be compared with nip after the handlers have returned.
    unsigned long pc = regs->nip;
    long ret = sim_syscall_regs(regs, nr, a0, a1, a2, a3, a4, a5);
    // Sampled before run_handlers, which changes the status. Without it, an nip that simply had
    // not moved would look like a request to restart.
    bool handled = sim_user_status() == SIM_USER_HANDLER;
    ret = run_handlers(regs, ret, ended);
    if (*ended) return ret;
    // Back at the `sc`: the kernel wants the call made again.
    if (handled && (unsigned long)regs->nip == pc) continue;
    return ret;
  }
}

namespace {
// Registers that syscall() should use in place of the thread's own; null means the thread's own.
thread_local struct pt_regs *t_on_regs;
}  // namespace

// Keeps the previous value, so these objects can nest; each must be destroyed in the reverse order
// of creation, on the same thread.
on_regs::on_regs(struct pt_regs *regs) : old_(t_on_regs) { t_on_regs = regs; }
on_regs::~on_regs() { t_on_regs = old_; }

// With an on_regs in force, the call uses those registers and returns even when *ended is set.
// Otherwise it uses the thread's own registers and unwinds at the thread's end.
long syscall(unsigned long nr, unsigned long a0, unsigned long a1, unsigned long a2, unsigned long a3,
             unsigned long a4, unsigned long a5) {
  bool ended;
  if (struct pt_regs *regs = t_on_regs) {
    // Handlers run inside the call make theirs on the thread's own registers.
    t_on_regs = nullptr;
    long ret = syscall_on(regs, &ended, nr, a0, a1, a2, a3, a4, a5);
    t_on_regs = regs;
    return ret;
  }
  long ret = syscall_on(sim_user_regs(), &ended, nr, a0, a1, a2, a3, a4, a5);
  if (ended) leave();
  return ret;
}

// Lets signals be handled at a place where the program makes no system call. It may not return,
// since run_handlers unwinds if the thread has ended.
void user_point() {
  sim_user_point();
  run_handlers(0);
}

// Treats the saved registers as an array of 32-bit words, indexed by the REG_ constants. An index
// past the end reads as zero.
uint32_t get_reg(unsigned word) {
  if (word >= REG_WORDS) return 0;
  return (uint32_t)((compat_ulong_t *)sim_user_regs())[word];
}

// An index past the end is ignored, so it cannot write beyond the register block.
void set_reg(unsigned word, uint32_t v) {
  if (word < REG_WORDS) ((compat_ulong_t *)sim_user_regs())[word] = v;
}

// A nonzero result means the access did not complete. Handlers then run, which may make the
// address usable, and the whole copy is tried again. If the thread ended instead, run_handlers
// unwinds and so ends the loop.
void load(uint32_t addr, void *buf, size_t n) {
  while (sim_user_mem(addr, buf, n, 0)) run_handlers(0);
}

// Same retry as load. The final argument of 1 selects writing to program memory, so buf is just
// read and the const_cast does not modify it.
void store(uint32_t addr, const void *buf, size_t n) {
  while (sim_user_mem(addr, const_cast<void *>(buf), n, 1)) run_handlers(0);
}

uint32_t load32(uint32_t addr) {
  compat_u32 v;
  load(addr, &v, sizeof v);
  return v;
}

void store32(uint32_t addr, uint32_t v) {
  compat_u32 w = v;
  store(addr, &w, sizeof w);
}

uint8_t load8(uint32_t addr) {
  uint8_t v;
  load(addr, &v, 1);
  return v;
}

void store8(uint32_t addr, uint8_t v) { store(addr, &v, 1); }

// Reads byte by byte, so nothing past the terminator is touched, even if the next page is
// unmapped. Stops after max bytes when no terminator is found; the terminator is not part of the
// result.
std::string load_string(uint32_t addr, size_t max) {
  std::string s;
  for (size_t i = 0; i < max; i++) {
    char c = (char)load8(addr + (uint32_t)i);
    if (!c) break;
    s += c;
  }
  return s;
}

long socketcall(int call, std::initializer_list<uint32_t> args) {
  // The block goes in a frame of the caller's stack, so that a signal frame
  // pushed during the call lands below it and a restarted call reads it again.
  uint32_t sp = get_reg(REG_R1);
  // Leaves at least 32 bytes, enough for six words, and rounds down to 16. With sp 0x1000f8 the
  // block is at 0x1000d0, and r1 becomes 0x1000c0 during the call.
  uint32_t block = (sp - 32) & ~15u;
  compat_u32 words[6] = {};
  size_t n = 0;
  // Arguments beyond the sixth are dropped; n ends as the number of words to store.
  for (uint32_t a : args)
    if (n < 6) words[n++] = a;
  store(block, words, n * sizeof(compat_u32));
  set_reg(REG_R1, block - 16);
  long r = syscall(PPC_NR_socketcall, (unsigned long)call, block);
  // Not reached when syscall unwinds, but then the thread no longer uses its stack.
  set_reg(REG_R1, sp);
  return r;
}

// For a caller that has already placed the argument block in program memory; args is its address.
long socketcall(int call, uint32_t args) { return syscall(PPC_NR_socketcall, (unsigned long)call, args); }

// This and the wrappers below pack their arguments into words in the order the kernel reads them.
// Buffers and address structures are given as program addresses, not host pointers.
long socket(int family, int type, int protocol) {
  return socketcall(PPC_SYS_SOCKET, {(uint32_t)family, (uint32_t)type, (uint32_t)protocol});
}
long bind(int fd, uint32_t addr, uint32_t addrlen) { return socketcall(PPC_SYS_BIND, {(uint32_t)fd, addr, addrlen}); }
long connect(int fd, uint32_t addr, uint32_t addrlen) {
  return socketcall(PPC_SYS_CONNECT, {(uint32_t)fd, addr, addrlen});
}
long getsockname(int fd, uint32_t addr, uint32_t addrlenp) {
  return socketcall(PPC_SYS_GETSOCKNAME, {(uint32_t)fd, addr, addrlenp});
}
long sendto(int fd, uint32_t buf, uint32_t len, unsigned flags, uint32_t addr, uint32_t addrlen) {
  return socketcall(PPC_SYS_SENDTO, {(uint32_t)fd, buf, len, flags, addr, addrlen});
}
long recvfrom(int fd, uint32_t buf, uint32_t len, unsigned flags, uint32_t addr, uint32_t addrlenp) {
  return socketcall(PPC_SYS_RECVFROM, {(uint32_t)fd, buf, len, flags, addr, addrlenp});
}
long sendmsg(int fd, uint32_t msg, unsigned flags) { return socketcall(PPC_SYS_SENDMSG, {(uint32_t)fd, msg, flags}); }
long recvmsg(int fd, uint32_t msg, unsigned flags) { return socketcall(PPC_SYS_RECVMSG, {(uint32_t)fd, msg, flags}); }
long shutdown(int fd, int how) { return socketcall(PPC_SYS_SHUTDOWN, {(uint32_t)fd, (uint32_t)how}); }
long setsockopt(int fd, int level, int name, uint32_t val, uint32_t len) {
  return socketcall(PPC_SYS_SETSOCKOPT, {(uint32_t)fd, (uint32_t)level, (uint32_t)name, val, len});
}
long getsockopt(int fd, int level, int name, uint32_t val, uint32_t lenp) {
  return socketcall(PPC_SYS_GETSOCKOPT, {(uint32_t)fd, (uint32_t)level, (uint32_t)name, val, lenp});
}

// Copies the string and its terminator into a fresh mapping, which the caller owns. Returns 0 when
// the mapping fails.
uint32_t put_string(const std::string &s) {
  long a = mmap(0, (uint32_t)s.size() + 1, kAnonRW, kAnonFlags);
  if (a < 0) return 0;
  store((uint32_t)a, s.c_str(), s.size() + 1);
  return (uint32_t)a;
}

// Builds a pointer array and its strings in one mapping. For {"ab", "c"} that is 17 bytes:
// pointers at 0 and 4, zero at 8, strings at 12 and 15. An empty vector gives just the zero word.
uint32_t put_strings(const std::vector<std::string> &v) {
  size_t total = 4 * (v.size() + 1);
  for (auto &s : v) total += s.size() + 1;
  long a = mmap(0, (uint32_t)total, kAnonRW, kAnonFlags);
  if (a < 0) return 0;
  uint32_t p = (uint32_t)a + 4 * (uint32_t)(v.size() + 1);
  for (size_t i = 0; i < v.size(); i++) {
    store32((uint32_t)a + 4 * (uint32_t)i, p);
    store(p, v[i].c_str(), v[i].size() + 1);
    p += (uint32_t)v[i].size() + 1;
  }
  // The closing zero word is what ends a reader's walk, such as crt's loop over envp.
  store32((uint32_t)a + 4 * (uint32_t)v.size(), 0);
  return (uint32_t)a;
}

// syscall normally unwinds by itself here. The leave() covers the case where it returns, as it
// does with an on_regs in force, so that exit never comes back to its caller.
void exit(int code) {
  syscall(PPC_NR_exit_group, (unsigned long)code);
  leave();
}

// Ends the calling thread alone, where exit ends the whole thread group.
void exit_thread(int code) {
  syscall(PPC_NR_exit, (unsigned long)code);
  leave();
}

// The new task's start-up finds what to run through markers in r30/r31,
// which the kernel copies with the rest of the registers.
static long clone_with(unsigned long nr, unsigned long flags, unsigned long sp, uint32_t magic,
                       std::function<int()> fn) {
  struct pt_regs &r = *sim_user_regs();
  // Stored before the call, because the new task may start and look for its token before the call
  // returns here.
  uint32_t token = put_cont(std::move(fn));
  unsigned long s30 = r.gpr[30], s31 = r.gpr[31];
  r.gpr[30] = magic;
  r.gpr[31] = token;
  long ret;
  try {
    ret = nr == PPC_NR_fork ? syscall(PPC_NR_fork) : syscall(PPC_NR_clone, flags, sp);
  } catch (...) {
    // The caller itself ended during the call. Drop the continuation if the new task has not taken
    // it; if it has, take_cont finds nothing and no harm is done.
    std::function<int()> drop;
    take_cont(token, &drop);
    throw;
  }
  // The new task has its own copy of the markers by now, so the caller gets back what it had in
  // r30 and r31.
  r.gpr[30] = s30;
  r.gpr[31] = s31;
  // No task was created, so nobody else will redeem the token and its entry would stay in the map.
  if (ret < 0) {
    std::function<int()> drop;
    take_cont(token, &drop);
  }
  return ret;
}

long fork(std::function<int()> child) { return clone_with(PPC_NR_fork, 0, 0, kForkMagic, std::move(child)); }

// Uses the fork marker whatever the flags, so the child ends through exit and not exit_thread.
long clone(unsigned long flags, std::function<int()> child) {
  return clone_with(PPC_NR_clone, flags, 0, kForkMagic, std::move(child));
}

long spawn_thread(std::function<int()> fn) {
  // A stack of its own, so that its signal frames have room.
  constexpr uint32_t kStack = 64 * 1024;
  long stack = mmap(0, kStack, kAnonRW, kAnonFlags);
  if (stack < 0) return stack;
  const unsigned long flags = PPC_CLONE_VM | PPC_CLONE_FS | PPC_CLONE_FILES | PPC_CLONE_SIGHAND | PPC_CLONE_THREAD;
  // The stack grows down, so the thread starts 64 bytes below the top: a mapping at 0x30000000
  // gives 0x3000ffc0.
  return clone_with(PPC_NR_clone, flags, (unsigned long)stack + kStack - 64, kThreadMagic, std::move(fn));
}

// On success the program is replaced and syscall unwinds, so on the thread's own registers a
// return means failure.
long execve(const std::string &name, const std::vector<std::string> &argv, const std::vector<std::string> &envp) {
  uint32_t n = put_string(name), a = put_strings(argv), e = put_strings(envp);
  if (!n || !a || !e) return -ENOMEM;
  return syscall(PPC_NR_execve, n, a, e);
}

long wait4(long pid, int *status, int options) {
  long buf = mmap(0, 4, kAnonRW, kAnonFlags);
  if (buf < 0) return buf;
  long r = syscall(PPC_NR_wait4, (unsigned long)pid, (unsigned long)buf, (unsigned long)options, 0);
  // Written just when a child was reported. On 0 or an error *status keeps its old value, so
  // callers must check the result first.
  if (r > 0 && status) *status = (int)load32((uint32_t)buf);
  munmap((uint32_t)buf, 4);
  return r;
}

// Passes program addresses straight to the kernel, with no temporary buffer.
long wait4(long pid, uint32_t ustatus, int options, uint32_t rusage) {
  return syscall(PPC_NR_wait4, (unsigned long)pid, ustatus, (unsigned long)options, rusage);
}

// The plain wrappers from here on return the kernel's result as it is, with no errno.
long getpid() { return syscall(PPC_NR_getpid); }
long getppid() { return syscall(PPC_NR_getppid); }
long gettid() { return syscall(PPC_NR_gettid); }
long kill(long pid, int sig) { return syscall(PPC_NR_kill, (unsigned long)pid, (unsigned long)sig); }
long tkill(long tid, int sig) { return syscall(PPC_NR_tkill, (unsigned long)tid, (unsigned long)sig); }
long prctl(int option, unsigned long a2, unsigned long a3, unsigned long a4, unsigned long a5) {
  return syscall(PPC_NR_prctl, (unsigned long)option, a2, a3, a4, a5);
}
long sched_yield() { return syscall(PPC_NR_sched_yield); }
long unshare(unsigned long flags) { return syscall(PPC_NR_unshare, flags); }
long setns(int nstype, int fd) { return syscall(PPC_NR_setns, (unsigned long)nstype, (unsigned long)fd); }
long settimeofday(uint32_t tv, uint32_t tz) { return syscall(PPC_NR_settimeofday, tv, tz); }
long sysctl(uint32_t args) { return syscall(PPC_NR__sysctl, args); }
long ptrace(long request, long pid, uint32_t addr, uint32_t data) {
  return syscall(PPC_NR_ptrace, (unsigned long)request, (unsigned long)pid, addr, data);
}
long getrlimit(int resource, uint32_t rlim) { return syscall(PPC_NR_ugetrlimit, (unsigned long)resource, rlim); }
long setrlimit(int resource, uint32_t rlim) { return syscall(PPC_NR_setrlimit, (unsigned long)resource, rlim); }
long init_module(uint32_t name, uint32_t args) { return syscall(PPC_NR_init_module, name, args); }
long delete_module(uint32_t name, unsigned flags) { return syscall(PPC_NR_delete_module, name, flags); }

long open(uint32_t path, int flags, int mode) {
  return syscall(PPC_NR_open, path, (unsigned long)flags, (unsigned long)mode);
}
long close(int fd) { return syscall(PPC_NR_close, (unsigned long)fd); }
long read(int fd, uint32_t buf, size_t count) { return syscall(PPC_NR_read, (unsigned long)fd, buf, count); }
long write(int fd, uint32_t buf, size_t count) { return syscall(PPC_NR_write, (unsigned long)fd, buf, count); }
long ioctl(int fd, unsigned cmd, unsigned long arg) { return syscall(PPC_NR_ioctl, (unsigned long)fd, cmd, arg); }
long poll(uint32_t fds, unsigned long nfds, long timeout_ms) {
  return syscall(PPC_NR_poll, fds, nfds, (unsigned long)timeout_ms);
}
long lseek(int fd, long off, int whence) {
  return syscall(PPC_NR_lseek, (unsigned long)fd, (unsigned long)off, (unsigned long)whence);
}
long stat(uint32_t path, uint32_t buf) { return syscall(PPC_NR_stat, path, buf); }
long lstat(uint32_t path, uint32_t buf) { return syscall(PPC_NR_lstat, path, buf); }
long fstat(int fd, uint32_t buf) { return syscall(PPC_NR_fstat, (unsigned long)fd, buf); }
long readlink(uint32_t path, uint32_t buf, size_t size) { return syscall(PPC_NR_readlink, path, buf, size); }
long getdents(int fd, uint32_t dirp, unsigned count) { return syscall(PPC_NR_getdents, (unsigned long)fd, dirp, count); }
long mknod(uint32_t path, int mode, unsigned dev) { return syscall(PPC_NR_mknod, path, (unsigned long)mode, dev); }
long unlink(uint32_t path) { return syscall(PPC_NR_unlink, path); }
long rename(uint32_t oldpath, uint32_t newpath) { return syscall(PPC_NR_rename, oldpath, newpath); }
long umask(int mask) { return syscall(PPC_NR_umask, (unsigned long)mask); }
long chdir(uint32_t path) { return syscall(PPC_NR_chdir, path); }
long getcwd(uint32_t buf, size_t size) { return syscall(PPC_NR_getcwd, buf, size); }
long dup(int fd) { return syscall(PPC_NR_dup, (unsigned long)fd); }
long dup2(int fd, int newfd) { return syscall(PPC_NR_dup2, (unsigned long)fd, (unsigned long)newfd); }
long fcntl(int fd, int cmd, unsigned long arg) { return syscall(PPC_NR_fcntl, (unsigned long)fd, (unsigned long)cmd, arg); }

// fd goes through uint32_t first, so -1 is passed as 0xffffffff and not sign-extended where
// unsigned long is 64 bits wide.
long mmap(uint32_t addr, size_t len, unsigned long prot, unsigned long flags, int fd, unsigned long off) {
  return syscall(PPC_NR_mmap, addr, len, prot, flags, (unsigned long)(uint32_t)fd, off);
}
long munmap(uint32_t addr, size_t len) { return syscall(PPC_NR_munmap, addr, len); }
long mprotect(uint32_t addr, uint32_t len, unsigned long prot) { return syscall(PPC_NR_mprotect, addr, len, prot); }

// Gives a function a stable address that handler_at can map back. The same function gets the same
// slot again, and the third distinct one gets 0x0ff00008. Returns 0 when every slot is taken by
// other functions.
uint32_t handler_address(handler_fn fn) {
  std::lock_guard<std::mutex> g(g_lock);
  for (uint32_t i = 0; i < kHandlerSlots; i++) {
    if (g_handlers[i] == fn) return kHandlerBase + 4 * i;
    if (!g_handlers[i]) {
      g_handlers[i] = fn;
      return kHandlerBase + 4 * i;
    }
  }
  return 0;
}

// The mask is stored low word first: signal 33 is bit 32 of mask and becomes bit 0 of mask[1].
void make_sigaction(struct ppc_sigaction *act, uint32_t handler, unsigned long flags, uint64_t mask) {
  act->handler = handler;
  act->flags = (uint32_t)flags;
  act->restorer = 0;
  act->mask[0] = (uint32_t)mask;
  act->mask[1] = (uint32_t)(mask >> 32);
}

long sigaction_addr(int sig, uint32_t handler, unsigned long flags, uint64_t mask) {
  struct ppc_sigaction act;
  make_sigaction(&act, handler, flags, mask);
  long buf = mmap(0, sizeof act, kAnonRW, kAnonFlags);
  if (buf < 0) return buf;
  store((uint32_t)buf, &act, sizeof act);
  // The old action is not asked for, and 8 is the size in bytes of the two-word mask.
  long r = syscall(PPC_NR_rt_sigaction, (unsigned long)sig, (unsigned long)buf, 0, 8);
  munmap((uint32_t)buf, sizeof act);
  return r;
}

long rt_sigaction(int sig, uint32_t act, uint32_t oldact) {
  return syscall(PPC_NR_rt_sigaction, (unsigned long)sig, act, oldact, 8);
}

long sigpending(uint32_t set) { return syscall(PPC_NR_rt_sigpending, set, 8); }
long rt_sigprocmask(int how, uint32_t set, uint32_t oldset) {
  return syscall(PPC_NR_rt_sigprocmask, (unsigned long)how, set, oldset, 8);
}

long sigaction(int sig, handler_fn fn, unsigned long flags, uint64_t mask) {
  return sigaction_addr(sig, handler_address(fn), flags, mask);
}

// One 16-byte mapping serves both ways: the new mask at offset 0 and the old one at offset 8, each
// low word first.
long sigprocmask(int how, uint64_t set, uint64_t *old) {
  long buf = mmap(0, 16, kAnonRW, kAnonFlags);
  if (buf < 0) return buf;
  store32((uint32_t)buf, (uint32_t)set);
  store32((uint32_t)buf + 4, (uint32_t)(set >> 32));
  long r = syscall(PPC_NR_rt_sigprocmask, (unsigned long)how, (unsigned long)buf, (unsigned long)buf + 8, 8);
  // *old is set on success alone, since otherwise the second half of the buffer holds no result.
  if (!r && old) *old = load32((uint32_t)buf + 8) | ((uint64_t)load32((uint32_t)buf + 12) << 32);
  munmap((uint32_t)buf, 16);
  return r;
}

// Handlers run inside syscall, so the mask has to stay mapped until it returns; a call made again
// reads it from the same place.
long sigsuspend(uint64_t mask) {
  long buf = mmap(0, 8, kAnonRW, kAnonFlags);
  if (buf < 0) return buf;
  store32((uint32_t)buf, (uint32_t)mask);
  store32((uint32_t)buf + 4, (uint32_t)(mask >> 32));
  long r = syscall(PPC_NR_rt_sigsuspend, (unsigned long)buf, 8);
  munmap((uint32_t)buf, 8);
  return r;
}

long pause() { return syscall(PPC_NR_pause); }

}  // namespace ulib
