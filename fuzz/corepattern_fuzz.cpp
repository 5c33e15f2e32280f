// Fuzzes the naming and writing of core files: a core pattern from the input
// (specifiers, a pipe, a path), core_uses_pid and core_dump_gzip, and the
// crasher's core limit; a process with a second thread then dies of SIGSEGV
// and dumps. The pattern is kept out of the pseudo trees (a root dump may
// write into any regular file the name reaches, as the kernel does, and those
// are the modules' settings); whatever the dump left in "/" is removed.
#include "harness.h"

#include <set>
#include <string>
#include <vector>

#include "user/ulib.h"

using namespace fuzz;

namespace {

const char *const kSettings[] = {"/proc/sys/kernel/core_pattern", "/proc/sys/kernel/core_uses_pid",
                                 "/proc/sys/kernel/core_dump_gzip", "/proc/sys/kernel/core_dump_shm"};
std::vector<std::string> g_saved;
std::set<std::string> g_root_names;

int prog_fuzzcrash(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  uint32_t rl = (uint32_t)ulib::mmap(0, 4096, PPC_PROT_READ | PPC_PROT_WRITE, PPC_MAP_PRIVATE | PPC_MAP_ANONYMOUS);
  ulib::store32(rl, argv.size() > 1 ? (uint32_t)std::stoul(argv[1]) : 0);
  ulib::store32(rl + 4, PPC_RLIM_INFINITY);
  ulib::setrlimit(PPC_RLIMIT_CORE, rl);
  uint32_t shared = (uint32_t)ulib::mmap(0, 4096, PPC_PROT_READ | PPC_PROT_WRITE, PPC_MAP_SHARED | PPC_MAP_ANONYMOUS);
  ulib::store32(shared, 0x5eed);
  if (argv.size() > 2 && argv[2] == "thread")
    ulib::spawn_thread([] {
      for (;;) ulib::pause();
      return 0;
    });
  ulib::store32(0x100, 1);  // unmapped: SIGSEGV
  return 0;
}

// The names in "/" (its host folder's files and the trees' mount points).
std::set<std::string> root_names() {
  std::set<std::string> names;
  boardtest::UserProcess &p = *board().root;
  long fd = p.open("/", PPC_O_RDONLY | PPC_O_DIRECTORY);
  if (fd < 0) return names;
  uint32_t buf = p.alloc(8192);
  long n;
  while ((n = p.getdents((int)fd, buf, 8192)) > 0) {
    std::vector<uint8_t> b = p.peek_bytes(buf, (size_t)n);
    for (long off = 0; off + 10 < n;) {
      uint16_t reclen = (uint16_t)(b[off + 8] << 8 | b[off + 9]);
      if (!reclen) break;
      names.insert(std::string((const char *)&b[off + 10]));
      off += reclen;
    }
  }
  p.munmap(buf, 8192);
  p.close((int)fd);
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  boot_and_load();
  ulib::register_program("fuzzcrash", prog_fuzzcrash);
  for (const char *path : kSettings) {
    std::string v;
    if (board().root->try_read_file(path, &v) < 0) {
      fprintf(stderr, "fuzz: cannot read %s\n", path);
      abort();
    }
    g_saved.push_back(v);
  }
  g_root_names = root_names();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  boardtest::UserProcess &root = *board().root;
  std::string pattern = in.ConsumeRandomLengthString(160);
  for (const char *tree : {"proc", "sys", "dev"})
    for (size_t at; (at = pattern.find(tree)) != std::string::npos;) pattern[at] = '_';
  root.write_file(kSettings[0], pattern);
  root.write_file(kSettings[1], in.ConsumeBool() ? "1" : "0");
  root.write_file(kSettings[2], in.ConsumeIntegralInRange<int>(0, 3) ? "1" : "0");
  root.write_file(kSettings[3], in.ConsumeBool() ? "1" : "0");
  static const uint32_t kLimits[] = {0, 4095, 4096, 4200, 12000, 70000, PPC_RLIM_INFINITY};
  uint32_t limit = in.ConsumeIntegralInRange<int>(0, 7) ? kLimits[in.ConsumeIntegralInRange<size_t>(0, 6)]
                                                         : in.ConsumeIntegral<uint32_t>();
  boardtest::UserProcess &p = in.ConsumeIntegralInRange<int>(0, 3) ? root : *board().user;
  long pid = p.spawn("fuzzcrash", {std::to_string(limit), in.ConsumeBool() ? "thread" : "-"});
  if (pid > 0) {
    int status;
    p.wait(pid, &status);
  }
  for (const std::string &name : root_names())
    if (!g_root_names.count(name)) root.unlink("/" + name);
  for (size_t i = 0; i < g_saved.size(); i++) root.write_file(kSettings[i], g_saved[i]);
  check_klog();
  return 0;
}
