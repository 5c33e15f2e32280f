// The out-of-memory killer at work: a program that maps and touches memory
// until the board has none left is killed with SIGKILL, the kernel logs the
// kill, the board runs on, and /proc/oom_stats shows the kill and the
// largest tasks at that moment.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "user/ulib.h"
#include "shell.h"

namespace {

constexpr uint32_t kChunk = 64u << 20;

// Touches every page of 64 MiB mappings, one after another, for as long as
// it lives; exits 1 if the address space runs out first.
int memory_eater(const std::vector<std::string> &, const std::vector<std::string> &) {
  for (;;) {
    long a = ulib::mmap(0, kChunk, PPC_PROT_READ | PPC_PROT_WRITE, PPC_MAP_PRIVATE | PPC_MAP_ANONYMOUS);
    if (a < 0) return 1;
    for (uint32_t off = 0; off < kChunk; off += 4096) ulib::store32((uint32_t)a + off, off);
  }
}

}  // namespace

void demo_oom(Shell &sh) {
  ulib::register_program("memeater", memory_eater);
  std::printf("rpboard: a program eats the board's memory\n");
  long pid = sh.spawn("memeater");
  if (pid < 0) {
    std::printf("rpboard: memeater did not start (%ld)\n", pid);
    return;
  }
  int status = sh.wait((long)pid);
  if (status >= 0 && ulib::wifsignaled(status))
    std::printf("rpboard: memeater %ld ended by signal %d\n", pid, ulib::wtermsig(status));
  else
    std::printf("rpboard: memeater %ld ended with status %d\n", pid, status);
  std::printf("--- /proc/oom_stats\n%s", sh.cat("/proc/oom_stats").c_str());
}
