// Fault-injection sweeps: every failure a kernel path can see (allocations, user
// copies, ioremap, thread creation, request_irq, MSI set-up, sysfs, proc and
// /dev node creation), injected one at a time into the process's own task, over
// each module's load (with its probes), and over opening, ioctls and mapping of
// its devices. Each failure must be clean: an error code, nothing left behind
// (pages, nodes, files, threads, MSIs), and the next attempt works.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>

#include "cpldhvn/cpld_ioctl.h"
#include "fixup_manager.h"
#include "hw/vatek_asic.h"
#include "linux/binfmts.h"
#include "linux/errno.h"
#include "linux/mm.h"
#include "linux/sched.h"
#include "linux/signal.h"
#include "linux/time.h"
#include "support/inet_calls.h"
#include "user/process.h"
#include "uapi/linux/kexec.h"
#include "uapi/linux/sched.h"
#include "uapi/linux/sysctl.h"
#include "user/ulib.h"
#include "vatek_board.h"

using namespace boardtest;

namespace {

constexpr sim_fault kKinds[] = {SIM_FAULT_ALLOC, SIM_FAULT_UCOPY, SIM_FAULT_IOREMAP, SIM_FAULT_THREAD, SIM_FAULT_IRQ,
                                SIM_FAULT_MSI,   SIM_FAULT_SYSFS, SIM_FAULT_PROC,    SIM_FAULT_NODE};
const char *const kKindNames[] = {"alloc", "ucopy", "ioremap", "thread", "irq", "msi", "sysfs", "proc", "node"};

// What a failed operation must give back.
struct Census {
  unsigned long pages, vnodes;
  unsigned kthreads, msis, processes;
  unsigned long skbs, namespaces, sockets;
  bool operator==(const Census &o) const {
    return pages == o.pages && vnodes == o.vnodes && kthreads == o.kthreads && msis == o.msis &&
           processes == o.processes && skbs == o.skbs && namespaces == o.namespaces && sockets == o.sockets;
  }
};

Census census() {
  sim_settle();
  sim_slab_shrink();
  return {nr_free_pages(), sim_vnodes_alive(), sim_kthreads_alive(), sim_msi_in_use(), sim_processes_alive(),
          sim_skbs_alive(), sim_net_namespaces_alive(), sim_sockets_alive() + sim_socks_alive()};
}

std::ostream &operator<<(std::ostream &os, const Census &c) {
  return os << "{pages " << c.pages << ", nodes " << c.vnodes << ", kthreads " << c.kthreads << ", msis " << c.msis
            << ", processes " << c.processes << ", skbs " << c.skbs
            << ", namespaces " << c.namespaces << ", sockets " << c.sockets << "}";
}

// Where a sweep arms its failures: a task's own operations.
struct Armed {
  std::function<void(sim_fault kind, int nth)> arm;
  std::function<int(sim_fault kind)> pending;  // operations left before the armed one
};

Armed on_task(UserProcess &p) {
  return {[&p](sim_fault k, int n) { sim_task_fail_nth(p.task(), k, n); },
          [&p](sim_fault k) { return sim_task_fail_pending(p.task(), k); }};
}

// The failure points to try for a path that reaches `points` of them: all of
// them when there are few; otherwise the first and last ones (where set-up and
// the last steps before success live) and an even sample in between, so a
// module that allocates a pool buffer by buffer is swept in bounded time.
std::vector<int> failure_points(int points) {
  constexpr int kAll = 200, kEnds = 16, kMiddle = 48;
  std::vector<int> v;
  if (points <= kAll) {
    for (int n = 1; n <= points; n++) v.push_back(n);
    return v;
  }
  for (int n = 1; n <= kEnds; n++) v.push_back(n);
  const int lo = kEnds + 1, hi = points - kEnds;
  for (int i = 0; i < kMiddle; i++) v.push_back(lo + (int)((long)(hi - lo) * i / kMiddle));
  for (int n = hi; n <= points; n++) v.push_back(n);
  return v;
}

// Runs op (0 on success) with the nth operation of `kind` by p's task failing,
// for each n of failure_points() over the points op reaches. A failed op must
// leave the census as it was; an op that succeeds (with or without the failure)
// is undone. Returns how many failures were injected.
int sweep(const Armed &a, sim_fault kind, const std::function<long()> &op, const std::function<void()> &undo) {
  // Once for the caches the path warms; then once more counting the points
  // of `kind` it reaches; then the baseline.
  EXPECT_EQ(op(), 0);
  undo();
  constexpr int kNever = 1 << 30;
  a.arm(kind, kNever);
  EXPECT_EQ(op(), 0);
  const int points = kNever - a.pending(kind);
  a.arm(kind, 0);
  undo();
  const Census base = census();
  int injected = 0;
  for (int n : failure_points(points)) {
    a.arm(kind, n);
    long r = op();
    bool reached = a.pending(kind) == 0;
    a.arm(kind, 0);
    if (r == 0) undo();
    injected += reached;
    EXPECT_TRUE(reached) << kKindNames[kind] << " failure " << n << " of " << points << " was not reached";
    EXPECT_TRUE(r == 0 || (r < 0 && r >= -4095)) << "failure " << n << ": " << r;
    Census now = census();
    EXPECT_EQ(now, base) << kKindNames[kind] << " failure " << n << " (op gave " << r << ")";
    if (!(now == base)) break;  // what follows would only repeat it
  }
  return injected;
}

int sweep(UserProcess &p, sim_fault kind, const std::function<long()> &op, const std::function<void()> &undo) {
  return sweep(on_task(p), kind, op, undo);
}

struct ModuleCase {
  friend void PrintTo(const ModuleCase &c, std::ostream *os) { *os << c.name; }
  const char *name;
  std::vector<const char *> deps;
};

class LoadSweep : public ::testing::TestWithParam<ModuleCase> {};

// A module's load (and the probes it runs) under every kind of failure.
TEST_P(LoadSweep, EveryFailureIsClean) {
  boot();
  UserProcess p("insmod");
  for (const char *d : GetParam().deps) ASSERT_EQ(p.insmod(d), 0);
  const char *mod = GetParam().name;
  int total = 0;
  for (sim_fault kind : kKinds)
    total += sweep(p, kind, [&] { return p.insmod(mod); }, [&] { EXPECT_EQ(p.rmmod(mod), 0); });
  EXPECT_GT(total, 0);
  EXPECT_FALSE(klog_has("WARNING")) << klog();
  EXPECT_FALSE(klog_has("BUG")) << klog();
}

INSTANTIATE_TEST_SUITE_P(Modules, LoadSweep,
                         ::testing::Values(ModuleCase{"hasync", {}}, ModuleCase{"cpldhvn", {"hasync"}},
                                           ModuleCase{"vatek_pci", {"hasync", "cpldhvn"}}, ModuleCase{"dravi", {}},
                                           ModuleCase{"vpktdrv", {"hasync", "cpldhvn", "vatek_pci", "dravi"}}),
                         [](const ::testing::TestParamInfo<ModuleCase> &i) { return std::string(i.param.name); });

// Operations on the devices: open, an ioctl with a record, a mapping.
struct OpCase {
  friend void PrintTo(const OpCase &c, std::ostream *os) { *os << c.name; }
  const char *name;
  const char *node;
  std::function<long(UserProcess &, int fd)> op;  // 0 on success; undoes itself
};

long ioctl_record(UserProcess &p, int fd, unsigned cmd, size_t n) {
  std::vector<uint8_t> rec(n);
  return p.ioctl_rec(fd, cmd, rec.data(), n);
}

long map_and_unmap(UserProcess &p, int fd, size_t len, unsigned long off = 0) {
  long a = p.mmap(0, len, PPC_PROT_READ | PPC_PROT_WRITE, PPC_MAP_SHARED, fd, off);
  if (a < 0 && a >= -4095) return a;
  return p.munmap((uint32_t)a, len);
}

class DeviceSweep : public ::testing::TestWithParam<OpCase> {};

TEST_P(DeviceSweep, EveryFailureIsClean) {
  boot();
  UserProcess p("chassis");
  for (const char *m : {"hasync", "cpldhvn", "vatek_pci", "dravi", "vpktdrv"}) ASSERT_EQ(p.insmod(m), 0);
  const OpCase &c = GetParam();
  for (sim_fault kind : kKinds) {
    sweep(
        p, kind,
        [&]() -> long {
          long fd = p.open(c.node, PPC_O_RDWR | PPC_O_NONBLOCK);
          if (fd < 0) return fd;
          // An open without an op is undone here too: a file left open each
          // round would show as pages lost.
          long r = c.op ? c.op(p, (int)fd) : 0;
          p.close((int)fd);
          return r;
        },
        [&] {
          // open and op undo themselves; an open that succeeded was closed
        });
  }
  EXPECT_FALSE(klog_has("WARNING")) << klog();
  EXPECT_FALSE(klog_has("BUG")) << klog();
}

INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceSweep,
    ::testing::Values(
        OpCase{"OpenCpld", "/dev/cpld", nullptr},
        OpCase{"CpldVersion", "/dev/cpld", [](UserProcess &p, int fd) { return ioctl_record(p, fd, CPLD_IOCGVERSION, 20) < 0 ? -EFAULT : 0; }},
        OpCase{"MapCpldpcie", "/dev/cpldpcie", [](UserProcess &p, int fd) { return map_and_unmap(p, fd, 4096); }},
        OpCase{"MapHandOffBlock", "/dev/brolvin", [](UserProcess &p, int fd) { return map_and_unmap(p, fd, 3 * 4096); }},
        OpCase{"OpenVatekmem", "/dev/vatekmem", nullptr},
        OpCase{"MapVatekpci", "/dev/vatekpci0", [](UserProcess &p, int fd) { return map_and_unmap(p, fd, 128u << 20, 0x1000); }},
        OpCase{"OpenVpktdrv", "/dev/vpktdrv", nullptr},
        OpCase{"VkifRxStats", "/dev/vkif_rx", [](UserProcess &p, int fd) { return ioctl_record(p, fd, 0x40044C22, 188) < 0 ? -EFAULT : 0; }},
        OpCase{"OpenVkifTx", "/dev/vkif_tx", nullptr},
        OpCase{"WatchdogSupport", "/dev/watchdog", [](UserProcess &p, int fd) { return ioctl_record(p, fd, 0x40285700, 40) < 0 ? -EFAULT : 0; }}),
    [](const ::testing::TestParamInfo<OpCase> &i) { return std::string(i.param.name); });

// ---- the process life cycle ----

constexpr int kWall = 0x40000000;  // __WALL

// A process that waits until the test lets it go (g_go names it), then does
// one thing (argv[1]) and ends: 0 when it went through, else 100 + the errno.
std::atomic<long> g_go;
void nop_handler(int, uint32_t, uint32_t) {}

int prog_sleeper(const std::vector<std::string> &, const std::vector<std::string> &) {
  for (;;) ulib::pause();
}

int prog_done(const std::vector<std::string> &, const std::vector<std::string> &) { return 0; }

int prog_victim(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  while (g_go != ulib::getpid()) std::this_thread::yield();
  const std::string &what = argv[1];
  if (what == "exec") return 100 + (int)-ulib::execve("done", {"done"});
  if (what == "signal") {
    long r = ulib::sigaction(SIGUSR1, nop_handler);
    if (r < 0) return 100 + (int)-r;
    r = ulib::kill(ulib::getpid(), SIGUSR1);
    return r < 0 ? 100 + (int)-r : 0;
  }
  if (what == "core") {
    // Its threads are stopped for the dump before the process ends.
    for (int i = 0; i < 2; i++) {
      long r = ulib::spawn_thread([] {
        for (;;) ulib::pause();
        return 0;
      });
      if (r < 0) return 100 + (int)-r;
    }
    ulib::store32(0x1000, 1);
  }
  if (what == "export") {
    // A CPU-time slot of the syspage, freed again by the exit.
    long slot = ulib::prctl(PPC_PR_EXPORT_TASK_USTIME);
    if (slot < 1) return 100 + (int)-slot;
    return ulib::load32(0xbfffe000u + 0x18 + 12 * (uint32_t)slot) == (uint32_t)ulib::gettid() ? 0 : 1;
  }
  if (what == "notify") {
    // Told of its child's fault: SIGUSR1 is sent to it (and, blocked, waits
    // pending, so that the wait is the same in every round).
    long r = ulib::sigprocmask(PPC_SIG_BLOCK, 1ull << (SIGUSR1 - 1));
    if (r == 0) r = ulib::prctl(PPC_PR_SET_FAULT_NOTIFY);
    long pid = r < 0 ? r : ulib::fork([] {
      ulib::store32(0x1000, 1);
      return 0;
    });
    if (pid < 0) return 100 + (int)-pid;
    int status;
    while ((r = ulib::wait4(pid, &status)) == -EINTR) {
    }
    if (r != pid || !ulib::wifsignaled(status)) return 1;
    // The notification is there.
    long set = ulib::mmap(0, 4096, PPC_PROT_READ | PPC_PROT_WRITE, PPC_MAP_PRIVATE | PPC_MAP_ANONYMOUS);
    if (set < 0 && set >= -4095) return 100 + (int)-set;
    r = ulib::sigpending((uint32_t)set);
    if (r < 0) return 100 + (int)-r;
    return ulib::load32((uint32_t)set) & (1u << (SIGUSR1 - 1)) ? 0 : 2;
  }
  return 0;  // "exit"
}

// The end a sweep wants of a process: 0, or the error it ended with.
long outcome(long waited, int status, int wanted_sig) {
  if (waited < 0) return waited;
  if (wanted_sig ? signaled(status) && term_sig(status) == wanted_sig : exited(status) && !exit_status(status))
    return 0;
  if (signaled(status)) return -EFAULT;  // its signal frame could not be written
  return exit_status(status) > 100 ? -(exit_status(status) - 100) : -EIO;
}

struct LifeCase {
  friend void PrintTo(const LifeCase &c, std::ostream *os) { *os << c.name; }
  const char *name;
  const char *what;  // the victim's own step, or NULL: the parent's op
  int end_sig;       // the signal the victim is to end with
  std::function<long(UserProcess &p, long child)> op;  // the parent's, on a sleeping child
};

class LifeSweep : public ::testing::TestWithParam<LifeCase> {};

// Fork, exec, exit, signal delivery, the core dump's stop of the threads,
// ptrace and procfs reads, each under every kind of failure: the step fails
// with an error or ends the process with one, and leaves no task, page, file
// or node behind.
TEST_P(LifeSweep, EveryFailureIsClean) {
  boot();
  for (auto [name, fn] : {std::pair<const char *, ulib::main_fn>{"sleeper", prog_sleeper}, {"done", prog_done},
                          {"victim", prog_victim}})
    ASSERT_EQ(ulib::register_program(name, fn), 0);
  // A core writer that writes nothing: the dump still stops the threads.
  static struct linux_binfmt fmt = {
      .lh = {}, .core_dump = [](long, struct pt_regs *, struct file *, unsigned long) { return 0; }, .min_coredump = 0};
  ASSERT_EQ(insert_binfmt(&fmt), 0);
  UserProcess p("shell");
  const LifeCase &c = GetParam();
  // The victim's own steps fail in its task: armed once it exists, and read
  // while it is a zombie, before it is reaped.
  struct {
    sim_fault kind = SIM_FAULT_ALLOC;
    int nth = 0, left = 0;
  } child;
  Armed on_child{[&](sim_fault k, int n) { child.kind = k, child.nth = child.left = n; },
                 [&](sim_fault) { return child.left; }};
  auto victim = [&]() -> long {
    long pid = p.spawn("victim", {c.what});
    if (pid < 0) return pid;
    struct task_struct *t = find_task_by_vpid((pid_t)pid);
    if (child.nth) sim_task_fail_nth(t, child.kind, child.nth);
    g_go = pid;
    while (task_exit_state(t) != EXIT_ZOMBIE) std::this_thread::yield();
    if (child.nth) child.left = sim_task_fail_pending(t, child.kind);
    int status = 0;
    long waited = p.wait(pid, &status);
    return outcome(waited, status, c.end_sig);
  };
  auto parents = [&]() -> long {
    long pid = p.spawn("sleeper");
    if (pid < 0) return pid;
    sim_wait_asleep(find_task_by_vpid((pid_t)pid));
    long r = c.op(p, pid);
    int status;
    p.kill(pid, SIGKILL);
    while (p.wait(pid, &status) == -EFAULT) {
    }
    return r;
  };
  int total = 0;
  for (sim_fault kind : {SIM_FAULT_ALLOC, SIM_FAULT_UCOPY, SIM_FAULT_THREAD}) {
    if (c.what)
      total += sweep(on_child, kind, victim, [] {});
    else
      total += sweep(p, kind, parents, [] {});
  }
  int status;
  EXPECT_EQ(p.wait(-1, &status, PPC_WNOHANG | kWall), -ECHILD);
  // Exit and the slot claim are not failure points of their own.
  if (!c.what || (std::string(c.what) != "exit" && std::string(c.what) != "export")) EXPECT_GT(total, 0);
  EXPECT_FALSE(klog_has("BUG")) << klog();
  unregister_binfmt(&fmt);
}

long as_task(UserProcess &p, unsigned long nr, unsigned long a0 = 0, unsigned long a1 = 0, unsigned long a2 = 0,
             unsigned long a3 = 0) {
  AsTask as(p.task());
  return sim_syscall(nr, a0, a1, a2, a3, 0, 0);
}

// A fork whose child is refused leaves no child behind; one that succeeds
// has its child reaped.
long fork_and_reap(UserProcess &p, long) {
  long pid = as_task(p, PPC_NR_fork);
  int status;
  // Refused: the sleeping child is the only one.
  if (pid < 0) return p.wait(-1, &status, PPC_WNOHANG | kWall) == 0 ? pid : 1;
  while (p.wait(pid, &status) == -EFAULT) {
  }
  return 0;
}

long trace(UserProcess &p, long child) {
  long buf = p.mmap(0, 4096, PPC_PROT_READ | PPC_PROT_WRITE, PPC_MAP_PRIVATE | PPC_MAP_ANONYMOUS, -1, 0);
  if (buf < 0 && buf >= -4095) return buf;
  long r = as_task(p, PPC_NR_ptrace, 16 /* ATTACH */, (unsigned long)child);
  if (!r) {
    int status;
    long w = p.wait(child, &status, PPC_WUNTRACED);
    if (w < 0) r = w;
    // The word at the child's stack pointer (its stack's place varies).
    long regs = as_task(p, PPC_NR_ptrace, 12 /* GETREGS */, (unsigned long)child, 0, (unsigned long)buf);
    uint32_t sp = regs < 0 ? 0 : p.peek32((uint32_t)buf + 4);
    long steps[] = {regs, as_task(p, PPC_NR_ptrace, 2 /* PEEKDATA */, (unsigned long)child, sp, (unsigned long)buf),
                    as_task(p, PPC_NR_ptrace, 17 /* DETACH */, (unsigned long)child)};
    for (long s : steps)
      if (!r && s < 0) r = s;
  }
  p.munmap((uint32_t)buf, 4096);
  return r;
}

long read_proc(UserProcess &p, long child) {
  std::string out;
  for (const char *f : {"stat", "status", "maps", "cmdline", "statm", "oom_score", "oom_adj"}) {
    long r = p.try_read_file("/proc/" + std::to_string(child) + "/" + f, &out);
    if (r < 0) return r;
  }
  long r = p.try_read_file("/proc/self/maps", &out);
  if (r >= 0) r = p.try_read_file("/proc/oom_stats", &out);
  return r < 0 ? r : 0;
}

// Writes each value in turn to a /proc file, then reads it back: each write
// takes or fails whole, and the last one is what the file says.
long write_and_read_back(UserProcess &p, const std::string &path, std::initializer_list<const char *> values,
                         const char *expect) {
  for (const char *v : values) {
    long r = p.write_file(path, v);
    if (r < 0) return r;
  }
  std::string out;
  long r = p.try_read_file(path, &out);
  if (r < 0) return r;
  return out == expect ? 0 : -EIO;
}

std::string child_file(long child, const char *f) { return "/proc/" + std::to_string(child) + "/" + f; }

// The child's oom_adj raised and put back.
long write_oom_adj(UserProcess &p, long child) {
  return write_and_read_back(p, child_file(child, "oom_adj"), {"7", "0"}, "0\n");
}

// The child's tick counts set and read back through /proc/<pid>/times.
long write_times(UserProcess &p, long child) {
  return write_and_read_back(p, child_file(child, "times"), {"100 200"}, "100 200");
}

// The exiting-bay bits set and cleared again.
long write_exiting_bays(UserProcess &p, long) {
  return write_and_read_back(p, "/proc/exiting_bays", {"0x81\n", "1\n"}, "0\n");
}

// The child's fault-notification flag set and cleared again.
long write_fault_notify(UserProcess &p, long child) {
  return write_and_read_back(p, child_file(child, "fault_notify"), {"1", "0"}, "0\n");
}

// The syspage's settings through the binary _sysctl call and as text.
long syspage_sysctl(UserProcess &p, long) {
  long mem = p.mmap(0, 4096, PPC_PROT_READ | PPC_PROT_WRITE, PPC_MAP_PRIVATE | PPC_MAP_ANONYMOUS, -1, 0);
  if (mem < 0 && mem >= -4095) return mem;
  uint32_t m = (uint32_t)mem;
  p.put(m, compat_int_t(PPC_CTL_VM));
  p.put(m + 4, compat_int_t(PPC_VM_SYSPAGE_LOG_LEVEL));
  p.put(m + 8, compat_int_t(7));
  struct ppc_sysctl_args a = {};
  a.name = uptr(m);
  a.nlen = 2;
  a.newval = uptr(m + 8);
  a.newlen = 4;
  p.put(m + 64, a);
  long r = as_task(p, PPC_NR__sysctl, m + 64);
  if (!r) {
    p.put(m + 4, compat_int_t(PPC_VM_SYSPAGE_TZ_STRING));
    p.put(m + 200, compat_size_t(100));
    a = {};
    a.name = uptr(m);
    a.nlen = 2;
    a.oldval = uptr(m + 256);
    a.oldlenp = uptr(m + 200);
    p.put(m + 64, a);
    r = as_task(p, PPC_NR__sysctl, m + 64);
  }
  p.munmap(m, 4096);
  return r < 0 ? r : 0;
}

INSTANTIATE_TEST_SUITE_P(
    Steps, LifeSweep,
    ::testing::Values(LifeCase{"Fork", nullptr, 0, fork_and_reap}, LifeCase{"Exec", "exec", 0, nullptr},
                      LifeCase{"Exit", "exit", 0, nullptr}, LifeCase{"SignalDelivery", "signal", 0, nullptr},
                      LifeCase{"CoreDumpStopsTheThreads", "core", SIGSEGV, nullptr},
                      LifeCase{"Ptrace", nullptr, 0, trace}, LifeCase{"ProcfsReads", nullptr, 0, read_proc},
                      LifeCase{"OomAdjWrite", nullptr, 0, write_oom_adj},
                      LifeCase{"CpuTimeExport", "export", 0, nullptr},
                      LifeCase{"TimesWrite", nullptr, 0, write_times},
                      LifeCase{"SyspageSysctl", nullptr, 0, syspage_sysctl},
                      LifeCase{"ExitingBaysWrite", nullptr, 0, write_exiting_bays},
                      LifeCase{"FaultNotifyWrite", nullptr, 0, write_fault_notify},
                      LifeCase{"FaultNotification", "notify", 0, nullptr}),
    [](const ::testing::TestParamInfo<LifeCase> &i) { return std::string(i.param.name); });

// ---- the fix-up devices ----

// A request read and answered on /dev/vkif_rx (a punted packet) or
// /dev/vkif_tx (an injected one) under every kind of failure in the
// manager's task: the read or the answer fails with an error, the packet
// waits for the next one, and once it is answered no packet is left queued
// or parked.
TEST(VkifSweep, ReadAndAnswerEveryFailureIsClean) {
  boot(asic_board(16, {ASIC_BAR0}));
  UserProcess p("tebo_mgr");
  load_vatek(p);
  ASSERT_EQ(p.insmod("dravi"), 0);
  ASSERT_EQ(p.insmod("vpktdrv"), 0);
  ASSERT_GT(p.write_file("/sys/dev/char/tbpktdrv/tbpkt_start", "1\n"), 0);
  sim_settle();
  rpactors::FixupManager mgr(p);
  ASSERT_EQ(mgr.open(), 0);
  rpactors::PuntConsumer consumer(p);
  ASSERT_EQ(consumer.open(), 0);
  hw::VatekAsic *a = asic(0);
  using Dev = rpactors::FixupManager::Dev;
  for (Dev d : {rpactors::FixupManager::RX, rpactors::FixupManager::TX}) {
    // The packet arrives outside the sweep's count: punted by the ASIC, or
    // injected with the failure not yet armed.
    auto op = [&]() -> long {
      long r = 0;
      auto first = [&](long v) {
        if (!r && v <= 0) r = v ? v : -EIO;
      };
      long n = mgr.read_request(d, nullptr);
      first(n);
      if (n <= 0) n = mgr.read_request(d, nullptr);
      if (n > 0) {
        long w = mgr.answer(d, {.drop = true});
        first(w);
        if (w < 0) mgr.answer(d, {.drop = true});
      }
      if (mgr.read_request(d, nullptr) != -EAGAIN || mgr.answer(d, {.drop = true}) != -ENOENT) return 1;
      return r;
    };
    Armed armed = on_task(p);
    Armed after_arrival{[&](sim_fault k, int n) {
                          if (n) {
                            if (d == rpactors::FixupManager::RX) {
                              a->punt(hw::VatekAsic::make_packet({.queue = 4, .len = 200}, (uint32_t)a->rx_punted()));
                              sim_settle();
                            } else {
                              // A 20-byte QRX header that announces the 44 bytes after it.
                              std::vector<uint8_t> pkt(64, 0x5a);
                              pkt[6] = 0, pkt[7] = 44, pkt[8] = 0, pkt[9] = 64;
                              consumer.inject(0, 1, {pkt});
                            }
                          }
                          armed.arm(k, n);
                        },
                        armed.pending};
    int total = 0;
    for (sim_fault kind : {SIM_FAULT_ALLOC, SIM_FAULT_UCOPY}) {
      // The warm-up round has no arming of its own: it gets its packet here.
      after_arrival.arm(kind, 1 << 30);
      armed.arm(kind, 0);
      total += sweep(after_arrival, kind, op, [] {});
    }
    EXPECT_GT(total, 0);
  }
  EXPECT_FALSE(klog_has("BUG")) << klog();
}

// ---- the crash kernel ----

// kexec_load of a crash image of two segments with each allocation and user
// copy failing: an error, and nothing kept; unloaded after a success.
TEST(KexecSweep, EveryFailureIsClean) {
  hw::BoardDesc d = hw::BoardDesc::route_processor();
  d.crashkernel_base = 32u << 20;
  d.crashkernel_size = 16u << 20;
  boot(d);
  UserProcess p("kexec");
  uint32_t image = p.alloc(8192), segs = p.alloc(4096);
  p.poke(image, "rpboard crash kernel", 21);
  for (uint32_t i = 0; i < 2; i++) {
    ppc_kexec_segment s{};
    s.buf = uptr(image + 4096 * i);
    s.bufsz = 4096;
    s.mem = (32u << 20) + 8192 * i;
    s.memsz = 8192;
    p.put(segs + 16 * i, s);
  }
  for (sim_fault kind : {SIM_FAULT_ALLOC, SIM_FAULT_UCOPY})
    EXPECT_GT(sweep(on_task(p), kind, [&] { return p.sys(PPC_NR_kexec_load, 32u << 20, 2, segs, PPC_KEXEC_ON_CRASH); },
                    [&] { EXPECT_EQ(p.sys(PPC_NR_kexec_load, 0, 0, 0, PPC_KEXEC_ON_CRASH), 0); }),
              0);
}

// ---- the clock ----

// settimeofday with a user copy failing at each point (the time, then the
// time zone): -EFAULT, and the wall clock is where it was.
TEST(ClockSweep, SettimeofdayUserCopyFailureChangesNoClock) {
  boot();
  UserProcess p("clock");
  struct timespec now;
  getnstimeofday(&now);
  const uint32_t later = (uint32_t)now.tv_sec + 10u * 365 * 86400;
  const uint8_t tv_rec[8] = {(uint8_t)(later >> 24), (uint8_t)(later >> 16), (uint8_t)(later >> 8), (uint8_t)later};
  const uint8_t tz_rec[8] = {0xff, 0xff, 0xff, 0xc4, 0, 0, 0, 1};  // 60 minutes east, DST
  uint32_t tv = p.alloc(8), tz = p.alloc(8);
  p.poke(tv, tv_rec, sizeof tv_rec);
  p.poke(tz, tz_rec, sizeof tz_rec);
  constexpr int kNever = 1 << 30;
  sim_task_fail_nth(p.task(), SIM_FAULT_UCOPY, kNever);
  struct timespec before;
  getnstimeofday(&before);
  // Counting the copies: a time zone alone, which leaves the clock alone.
  ASSERT_EQ(p.call(ulib::settimeofday, 0, tz), 0);
  const int tz_points = kNever - sim_task_fail_pending(p.task(), SIM_FAULT_UCOPY);
  sim_task_fail_nth(p.task(), SIM_FAULT_UCOPY, 0);
  ASSERT_GT(tz_points, 0);
  for (int n = 1; n <= 2 * tz_points; n++) {
    getnstimeofday(&before);
    sim_task_fail_nth(p.task(), SIM_FAULT_UCOPY, n);
    EXPECT_EQ(p.call(ulib::settimeofday, tv, tz), -EFAULT) << "failure " << n;
    EXPECT_EQ(sim_task_fail_pending(p.task(), SIM_FAULT_UCOPY), 0) << "failure " << n << " was not reached";
    sim_task_fail_nth(p.task(), SIM_FAULT_UCOPY, 0);
    struct timespec after;
    getnstimeofday(&after);
    EXPECT_LT(after.tv_sec - before.tv_sec, 2) << "failure " << n;
    EXPECT_GE(after.tv_sec, before.tv_sec) << "failure " << n;
  }
  // And with no failure the call goes through.
  EXPECT_EQ(p.call(ulib::settimeofday, tv, tz), 0);
  getnstimeofday(&now);
  EXPECT_GE(now.tv_sec, (long)later);
}

// ---- sockets and namespaces ----

// A datagram to itself over the loopback, the socket moved to VRF 4 and back
// on the way: each step fails or goes through whole.
long udp_round_trip(ProcessInet &in) {
  long fd = in.socket();
  if (fd < 0) return fd;
  ppc_sockaddr_in me{};
  std::string data;
  long r = in.bind((int)fd, kLoopback, 0);
  if (!r) r = in.getsockname((int)fd, &me);
  if (!r) r = in.setsockopt((int)fd, PPC_SOL_SOCKET, PPC_SO_TIMESTAMPNS, 1);
  if (!r) {
    long n = in.sendto((int)fd, "sweep", &me);
    r = n == 5 ? 0 : n < 0 ? n : -EIO;
  }
  if (!r) {
    Received got = in.recvmsg((int)fd, 64, PPC_MSG_DONTWAIT);
    r = got.ret == 5 ? 0 : got.ret < 0 ? got.ret : -EIO;
  }
  if (!r) r = in.setsockopt((int)fd, PPC_SOL_SOCKET, PPC_SO_VRFID, 4);
  if (!r) r = in.setsockopt((int)fd, PPC_SOL_SOCKET, PPC_SO_VRFID, 0);
  long c = in.close((int)fd);
  return r ? r : c;
}

TEST(NetSweep, UdpRoundTripEveryFailureIsClean) {
  boot();
  UserProcess p("udp");
  ASSERT_GT(p.write_file("/sys/class/net/lo/flags", "1"), 0);
  ProcessInet in{ProcessIo{p}};
  int total = 0;
  for (sim_fault kind : kKinds) total += sweep(p, kind, [&] { return udp_round_trip(in); }, [] {});
  EXPECT_GT(total, 0);
  EXPECT_FALSE(klog_has("WARNING")) << klog();
  EXPECT_FALSE(klog_has("BUG")) << klog();
}

// unshare(CLONE_NEWNET) under every failure: an error, and nothing of the
// half-made namespace left (its devices, /proc/net files, sysfs nodes).
TEST(NetSweep, UnshareEveryFailureIsClean) {
  boot();
  UserProcess p("unshare");
  ProcessInet in{ProcessIo{p}};
  int total = 0;
  for (sim_fault kind : kKinds)
    total += sweep(
        p, kind, [&] { return p.call(ulib::unshare, PPC_CLONE_NEWNET); },
        [&] {
          // Home again: the namespace made goes with its last reference.
          long fd = in.socket();
          ASSERT_GE(fd, 0);
          EXPECT_EQ(in.setsockopt((int)fd, PPC_SOL_SOCKET, PPC_SO_TASK_VRFID, 0), 0);
          EXPECT_EQ(in.close((int)fd), 0);
        });
  EXPECT_GT(total, 0);
  EXPECT_FALSE(klog_has("WARNING")) << klog();
  EXPECT_FALSE(klog_has("BUG")) << klog();
}

}  // namespace

// ---- packet sockets and the VRF options ----

// A packet socket made, moved into VRF 4 by SO_VRFID, and the task moved into
// VRF 8 by SO_TASK_VRFID, under every failure of allocation and user copy in
// the task: an error, no socket left, the task where it was.
TEST(SocketSweep, PacketSocketAndVrfOptionsEveryFailureIsClean) {
  boot();
  UserProcess p("netos");
  long fd = -1;
  auto back = [&] {
    if (fd >= 0) {
      EXPECT_EQ(p.setsockopt_int((int)fd, PPC_SOL_SOCKET, PPC_SO_TASK_VRFID, 0), 0);
      EXPECT_EQ(p.close((int)fd), 0);
    }
    fd = -1;
  };
  auto op = [&]() -> long {
    fd = p.socket(PPC_AF_PACKET, PPC_SOCK_DGRAM, 0);
    if (fd < 0) return fd;
    long r = p.setsockopt_int((int)fd, PPC_SOL_SOCKET, PPC_SO_VRFID, 4);
    int v = -1;
    if (r == 0) r = p.getsockopt_int((int)fd, PPC_SOL_SOCKET, PPC_SO_VRFID, &v);
    if (r == 0 && v != 4) r = -EIO;
    if (r == 0) r = p.setsockopt_int((int)fd, PPC_SOL_SOCKET, PPC_SO_TASK_VRFID, 8);
    if (r != 0) back();
    return r;
  };
  p.read_file("/proc/net/vrfid");
  sim_settle();
  const unsigned long sockets = sim_sockets_alive() + sim_socks_alive();
  for (sim_fault kind : {SIM_FAULT_ALLOC, SIM_FAULT_UCOPY}) EXPECT_GT(sweep(p, kind, op, back), 0);
  sim_settle();
  EXPECT_EQ(sim_sockets_alive() + sim_socks_alive(), sockets);
  EXPECT_EQ(p.read_file("/proc/net/vrfid"), "0\n");
}
