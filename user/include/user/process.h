// User-process support of the tests and the tools: boot the board, and act
// as a user process that reaches the system only through system calls, made
// through the same entry as a program's (user/ulib.h): signals are delivered
// on the way back and an interrupted call is restarted as for a program.
#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "hw/board.h"
#include "hw/machine.h"

#include "uapi/asm/compat.h"
#include "sim/sim.h"
// The board's user ABI, as a program's C library headers give it.
#include "uapi/asm/fcntl.h"
#include "uapi/asm/ioctls.h"
#include "uapi/asm/mman.h"
#include "uapi/asm/poll.h"
#include "uapi/asm/sigaction.h"
#include "uapi/asm/signal.h"
#include "uapi/asm/stat.h"
#include "uapi/asm/unistd.h"
#include "uapi/linux/dirent.h"
#include "uapi/linux/major.h"
#include "uapi/linux/prctl.h"
#include "uapi/linux/ptrace.h"
#include "uapi/linux/resource.h"
#include "uapi/linux/socket.h"
#include "uapi/linux/wait.h"
#include "user/ulib.h"

namespace boardtest {

// The kernel log as text, with its "<N>" prefixes.
std::string klog();
bool klog_has(const std::string &text);
// Boots the board; throws when the kernel does not come up.
hw::Machine &boot(const hw::BoardDesc &desc = hw::BoardDesc::route_processor());

// Every capability (the default credentials of a process).
constexpr uint64_t ALL_CAPS = ~0ull;

// A user address as a record's user-pointer field holds it.
inline compat_uptr_t uptr(uint32_t uaddr) { return ptr_to_compat((const void *)(uintptr_t)uaddr); }

class UserProcess {
 public:
  explicit UserProcess(const char *comm = "proc", uid_t uid = 0, gid_t gid = 0,
                       uint64_t caps = ALL_CAPS);
  ~UserProcess();
  UserProcess(const UserProcess &) = delete;
  UserProcess &operator=(const UserProcess &) = delete;

  struct task_struct *task() const { return t_; }

  // Memory of the process.
  uint32_t alloc(size_t n);  // an anonymous read-write mapping
  // Raw bytes.
  void poke(uint32_t uaddr, const void *data, size_t n);
  void peek(uint32_t uaddr, void *data, size_t n);
  int try_peek(uint32_t uaddr, void *data, size_t n);
  std::vector<uint8_t> peek_bytes(uint32_t uaddr, size_t n);
  // Values as the board's user space stores and loads them: a record declared
  // with the board-layout field types (linux/compat.h), such a field, or a
  // byte. A wider host integer is refused: it has the host's order and width.
  template <class T>
  void put(uint32_t uaddr, const T &v) {
    check_board_layout<T>();
    poke(uaddr, &v, sizeof v);
  }
  template <class T>
  T get(uint32_t uaddr) {
    check_board_layout<T>();
    T v;
    peek(uaddr, &v, sizeof v);
    return v;
  }
  // A 32-bit word, as the board's CPU stores and loads it.
  void poke32(uint32_t uaddr, uint32_t v) { put(uaddr, compat_u32(v)); }
  uint32_t peek32(uint32_t uaddr) { return get<compat_u32>(uaddr); }

  // System calls; results as the kernel returns them (negative errno on failure).
  long open(const std::string &path, int flags = PPC_O_RDWR, int mode = 0);
  long close(int fd);
  long read(int fd, uint32_t ubuf, size_t n);
  long write(int fd, uint32_t ubuf, size_t n);
  long read(int fd, std::string *out, size_t max = 4096);
  long write(int fd, const std::string &data);
  long ioctl(int fd, unsigned cmd, unsigned long arg);
  // ioctl whose argument points at a record: `rec` is copied in before and out after.
  long ioctl_rec(int fd, unsigned cmd, void *rec, size_t n);
  template <class R>
  long ioctl_rec(int fd, unsigned cmd, R *rec) {
    check_board_layout<R>();
    return ioctl_rec(fd, cmd, rec, sizeof *rec);
  }
  long poll(std::vector<ppc_pollfd> &fds, long timeout_ms);
  long mmap(uint32_t addr, size_t len, unsigned long prot, unsigned long flags, int fd, unsigned long off);
  long munmap(uint32_t addr, size_t len);
  // setrlimit with the limit's record in memory of the process's own.
  long setrlimit(int resource, uint32_t cur, uint32_t max);
  // stat/fstat fill the board's struct stat at `ubuf` (72 bytes); getdents
  // writes directory records there; mknod takes the user's 32-bit device number.
  long stat(const std::string &path, uint32_t ubuf);
  long fstat(int fd, uint32_t ubuf);
  long getdents(int fd, uint32_t ubuf, unsigned count);
  // lstat does not follow a final symlink; readlink writes the link's text
  // (no terminator) at `ubuf`, at most `size` bytes.
  long lstat(const std::string &path, uint32_t ubuf);
  long readlink(const std::string &path, uint32_t ubuf, int size);
  long lseek(int fd, long off, int whence);
  long mknod(const std::string &path, int mode, unsigned dev);
  long unlink(const std::string &path);
  long rename(const std::string &from, const std::string &to);
  long chdir(const std::string &path);
  // The working directory, or the call's negative errno as text ("-2").
  std::string getcwd();
  long insmod(const std::string &name, const std::string &args = "");
  // A socket call as the board's C library makes it: socketcall (102) with
  // the arguments in a block of 32-bit words in the process's memory.
  long socketcall(int call, std::initializer_list<uint32_t> args);
  long socket(int family, int type, int protocol) {
    return socketcall(PPC_SYS_SOCKET, {(uint32_t)family, (uint32_t)type, (uint32_t)protocol});
  }
  // An int option: the value, or a negative errno.
  long setsockopt_int(int fd, int level, int name, int value);
  long getsockopt_int(int fd, int level, int name, int *value);
  long rmmod(const std::string &name);

  // Signals: a handler (a callback of the user runtime, run on the way back
  // from the call the signal interrupts), SIG_DFL (0) or SIG_IGN (1).
  long sigaction(int sig, ulib::handler_fn fn, unsigned long flags = 0, uint64_t mask = 0);
  long sigaction_addr(int sig, uint32_t handler, unsigned long flags = 0, uint64_t mask = 0);
  // A call of the user runtime made as this process (on registers of its
  // own, as every call here): p.call(ulib::unshare, PPC_CLONE_NEWNET).
  template <class F, class... A>
  long call(F f, A... a) {
    return call_fn([&] { return (long)f(a...); });
  }
  long call_fn(const std::function<long()> &f);
  // Any system call by its PowerPC number, as the board's C library makes
  // it: for the tests of the call boundary itself (numbers, registers).
  long sys(unsigned long nr, unsigned long a0 = 0, unsigned long a1 = 0, unsigned long a2 = 0,
           unsigned long a3 = 0, unsigned long a4 = 0, unsigned long a5 = 0);

  // Child processes: start a registered program (fork and exec), wait for a
  // child (the board's wait status in *status), send a signal.
  long spawn(const std::string &program, const std::vector<std::string> &argv = {},
             const std::vector<std::string> &envp = {});
  long wait(long pid, int *status, int options = 0);
  long kill(long pid, int sig);
  // Starts a program and waits for its end; returns the wait status (or a negative errno).
  int run(const std::string &program, const std::vector<std::string> &argv = {},
          const std::vector<std::string> &envp = {});

  // Whole files: read or write through open/read/write/close. read_file throws on error.
  std::string read_file(const std::string &path);
  long try_read_file(const std::string &path, std::string *out);
  long write_file(const std::string &path, const std::string &text);

 private:
  template <class T>
  static constexpr void check_board_layout() {
    static_assert(std::is_trivially_copyable_v<T>, "user memory holds plain records");
    static_assert(!std::is_arithmetic_v<T> || sizeof(T) == 1,
                  "a wider scalar goes through a board-layout type (compat_u32, ...)");
  }
  uint32_t put_string(const std::string &s);
  struct OnProcess;
  // Reads back what a call wrote, unless the process ended in it.
  void copy_back(uint32_t uaddr, void *data, size_t n);
  struct task_struct *t_;
  uint32_t scratch_ = 0;
  static constexpr size_t kScratch = 1 << 20;
  // The top of the scratch mapping is the stack that signal frames go on;
  // buffers stay below it.
  static constexpr size_t kStack = 16384, kBufMax = kScratch / 2 - kStack;
  static constexpr uint32_t kCallSite = 0x10000000;  // where the calls appear to be made
};

// The wait status, as the board's user space sees it (user/ulib.h).
inline bool exited(int s) { return ulib::wifexited(s); }
inline int exit_status(int s) { return ulib::wexitstatus(s); }
inline bool signaled(int s) { return ulib::wifsignaled(s); }
inline int term_sig(int s) { return ulib::wtermsig(s); }
inline bool stopped(int s) { return ulib::wifstopped(s); }

// What a process test must leave behind once its processes are reaped:
// nothing (processes' tasks, pages, open files, socket buffers, network
// namespaces, sockets).
struct Leftovers {
  unsigned long processes, pages, files;
  unsigned long skbs;
  unsigned long namespaces;
  unsigned long sockets;  // struct socket and struct sock alike
  static Leftovers now();
  bool operator==(const Leftovers &o) const {
    return processes == o.processes && pages == o.pages && files == o.files && skbs == o.skbs &&
           namespaces == o.namespaces && sockets == o.sockets;
  }
};

// Makes a task current on this thread for a scope.
class AsTask {
 public:
  explicit AsTask(struct task_struct *t) : old_(sim_set_current(t)) {}
  ~AsTask() { sim_set_current(old_); }

 private:
  struct task_struct *old_;
};

}  // namespace boardtest
