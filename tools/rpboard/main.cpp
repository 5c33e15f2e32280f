// rpboard: the board runner. Boots the default route-processor board, prints the
// console as the kernel writes it, loads the modules that are built, in their
// order, and shows what a user process then sees.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hw/board.h"
#include "hw/machine.h"

#include "sim/sim.h"

namespace {

void console(const char *line, size_t len, void *) {
  u64 ns = sim_clock_ns();
  std::printf("[%5llu.%06llu] %.*s\n", (unsigned long long)(ns / 1000000000ull),
              (unsigned long long)(ns / 1000ull % 1000000ull), (int)len, line);
}

#define UPTR(x) ((void *)(uintptr_t)(x))

// A user process of the runner: a shell that reads files and loads modules.
struct Shell {
  struct task_struct *t;
  uint32_t buf = 0;
  explicit Shell(const char *comm) : t(sim_process_create(comm, 0, 0, ~0ull)) {
    struct task_struct *old = sim_set_current(t);
    buf = (uint32_t)sys_mmap(0, 1 << 16, 3, 0x22, (unsigned long)-1, 0);
    sim_set_current(old);
  }
  ~Shell() { sim_process_exit(t, 0); }
  uint32_t put(const std::string &s, uint32_t at = 0) {
    sim_user_access(t, buf + at, const_cast<char *>(s.c_str()), s.size() + 1, 1);
    return buf + at;
  }
  std::string cat(const std::string &path) {
    struct task_struct *old = sim_set_current(t);
    std::string out;
    long fd = sys_open((const char *)UPTR(put(path)), 0, 0);
    if (fd >= 0) {
      for (;;) {
        long n = sys_read((unsigned)fd, (char *)UPTR(buf + 4096), 4096);
        if (n <= 0) break;
        std::string chunk(n, '\0');
        sim_user_access(t, buf + 4096, chunk.data(), n, 0);
        out += chunk;
      }
      sys_close((unsigned)fd);
    }
    sim_set_current(old);
    return out;
  }
  long insmod(const std::string &name, const std::string &args) {
    struct task_struct *old = sim_set_current(t);
    long r = sys_init_module((const char *)UPTR(put(name)), (const char *)UPTR(put(args, 256)));
    sim_set_current(old);
    return r;
  }
};

bool module_built(const std::string &dir, const char *name) {
  return access((dir + "/" + name + ".so").c_str(), R_OK) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::string moddir = RPBOARD_MODULE_DIR;
  for (int i = 1; i < argc; i++) {
    if (!std::strcmp(argv[i], "--modules") && i + 1 < argc) moddir = argv[++i];
    else if (!std::strcmp(argv[i], "--help")) {
      std::printf("usage: rpboard [--modules DIR]\n");
      return 0;
    }
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("rpboard: booting the default route-processor board\n");
  sim_console_set_sink(console, nullptr);
  sim_set_module_dir(moddir.c_str());
  hw::BoardDesc desc = hw::BoardDesc::route_processor();
  int err = sim_boot(desc);
  if (err) {
    std::printf("rpboard: the kernel did not come up (%d)\n", err);
    return 1;
  }
  sim_clock_advance_ns(1000000000ull);

  Shell sh("rpboard");
  std::printf("\nrpboard: kernel up; user space sees:\n");
  std::printf("--- /proc/modules (before loading)\n%s", sh.cat("/proc/modules").c_str());

  // The load order of the system: hasync before cpldhvn, cpldhvn before
  // vatek_pci (which reads the corrected board subtype), dravi and vatek_pci
  // before vpktdrv.
  const char *order[] = {"hasync", "cpldhvn", "vatek_pci", "dravi", "vpktdrv"};
  for (const char *m : order) {
    if (!module_built(moddir, m)) continue;
    long r = sh.insmod(m, "");
    std::printf("rpboard: insmod %s: %s\n", m, r ? std::strerror((int)-r) : "ok");
  }
  sim_clock_advance_ns(1000000000ull);
  sim_settle();
  std::printf("--- /proc/modules\n%s", sh.cat("/proc/modules").c_str());
  std::printf("rpboard: %llu ms of board time; done\n", (unsigned long long)(sim_clock_ns() / 1000000));
  std::fflush(stdout);
  // The board keeps running threads; leave without tearing the kernel down.
  _exit(0);
}
