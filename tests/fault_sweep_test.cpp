// Fault-injection sweeps: every failure a kernel path can see (allocations, user
// copies, ioremap, thread creation, request_irq, MSI set-up, sysfs, proc and
// /dev node creation), injected one at a time into the process's own task, over
// each module's load (with its probes), and over opening, ioctls and mapping of
// its devices. Each failure must be clean: an error code, nothing left behind
// (pages, nodes, files, threads, MSIs), and the next attempt works.
#include <gtest/gtest.h>

#include <functional>

#include "cpldhvn/cpld_ioctl.h"
#include "linux/errno.h"
#include "linux/mm.h"
#include "support/user.h"

using namespace rptest;

namespace {

constexpr sim_fault kKinds[] = {SIM_FAULT_ALLOC, SIM_FAULT_UCOPY, SIM_FAULT_IOREMAP, SIM_FAULT_THREAD, SIM_FAULT_IRQ,
                                SIM_FAULT_MSI,   SIM_FAULT_SYSFS, SIM_FAULT_PROC,    SIM_FAULT_NODE};
const char *const kKindNames[] = {"alloc", "ucopy", "ioremap", "thread", "irq", "msi", "sysfs", "proc", "node"};

// What a failed operation must give back.
struct Census {
  unsigned long pages, vnodes;
  unsigned kthreads, msis;
  bool operator==(const Census &o) const {
    return pages == o.pages && vnodes == o.vnodes && kthreads == o.kthreads && msis == o.msis;
  }
};

Census census() {
  sim_settle();
  return {nr_free_pages(), sim_vnodes_alive(), sim_kthreads_alive(), sim_msi_in_use()};
}

std::ostream &operator<<(std::ostream &os, const Census &c) {
  return os << "{pages " << c.pages << ", nodes " << c.vnodes << ", kthreads " << c.kthreads << ", msis " << c.msis
            << "}";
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
int sweep(UserProcess &p, sim_fault kind, const std::function<long()> &op, const std::function<void()> &undo) {
  // Once for the caches the path warms; then once more counting the points
  // of `kind` it reaches; then the baseline.
  EXPECT_EQ(op(), 0);
  undo();
  constexpr int kNever = 1 << 30;
  sim_task_fail_nth(p.task(), kind, kNever);
  EXPECT_EQ(op(), 0);
  const int points = kNever - sim_task_fail_pending(p.task(), kind);
  sim_task_fail_nth(p.task(), kind, 0);
  undo();
  const Census base = census();
  int injected = 0;
  for (int n : failure_points(points)) {
    sim_task_fail_nth(p.task(), kind, n);
    long r = op();
    bool reached = sim_task_fail_pending(p.task(), kind) == 0;
    sim_task_fail_nth(p.task(), kind, 0);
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
        OpCase{"OpenVkifTx", "/dev/vkif_tx", nullptr}),
    [](const ::testing::TestParamInfo<OpCase> &i) { return std::string(i.param.name); });

}  // namespace
