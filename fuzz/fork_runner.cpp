#include "fork_runner.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <sanitizer/common_interface_defs.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace fuzz {

namespace {

// Pages holding an object's counters, made shared; `pristine` is what the rest
// of those pages (the object's own data) held at start, put back before each
// child so that every child starts from the same image.
struct SharedPages {
  uintptr_t lo, hi;        // page range
  uintptr_t cntr_lo, cntr_hi;  // the counters inside it
  std::vector<uint8_t> pristine;
};
std::vector<SharedPages> g_shared;

// Whole pages of an object's data hold the sanitizer's redzones between its
// globals: copy them byte by byte, unchecked (and uncounted: each worker
// copies them before its first input).
__attribute__((no_sanitize("address", "coverage"))) void copy_raw(volatile uint8_t *dst, const volatile uint8_t *src, size_t n) {
  for (size_t i = 0; i < n; i++) dst[i] = src[i];
}

bool counters_section(const char *path, uintptr_t *addr, size_t *size) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) return false;
  struct stat st;
  bool found = false;
  if (fstat(fd, &st) == 0) {
    void *img = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (img != MAP_FAILED) {
      const Elf64_Ehdr *eh = (const Elf64_Ehdr *)img;
      const Elf64_Shdr *sh = (const Elf64_Shdr *)((const char *)img + eh->e_shoff);
      const char *names = (const char *)img + sh[eh->e_shstrndx].sh_offset;
      for (unsigned i = 0; i < eh->e_shnum && !found; i++) {
        if (strcmp(names + sh[i].sh_name, "__sancov_cntrs")) continue;
        *addr = sh[i].sh_addr;
        *size = sh[i].sh_size;
        found = true;
      }
      munmap(img, (size_t)st.st_size);
    }
  }
  close(fd);
  return found;
}

int visit(struct dl_phdr_info *info, size_t, void *) {
  const char *name = info->dlpi_name;
  if (!name || (!strstr(name, "libkernel.so") && !strstr(name, "libmachine.so"))) return 0;
  uintptr_t addr;
  size_t size;
  if (!counters_section(name, &addr, &size) || !size) return 0;
  long page = sysconf(_SC_PAGESIZE);
  SharedPages s;
  s.cntr_lo = info->dlpi_addr + addr;
  s.cntr_hi = s.cntr_lo + size;
  s.lo = s.cntr_lo & ~(uintptr_t)(page - 1);
  s.hi = (s.cntr_hi + page - 1) & ~(uintptr_t)(page - 1);
  s.pristine.resize(s.hi - s.lo);
  copy_raw(s.pristine.data(), (const uint8_t *)s.lo, s.pristine.size());
  void *m = mmap((void *)s.lo, s.hi - s.lo, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  if (m == MAP_FAILED) {
    perror("fuzz: sharing coverage counters");
    abort();
  }
  copy_raw((uint8_t *)s.lo, s.pristine.data(), s.pristine.size());
  g_shared.push_back(std::move(s));
  return 0;
}

// Puts the objects' own data back as it was, keeping the counters.
void restore_data() {
  for (SharedPages &s : g_shared) {
    copy_raw((uint8_t *)s.lo, s.pristine.data(), s.cntr_lo - s.lo);
    copy_raw((uint8_t *)s.cntr_hi, s.pristine.data() + (s.cntr_hi - s.lo), s.hi - s.cntr_hi);
  }
}

// In a process of the fork server: only die on a fault. The fuzzer's process
// records the crash with the input it is running; libFuzzer's own handlers
// here would write the input this process was forked with, if any. An
// interrupt stops the fuzzer's process, and its end ends the server and the
// workers (each dies with its parent).
void child_begin() {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  __sanitizer_set_death_callback(nullptr);
  signal(SIGABRT, SIG_DFL);
  signal(SIGILL, SIG_DFL);
  signal(SIGINT, SIG_IGN);
}

bool read_all(int fd, void *buf, size_t n) {
  for (size_t done = 0; done < n;) {
    ssize_t r = read(fd, (char *)buf + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += (size_t)r;
  }
  return true;
}

// MSG_NOSIGNAL: a peer that died is an answer, not a SIGPIPE.
bool send_all(int fd, const void *buf, size_t n) {
  for (size_t done = 0; done < n;) {
    ssize_t r = send(fd, (const char *)buf + done, n - done, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += (size_t)r;
  }
  return true;
}

void fail(const char *what) {
  perror(what);
  abort();
}

// ---- the worker: serves inputs on its board ----

// A worker is forked ahead of its session, while the one before it may still
// run: the data it shares with the workers (beside the counters) is put back
// only once its first input has come, when the one before has answered.
void worker_main(const ChildServer &server, int fd) {
  std::vector<uint8_t> in;
  for (unsigned served = 1;; served++) {
    uint32_t n;
    // The fuzzer's process ends a session early by closing its end.
    if (!read_all(fd, &n, sizeof n)) _exit(0);
    in.resize(n);
    if (n && !read_all(fd, in.data(), n)) _exit(0);
    if (served == 1) {
      restore_data();
      if (server.setup) server.setup();
    }
    bool fit = server.serve(in.data(), n);
    // The last input of the session: the worker is gone before the fuzzer's
    // process goes on, so nothing of its board runs beside the next one.
    bool last = !fit || served >= server.max_inputs;
    char answer = last ? 'e' : 'k';
    if (!send_all(fd, &answer, 1) || last) _exit(0);
  }
}

// ---- the fork server ----
//
// Forked while the fuzzer's process is still single-threaded (libFuzzer calls
// LLVMFuzzerInitialize before it starts its threads), and itself never starts
// one: a fork copies the locks of the allocator as they are, and a lock another
// thread held at the time would stay held in the child for good. Requests:
// 'n' answers with a worker's pid and, as ancillary data, the fuzzer's end of
// a socket to it; 'w' with a pid answers with the wait status of that worker
// once it has ended. The worker handed out was forked after the last request,
// so that the fork is not part of the fuzzer's wait for a session.

struct ServerLink {
  pid_t pid = 0;
  int fd = -1;
};
ServerLink g_server;

void send_fd(int sock, int fd, pid_t pid) {
  struct iovec iov = {&pid, sizeof pid};
  union {
    char buf[CMSG_SPACE(sizeof(int))];
    struct cmsghdr align;
  } u;
  memset(&u, 0, sizeof u);
  struct msghdr msg = {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = u.buf;
  msg.msg_controllen = sizeof u.buf;
  struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(c), &fd, sizeof fd);
  while (sendmsg(sock, &msg, MSG_NOSIGNAL) < 0)
    if (errno != EINTR) _exit(0);  // the fuzzer's process is gone
}

bool recv_fd(int sock, int *fd, pid_t *pid) {
  struct iovec iov = {pid, sizeof *pid};
  union {
    char buf[CMSG_SPACE(sizeof(int))];
    struct cmsghdr align;
  } u;
  struct msghdr msg = {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = u.buf;
  msg.msg_controllen = sizeof u.buf;
  ssize_t r;
  while ((r = recvmsg(sock, &msg, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  struct cmsghdr *c = r == (ssize_t)sizeof *pid ? CMSG_FIRSTHDR(&msg) : nullptr;
  if (!c || c->cmsg_type != SCM_RIGHTS) return false;
  memcpy(fd, CMSG_DATA(c), sizeof *fd);
  return true;
}

// A worker, waiting for its session; fd is the fuzzer's end of its socket.
struct Spare {
  pid_t pid = 0;
  int fd = -1;
};

Spare fork_worker(const ChildServer &server, int ctl) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv)) fail("fuzz: socketpair");
  pid_t pid = fork();
  if (pid < 0) fail("fuzz: fork");
  if (pid == 0) {
    close(ctl);
    close(sv[0]);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    worker_main(server, sv[1]);
  }
  close(sv[1]);
  return {pid, sv[0]};
}

[[noreturn]] void server_main(const ChildServer &server, int ctl) {
  Spare spare = fork_worker(server, ctl);
  for (;;) {
    char req;
    if (!read_all(ctl, &req, 1)) _exit(0);
    if (req == 'w') {
      pid_t pid;
      int status;
      if (!read_all(ctl, &pid, sizeof pid)) _exit(0);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (!send_all(ctl, &status, sizeof status)) _exit(0);
      continue;
    }
    send_fd(ctl, spare.fd, spare.pid);
    close(spare.fd);
    // Workers that answered and left are reaped here.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    spare = fork_worker(server, ctl);
  }
}

// ---- the fuzzer's side ----

// A worker and what it has run.
struct Session {
  pid_t pid = 0;
  int fd = -1;
  std::vector<std::vector<uint8_t>> inputs;
};
Session g_session;
std::string g_artifact_prefix;

void start_session(Session *s) {
  char req = 'n';
  if (!send_all(g_server.fd, &req, 1) || !recv_fd(g_server.fd, &s->fd, &s->pid)) {
    fprintf(stderr, "fuzz: the fork server is gone\n");
    abort();
  }
  s->inputs.clear();
}

// Runs one input on the session's worker: false when the worker died on it.
bool run_input(Session *s, const uint8_t *data, size_t size, char *answer) {
  s->inputs.emplace_back(data, data + size);
  uint32_t n = (uint32_t)size;
  return send_all(s->fd, &n, sizeof n) && send_all(s->fd, data, size) && read_all(s->fd, answer, 1);
}

void end_session(Session *s) {
  close(s->fd);
  s->fd = -1;
  s->pid = 0;
}

// How the session's worker ended (it died on an input).
void report_death(Session *s) {
  char req = 'w';
  int status = 0;
  pid_t pid = s->pid;
  end_session(s);
  if (!send_all(g_server.fd, &req, 1) || !send_all(g_server.fd, &pid, sizeof pid) ||
      !read_all(g_server.fd, &status, sizeof status)) {
    fprintf(stderr, "fuzz: the fork server is gone\n");
    return;
  }
  fprintf(stderr, "fuzz: the child %d %s %d\n", (int)pid, WIFSIGNALED(status) ? "died by signal" : "exited with",
          WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
}

void write_session(const Session &s) {
  for (size_t i = 0; i < s.inputs.size(); i++) {
    std::string path = g_artifact_prefix + "session-" + std::to_string(i);
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) {
      perror(path.c_str());
      continue;
    }
    fwrite(s.inputs[i].data(), 1, s.inputs[i].size(), f);
    fclose(f);
  }
  fprintf(stderr, "fuzz: the session's %zu inputs, in order, are %ssession-0 to -%zu\n", s.inputs.size(),
          g_artifact_prefix.c_str(), s.inputs.size() - 1);
}

}  // namespace

void start_fork_server(const ChildServer &server, int argc, char **argv) {
  static const char kFlag[] = "-artifact_prefix=";
  for (int i = 1; i < argc; i++)
    if (!strncmp(argv[i], kFlag, sizeof kFlag - 1)) g_artifact_prefix = argv[i] + sizeof kFlag - 1;
  dl_iterate_phdr(visit, nullptr);
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv)) fail("fuzz: socketpair");
  pid_t pid = fork();
  if (pid < 0) fail("fuzz: fork");
  if (pid == 0) {
    close(sv[0]);
    child_begin();
    server_main(server, sv[1]);
  }
  close(sv[1]);
  g_server = {pid, sv[0]};
}

void serve_in_child(const uint8_t *data, size_t size) {
  Session &s = g_session;
  if (!s.pid) start_session(&s);
  char answer;
  if (run_input(&s, data, size, &answer)) {
    if (answer != 'k') end_session(&s);
    return;
  }
  report_death(&s);
  if (s.inputs.size() == 1) abort();
  fprintf(stderr, "fuzz: that was input %zu of the child's session; running it alone on a fresh board\n",
          s.inputs.size());
  Session alone;
  start_session(&alone);
  if (!run_input(&alone, data, size, &answer)) {
    report_death(&alone);
    abort();
  }
  end_session(&alone);
  fprintf(stderr, "fuzz: alone, the input does not crash: the crash needs the inputs before it\n");
  write_session(s);
  abort();
}

}  // namespace fuzz
