/*
 * Acts as a user process towards the simulated kernel, from plain C++ code. Most calls copy their
 * strings or records into a scratch mapping of the process, make the process current on this
 * thread with registers of its own for the length of one ulib call, and then copy results out of
 * the mapping. Reads and writes of process memory name the task explicitly, so they also work
 * outside that scope. The buffers sit at fixed places and are reused from call to call, so one
 * UserProcess serves one call at a time.
 */
#include "user/process.h"

#include <cstring>

#include "asm/ptrace.h"

#include "linux/errno.h"
#include "linux/mm.h"
#include "linux/sched.h"

namespace boardtest {

std::string klog() {
  // The first call only asks for the size; the second sets the final length to what was really
  // read.
  size_t n = sim_klog_read(nullptr, 0);
  std::string s(n, '\0');
  s.resize(sim_klog_read(s.data(), n));
  return s;
}

bool klog_has(const std::string &text) { return klog().find(text) != std::string::npos; }

hw::Machine &boot(const hw::BoardDesc &desc) {
  int err = sim_boot(desc);
  // The log goes into the exception, since it is what tells why the kernel did not come up.
  if (err) throw std::runtime_error("boot failed: " + std::to_string(err) + "\n" + klog());
  return *sim_machine();
}

UserProcess::UserProcess(const char *comm, uid_t uid, gid_t gid, uint64_t caps) {
  t_ = sim_process_create(comm, uid, gid, caps);
  if (!t_) throw std::runtime_error("cannot create process");
  // mmap passes everything in registers, so it can run before the scratch mapping exists; calls
  // that take strings or records cannot.
  long a = mmap(0, kScratch, PPC_PROT_READ | PPC_PROT_WRITE, PPC_MAP_PRIVATE | PPC_MAP_ANONYMOUS, -1, 0);
  if (a < 0) throw std::runtime_error("cannot map scratch memory: " + std::to_string(a));
  // Layout by offset: strings from 0, socket option words at 524192, the socketcall block at
  // 524224, call buffers from 524288 to 1032192, and the signal stack in the last 16384 bytes up
  // to 1048576.
  scratch_ = (uint32_t)a;
}

UserProcess::~UserProcess() { sim_process_exit(t_, 0); }

uint32_t UserProcess::alloc(size_t n) {
  // Rounds up to whole 4096-byte pages: 1 becomes 4096, 4097 becomes 8192.
  long a = mmap(0, (n + 4095) & ~size_t(4095), PPC_PROT_READ | PPC_PROT_WRITE, PPC_MAP_PRIVATE | PPC_MAP_ANONYMOUS, -1, 0);
  if (a < 0) throw std::runtime_error("alloc failed: " + std::to_string(a));
  return (uint32_t)a;
}

void UserProcess::poke(uint32_t uaddr, const void *data, size_t n) {
  // The last argument picks the direction, 1 into the process and 0 out of it. The shared
  // signature takes a non-const pointer, hence the cast.
  if (sim_user_access(t_, uaddr, const_cast<void *>(data), n, 1))
    throw std::runtime_error("poke: bad user address");
}

// Returns nonzero when the range cannot be read, where peek throws.
int UserProcess::try_peek(uint32_t uaddr, void *data, size_t n) { return sim_user_access(t_, uaddr, data, n, 0); }

void UserProcess::peek(uint32_t uaddr, void *data, size_t n) {
  if (try_peek(uaddr, data, n)) throw std::runtime_error("peek: bad user address");
}

// For results of calls during which a signal may have ended the process. A failed read is then
// accepted and the caller's data may be left as it was before the call; for a live process it
// still throws.
void UserProcess::copy_back(uint32_t uaddr, void *data, size_t n) {
  // A process that a signal ended in the call has no memory left to read.
  if (try_peek(uaddr, data, n) && !(t_->flags & PF_EXITPIDONE)) throw std::runtime_error("peek: bad user address");
}

std::vector<uint8_t> UserProcess::peek_bytes(uint32_t uaddr, size_t n) {
  std::vector<uint8_t> v(n);
  peek(uaddr, v.data(), n);
  return v;
}

// Each string lands at the start of the scratch mapping and overwrites the one before. A call that
// needs two strings has to place the second behind the first itself, as rename and insmod do.
uint32_t UserProcess::put_string(const std::string &s) {
  if (s.size() + 1 > kScratch / 2) throw std::runtime_error("string too long");
  poke(scratch_, s.c_str(), s.size() + 1);
  return scratch_;
}

// Registers of each call's own: the process has no thread of its own whose
// registers a call could disturb. A handler's frame goes on the stack at the
// top of the scratch mapping.
struct UserProcess::OnProcess {
  // Members are built in declaration order: the task becomes current first, then init fills regs
  // and the thread's calls are switched to them. Destruction undoes this in reverse, so regs
  // outlives its use.
  explicit OnProcess(UserProcess *p) : as(p->t_), on(init(&regs, p)) {}
  static struct pt_regs *init(struct pt_regs *regs, UserProcess *p) {
    *regs = {};
    regs->msr = MSR_USER_K;
    regs->nip = kCallSite;
    // r1 is the PowerPC stack pointer and the stack grows down, so it starts 64 bytes below the
    // end of the mapping. kBufMax keeps the buffers out of the 16384 bytes there.
    regs->gpr[1] = p->scratch_ + kScratch - 64;
    return regs;
  }
  struct pt_regs regs;
  AsTask as;
  ulib::on_regs on;
};

long UserProcess::sys(unsigned long nr, unsigned long a0, unsigned long a1, unsigned long a2, unsigned long a3,
                      unsigned long a4, unsigned long a5) {
  OnProcess on(this);
  return ulib::syscall(nr, a0, a1, a2, a3, a4, a5);
}

// The scope covers the whole callback, so several ulib calls made in it share one set of
// registers.
long UserProcess::call_fn(const std::function<long()> &f) {
  OnProcess on(this);
  return f();
}

long UserProcess::open(const std::string &path, int flags, int mode) {
  uint32_t p = put_string(path);
  OnProcess on(this);
  return ulib::open(p, flags, mode);
}

long UserProcess::stat(const std::string &path, uint32_t ubuf) {
  uint32_t p = put_string(path);
  OnProcess on(this);
  return ulib::stat(p, ubuf);
}

long UserProcess::fstat(int fd, uint32_t ubuf) {
  OnProcess on(this);
  return ulib::fstat(fd, ubuf);
}

long UserProcess::getdents(int fd, uint32_t ubuf, unsigned count) {
  OnProcess on(this);
  return ulib::getdents(fd, ubuf, count);
}

long UserProcess::lstat(const std::string &path, uint32_t ubuf) {
  uint32_t p = put_string(path);
  OnProcess on(this);
  return ulib::lstat(p, ubuf);
}

long UserProcess::readlink(const std::string &path, uint32_t ubuf, int size) {
  uint32_t p = put_string(path);
  OnProcess on(this);
  return ulib::readlink(p, ubuf, (size_t)size);
}

long UserProcess::lseek(int fd, long off, int whence) {
  OnProcess on(this);
  return ulib::lseek(fd, off, whence);
}

long UserProcess::mknod(const std::string &path, int mode, unsigned dev) {
  uint32_t p = put_string(path);
  OnProcess on(this);
  return ulib::mknod(p, mode, dev);
}

long UserProcess::unlink(const std::string &path) {
  uint32_t p = put_string(path);
  OnProcess on(this);
  return ulib::unlink(p);
}

long UserProcess::rename(const std::string &from, const std::string &to) {
  // Both strings with their terminators must fit together; too long a pair is reported as an
  // errno, while put_string throws.
  if (from.size() + to.size() + 2 > kBufMax) return -ENAMETOOLONG;
  uint32_t a = put_string(from);
  // The second path starts right after the first one's NUL: with "/a" as the old name, the new one
  // is at offset 3.
  uint32_t b = scratch_ + (uint32_t)from.size() + 1;
  poke(b, to.c_str(), to.size() + 1);
  OnProcess on(this);
  return ulib::rename(a, b);
}

long UserProcess::chdir(const std::string &path) {
  uint32_t p = put_string(path);
  OnProcess on(this);
  return ulib::chdir(p);
}

std::string UserProcess::getcwd() {
  uint32_t buf = scratch_;
  long n;
  {
    OnProcess on(this);
    n = ulib::getcwd(buf, 4096);
  }
  // An error comes back as its number in text, so callers must tell "-2" from a path.
  if (n <= 0) return std::to_string(n);
  // The returned length counts the NUL, which is dropped here: "/tmp" gives n = 5 and 4 bytes are
  // read.
  std::vector<uint8_t> b = peek_bytes(buf, (size_t)n - 1);
  return std::string(b.begin(), b.end());
}

long UserProcess::close(int fd) {
  OnProcess on(this);
  return ulib::close(fd);
}

long UserProcess::read(int fd, uint32_t ubuf, size_t n) {
  OnProcess on(this);
  return ulib::read(fd, ubuf, n);
}

long UserProcess::write(int fd, uint32_t ubuf, size_t n) {
  OnProcess on(this);
  return ulib::write(fd, ubuf, n);
}

long UserProcess::read(int fd, std::string *out, size_t max) {
  uint32_t buf = scratch_ + kScratch / 2;
  // A larger request is cut down silently, which the caller sees as a short read.
  if (max > kBufMax) max = kBufMax;
  long n = read(fd, buf, max);
  if (n > 0) {
    out->resize(n);
    peek(buf, out->data(), n);
  } else {
    // End of file and errors both leave an empty string; only the return value tells them apart.
    out->clear();
  }
  return n;
}

long UserProcess::write(int fd, const std::string &data) {
  if (data.size() > kBufMax) throw std::runtime_error("write too long");
  uint32_t buf = scratch_ + kScratch / 2;
  poke(buf, data.data(), data.size());
  return write(fd, buf, data.size());
}

long UserProcess::ioctl(int fd, unsigned cmd, unsigned long arg) {
  OnProcess on(this);
  return ulib::ioctl(fd, cmd, arg);
}

long UserProcess::ioctl_rec(int fd, unsigned cmd, void *rec, size_t n) {
  uint32_t buf = scratch_ + kScratch / 2;
  poke(buf, rec, n);
  long r = ioctl(fd, cmd, buf);
  // Copied back on failure too, because a driver may have written to the record before it returned
  // an error.
  copy_back(buf, rec, n);
  return r;
}

long UserProcess::poll(std::vector<ppc_pollfd> &fds, long timeout_ms) {
  uint32_t buf = scratch_ + kScratch / 2;
  poke(buf, fds.data(), fds.size() * sizeof(ppc_pollfd));
  long r;
  {
    OnProcess on(this);
    r = ulib::poll(buf, fds.size(), timeout_ms);
  }
  // The whole array is copied back, which brings the kernel's revents to the caller.
  copy_back(buf, fds.data(), fds.size() * sizeof(ppc_pollfd));
  return r;
}

long UserProcess::mmap(uint32_t addr, size_t len, unsigned long prot, unsigned long flags, int fd,
                       unsigned long off) {
  OnProcess on(this);
  return ulib::mmap(addr, len, prot, flags, fd, off);
}

long UserProcess::munmap(uint32_t addr, size_t len) {
  OnProcess on(this);
  return ulib::munmap(addr, len);
}

long UserProcess::setrlimit(int resource, uint32_t cur, uint32_t max) {
  // The record gets a page of its own, with the current limit in the first word and the maximum in
  // the second. alloc throws if there is no memory, so that failure is not seen as an errno.
  uint32_t rl = alloc(4096);
  poke32(rl, cur);
  poke32(rl + 4, max);
  long r = call(ulib::setrlimit, resource, rl);
  munmap(rl, 4096);
  return r;
}

long UserProcess::insmod(const std::string &name, const std::string &args) {
  uint32_t n = put_string(name);
  // The parameters follow the name's NUL: for "hasync" they start at offset 7. Empty parameters
  // still need their terminator written.
  uint32_t a = n + (uint32_t)name.size() + 1;
  poke(a, args.c_str(), args.size() + 1);
  OnProcess on(this);
  return ulib::init_module(n, a);
}

long UserProcess::rmmod(const std::string &name) {
  uint32_t n = put_string(name);
  OnProcess on(this);
  // With O_NONBLOCK, Linux refuses to unload a module in use instead of waiting for it.
  return ulib::delete_module(n, PPC_O_NONBLOCK);
}

long UserProcess::sigaction_addr(int sig, uint32_t handler, unsigned long flags, uint64_t mask) {
  struct ppc_sigaction act;
  ulib::make_sigaction(&act, handler, flags, mask);
  uint32_t buf = scratch_ + kScratch / 2;
  put(buf, act);
  OnProcess on(this);
  return ulib::rt_sigaction(sig, buf, 0);
}

long UserProcess::sigaction(int sig, ulib::handler_fn fn, unsigned long flags, uint64_t mask) {
  uint32_t h = ulib::handler_address(fn);
  // Address 0 means SIG_DFL, so passing it on would quietly install the default action instead of
  // the handler.
  if (!h) return -ENOMEM;
  return sigaction_addr(sig, h, flags, mask);
}

long UserProcess::spawn(const std::string &program, const std::vector<std::string> &argv,
                         const std::vector<std::string> &envp) {
  std::vector<const char *> av, ev;
  // The program name becomes argv[0] and the caller's arguments follow it. The arrays only borrow
  // the strings' storage, and both end in a null pointer.
  av.push_back(program.c_str());
  for (auto &a : argv) av.push_back(a.c_str());
  av.push_back(nullptr);
  for (auto &e : envp) ev.push_back(e.c_str());
  ev.push_back(nullptr);
  return sim_spawn(t_, program.c_str(), av.data(), ev.data());
}

long UserProcess::wait(long pid, int *status, int options) {
  uint32_t buf = scratch_ + kScratch / 2;
  long r;
  {
    OnProcess on(this);
    r = ulib::wait4(pid, buf, options, 0);
  }
  // A result of 0 (no child ready under WNOHANG) or an error leaves *status untouched.
  if (r > 0 && status) *status = (int)peek32(buf);
  return r;
}

long UserProcess::kill(long pid, int sig) {
  OnProcess on(this);
  return ulib::kill(pid, sig);
}

int UserProcess::run(const std::string &program, const std::vector<std::string> &argv,
                     const std::vector<std::string> &envp) {
  long pid = spawn(program, argv, envp);
  if (pid < 0) return (int)pid;
  int status = -1;
  long r = wait(pid, &status);
  // The two kinds of result do not collide: errors are negative, while exit code 3 gives status
  // 768 (3 << 8).
  return r < 0 ? (int)r : status;
}

long UserProcess::socketcall(int call, std::initializer_list<uint32_t> args) {
  // The block sits just below the buffers of the calls, above the strings.
  uint32_t block = scratch_ + kScratch / 2 - 64;
  // All six words are written whatever the call uses, so unused ones are 0 and not left from an
  // earlier call. Arguments past the sixth are dropped.
  compat_u32 words[6] = {};
  size_t n = 0;
  for (uint32_t a : args)
    if (n < 6) words[n++] = a;
  poke(block, words, sizeof words);
  return sys(PPC_NR_socketcall, (unsigned long)call, block);
}

long UserProcess::setsockopt_int(int fd, int level, int name, int value) {
  // 32 bytes below the argument block, so that socketcall does not overwrite the value when it
  // writes its words.
  uint32_t v = scratch_ + kScratch / 2 - 96;
  put(v, compat_int_t(value));
  return socketcall(PPC_SYS_SETSOCKOPT, {(uint32_t)fd, (uint32_t)level, (uint32_t)name, v, 4});
}

long UserProcess::getsockopt_int(int fd, int level, int name, int *value) {
  uint32_t v = scratch_ + kScratch / 2 - 96, len = v + 4;
  put(v, compat_int_t(0));
  // The length word goes in as the room available, 4 bytes, and the kernel may rewrite it.
  put(len, compat_int_t(4));
  long r = socketcall(PPC_SYS_GETSOCKOPT, {(uint32_t)fd, (uint32_t)level, (uint32_t)name, v, len});
  if (r == 0 && value) *value = get<compat_int_t>(v);
  return r;
}

// Empty slabs the caches keep are given back first: the page count is exact.
Leftovers Leftovers::now() {
  sim_slab_shrink();
  // The values are matched to the fields by position, so this order must follow the struct. The
  // page figure counts free pages: a leak makes it smaller.
  return {sim_processes_alive(), nr_free_pages(), sim_files_alive(), sim_skbs_alive(), sim_net_namespaces_alive(),
          sim_sockets_alive() + sim_socks_alive()};
}

long UserProcess::try_read_file(const std::string &path, std::string *out) {
  long fd = open(path, PPC_O_RDONLY);
  // A failed open leaves *out as it was, whereas a failed read leaves the part read so far.
  if (fd < 0) return fd;
  out->clear();
  for (;;) {
    std::string chunk;
    // Reads until a read returns 0 and does not ask for a size, which suits /proc and /sys files.
    // 65536 is under kBufMax, so the request is not cut.
    long n = read((int)fd, &chunk, 65536);
    if (n < 0) {
      close((int)fd);
      return n;
    }
    if (n == 0) break;
    *out += chunk;
  }
  close((int)fd);
  return 0;
}

std::string UserProcess::read_file(const std::string &path) {
  std::string s;
  long err = try_read_file(path, &s);
  if (err) throw std::runtime_error("read_file " + path + ": " + std::to_string(err));
  return s;
}

long UserProcess::write_file(const std::string &path, const std::string &text) {
  // The file must exist already, and it is not truncated: the flags hold neither O_CREAT nor
  // O_TRUNC.
  long fd = open(path, PPC_O_WRONLY);
  if (fd < 0) return fd;
  // The text goes out in a single write, as sysfs attributes expect; a short count is returned to
  // the caller and not continued.
  long n = write((int)fd, text);
  close((int)fd);
  return n;
}

}  // namespace boardtest
