/*
 * Lets a test act as a user process: each wrapper makes the process current with an AsTask guard
 * and enters the simulated kernel through a system call, so results are plain return values with
 * negative errno on failure. Arguments must lie in the process's own memory, so one scratch
 * mapping made by the constructor carries them: strings go in its lower half, data buffers in its
 * upper half. A call that needs both can then run without one overwriting the other. Trouble in
 * the support itself, such as a string too long or a bad address in poke or peek, throws instead.
 */
#include "support/user.h"

#include <cstring>

#include "linux/errno.h"
#include "linux/mm.h"

namespace rptest {

// The first call passes no buffer and only learns the length; the second resize trims the string
// to what was really copied.
std::string klog() {
  size_t n = sim_klog_read(nullptr, 0);
  std::string s(n, '\0');
  s.resize(sim_klog_read(s.data(), n));
  return s;
}

bool klog_has(const std::string &text) { return klog().find(text) != std::string::npos; }

// A failed boot throws with the kernel log attached, since the error number alone says little.
hw::Machine &boot(const hw::BoardDesc &desc) {
  int err = sim_boot(desc);
  if (err) throw std::runtime_error("boot failed: " + std::to_string(err) + "\n" + klog());
  return *sim_machine();
}

// The task must exist before the scratch mapping is made, because mmap runs as t_.
UserProcess::UserProcess(const char *comm, uid_t uid, gid_t gid, uint64_t caps) {
  t_ = sim_process_create(comm, uid, gid, caps);
  if (!t_) throw std::runtime_error("cannot create process");
  long a = mmap(0, kScratch, PROT_READ_ | PROT_WRITE_, MAP_PRIVATE_ | MAP_ANON_, -1, 0);
  if (a < 0) throw std::runtime_error("cannot map scratch memory: " + std::to_string(a));
  scratch_ = (uint32_t)a;
}

UserProcess::~UserProcess() { sim_process_exit(t_, 0); }

// Rounds the length up to whole pages: 5000 bytes become 9095 & ~4095 = 8192. The memory stays
// mapped until the caller unmaps it or the process exits.
uint32_t UserProcess::alloc(size_t n) {
  long a = mmap(0, (n + 4095) & ~size_t(4095), PROT_READ_ | PROT_WRITE_, MAP_PRIVATE_ | MAP_ANON_, -1, 0);
  if (a < 0) throw std::runtime_error("alloc failed: " + std::to_string(a));
  return (uint32_t)a;
}

// The last argument of sim_user_access picks the direction: 1 stores into the process, 0 (in
// try_peek) loads from it.
void UserProcess::poke(uint32_t uaddr, const void *data, size_t n) {
  if (sim_user_access(t_, uaddr, const_cast<void *>(data), n, 1))
    throw std::runtime_error("poke: bad user address");
}

int UserProcess::try_peek(uint32_t uaddr, void *data, size_t n) { return sim_user_access(t_, uaddr, data, n, 0); }

void UserProcess::peek(uint32_t uaddr, void *data, size_t n) {
  if (try_peek(uaddr, data, n)) throw std::runtime_error("peek: bad user address");
}

std::vector<uint8_t> UserProcess::peek_bytes(uint32_t uaddr, size_t n) {
  std::vector<uint8_t> v(n);
  peek(uaddr, v.data(), n);
  return v;
}

// Each call writes at the start of the scratch area, so the returned address holds this string
// only until the next call.
uint32_t UserProcess::put_string(const std::string &s) {
  if (s.size() + 1 > kScratch / 2) throw std::runtime_error("string too long");
  poke(scratch_, s.c_str(), s.size() + 1);
  return scratch_;
}

// Turns a 32-bit user address into the pointer type the sys_ functions take. The result is an
// address in the process, not in the host, so test code must not dereference it.
#define UPTR(x) ((void *)(uintptr_t)(x))

long UserProcess::open(const std::string &path, int flags, int mode) {
  AsTask as(t_);
  return sys_open((const char *)UPTR(put_string(path)), flags, mode);
}

long UserProcess::stat(const std::string &path, uint32_t ubuf) {
  AsTask as(t_);
  return sys_newstat((const char *)UPTR(put_string(path)), (struct stat_k *)UPTR(ubuf));
}

long UserProcess::fstat(int fd, uint32_t ubuf) {
  AsTask as(t_);
  return sys_newfstat(fd, (struct stat_k *)UPTR(ubuf));
}

long UserProcess::getdents(int fd, uint32_t ubuf, unsigned count) {
  AsTask as(t_);
  return sys_getdents(fd, (struct linux_dirent *)UPTR(ubuf), count);
}

long UserProcess::lstat(const std::string &path, uint32_t ubuf) {
  AsTask as(t_);
  return sys_newlstat((const char *)UPTR(put_string(path)), (struct stat_k *)UPTR(ubuf));
}

long UserProcess::readlink(const std::string &path, uint32_t ubuf, int size) {
  AsTask as(t_);
  return sys_readlink((const char *)UPTR(put_string(path)), (char *)UPTR(ubuf), size);
}

long UserProcess::lseek(int fd, long off, int whence) {
  AsTask as(t_);
  return sys_lseek(fd, off, whence);
}

long UserProcess::mknod(const std::string &path, int mode, unsigned dev) {
  AsTask as(t_);
  return sys_mknod((const char *)UPTR(put_string(path)), mode, dev);
}

long UserProcess::close(int fd) {
  AsTask as(t_);
  return sys_close(fd);
}

long UserProcess::read(int fd, uint32_t ubuf, size_t n) {
  AsTask as(t_);
  return sys_read(fd, (char *)UPTR(ubuf), n);
}

long UserProcess::write(int fd, uint32_t ubuf, size_t n) {
  AsTask as(t_);
  return sys_write(fd, (const char *)UPTR(ubuf), n);
}

// A request above half the scratch area is cut to that half, so a short count does not mean end of
// file. Both end of file and an error leave *out empty; only the return value tells them apart.
long UserProcess::read(int fd, std::string *out, size_t max) {
  uint32_t buf = scratch_ + kScratch / 2;
  if (max > kScratch / 2) max = kScratch / 2;
  long n = read(fd, buf, max);
  if (n > 0) {
    out->resize(n);
    peek(buf, out->data(), n);
  } else {
    out->clear();
  }
  return n;
}

long UserProcess::write(int fd, const std::string &data) {
  if (data.size() > kScratch / 2) throw std::runtime_error("write too long");
  uint32_t buf = scratch_ + kScratch / 2;
  poke(buf, data.data(), data.size());
  return write(fd, buf, data.size());
}

long UserProcess::ioctl(int fd, unsigned cmd, unsigned long arg) {
  AsTask as(t_);
  return sys_ioctl(fd, cmd, arg);
}

// The record is copied back even when the ioctl fails, so rec then holds whatever the process's
// buffer holds.
long UserProcess::ioctl_rec(int fd, unsigned cmd, void *rec, size_t n) {
  uint32_t buf = scratch_ + kScratch / 2;
  poke(buf, rec, n);
  long r = ioctl(fd, cmd, buf);
  peek(buf, rec, n);
  return r;
}

// The whole array travels both ways, which is how the caller gets to see revents.
long UserProcess::poll(std::vector<pollfd_k> &fds, long timeout_ms) {
  uint32_t buf = scratch_ + kScratch / 2;
  poke(buf, fds.data(), fds.size() * sizeof(pollfd_k));
  long r;
  {
    AsTask as(t_);
    r = sys_poll((pollfd_k *)UPTR(buf), (unsigned)fds.size(), timeout_ms);
  }
  peek(buf, fds.data(), fds.size() * sizeof(pollfd_k));
  return r;
}

long UserProcess::mmap(uint32_t addr, size_t len, unsigned long prot, unsigned long flags, int fd,
                       unsigned long off) {
  AsTask as(t_);
  return sys_mmap(addr, len, prot, flags, (unsigned long)fd, off);
}

long UserProcess::munmap(uint32_t addr, size_t len) {
  AsTask as(t_);
  return sys_munmap(addr, len);
}

// Both strings share the scratch area, the arguments right behind the name's NUL: for
// "tmod_export" they start 12 bytes in. A second put_string would overwrite the name.
long UserProcess::insmod(const std::string &name, const std::string &args) {
  uint32_t n = put_string(name);
  uint32_t a = n + (uint32_t)name.size() + 1;
  poke(a, args.c_str(), args.size() + 1);
  AsTask as(t_);
  return sys_init_module((const char *)UPTR(n), (const char *)UPTR(a));
}

long UserProcess::rmmod(const std::string &name) {
  uint32_t n = put_string(name);
  AsTask as(t_);
  return sys_delete_module((const char *)UPTR(n), 04000);
}

// The program's name becomes argv[0], so {"1000"} arrives as argv[1]. Both lists end in a null
// pointer, and an empty envp is just that pointer.
long UserProcess::spawn(const std::string &program, const std::vector<std::string> &argv,
                         const std::vector<std::string> &envp) {
  std::vector<const char *> av, ev;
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
    AsTask as(t_);
    r = sim_syscall(114 /* wait4 */, (unsigned long)pid, buf, (unsigned long)options, 0, 0, 0);
  }
  // The status is fetched only when a child was reported; otherwise *status keeps the caller's
  // value.
  if (r > 0 && status) *status = (int)peek32(buf);
  return r;
}

long UserProcess::kill(long pid, int sig) {
  AsTask as(t_);
  return sim_syscall(37 /* kill */, (unsigned long)pid, (unsigned long)sig, 0, 0, 0, 0);
}

// Gives a negative errno if spawn or wait fails, else the raw wait status, not the exit code: a
// program that exits with 42 yields 42 << 8 = 10752.
int UserProcess::run(const std::string &program, const std::vector<std::string> &argv,
                     const std::vector<std::string> &envp) {
  long pid = spawn(program, argv, envp);
  if (pid < 0) return (int)pid;
  int status = -1;
  long r = wait(pid, &status);
  return r < 0 ? (int)r : status;
}

Leftovers Leftovers::now() { return {sim_processes_alive(), nr_free_pages(), sim_files_alive()}; }

// Reads until a read returns 0, as each one is capped by the scratch area. A failed open leaves
// *out untouched; a failed read leaves the part read so far.
long UserProcess::try_read_file(const std::string &path, std::string *out) {
  long fd = open(path, O_RDONLY_);
  if (fd < 0) return fd;
  out->clear();
  for (;;) {
    std::string chunk;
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

// Makes one write and returns its count, so a sysfs or sysctl store sees the text in one piece.
// The file must already exist, since the open does not create it.
long UserProcess::write_file(const std::string &path, const std::string &text) {
  long fd = open(path, O_WRONLY_);
  if (fd < 0) return fd;
  long n = write((int)fd, text);
  close((int)fd);
  return n;
}

}  // namespace rptest
