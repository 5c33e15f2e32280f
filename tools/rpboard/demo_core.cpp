// A program crashes and leaves its core file: the name the kernel gave it,
// its size, and what it inflates to (an ELF core image of the board's CPU).
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "user/ulib.h"
#include "shell.h"

namespace {

int crasher(const std::vector<std::string> &, const std::vector<std::string> &) {
  uint32_t rl = (uint32_t)ulib::mmap(0, 4096, PPC_PROT_READ | PPC_PROT_WRITE, PPC_MAP_PRIVATE | PPC_MAP_ANONYMOUS);
  ulib::store32(rl, PPC_RLIM_INFINITY);
  ulib::store32(rl + 4, PPC_RLIM_INFINITY);
  ulib::setrlimit(PPC_RLIMIT_CORE, rl);
  ulib::spawn_thread([] {
    for (;;) ulib::pause();
    return 0;
  });
  ulib::store32(0x100, 1);  // nothing is mapped there: SIGSEGV
  return 0;
}

// The inflated size of a gzip file, or -1 when it is not one whole member.
long inflated_size(const std::string &gz, std::string *head) {
  z_stream s = {};
  if (inflateInit2(&s, 16 + 15) != Z_OK) return -1;
  s.next_in = (Bytef *)gz.data();
  s.avail_in = (uInt)gz.size();
  long total = 0;
  char buf[65536];
  int ret;
  do {
    s.next_out = (Bytef *)buf;
    s.avail_out = sizeof buf;
    ret = inflate(&s, Z_NO_FLUSH);
    size_t have = sizeof buf - s.avail_out;
    if (head->size() < 20) head->append(buf, std::min(have, 20 - head->size()));
    total += (long)have;
  } while (ret == Z_OK);
  inflateEnd(&s);
  return ret == Z_STREAM_END ? total : -1;
}

}  // namespace

void demo_core(Shell &sh) {
  std::printf("\n--- a program crashes and leaves a core file\n");
  ulib::register_program("crasher", crasher);
  sh.write("/proc/sys/kernel/core_uses_pid", "1");
  long pid = sh.spawn("crasher");
  if (pid < 0) {
    std::printf("core: cannot start: %ld\n", pid);
    return;
  }
  int status = sh.wait(pid);
  std::printf("core: crasher (pid %ld) ended by signal %d%s\n", pid, status & 0x7f,
              (status & 0x80) ? ", core dumped" : "");
  std::string name = "/core." + std::to_string(pid) + ".gz";
  std::string gz = sh.cat(name), head;
  long size = inflated_size(gz, &head);
  std::printf("core: %s: %zu bytes, gzip header %02x %02x; ", name.c_str(), gz.size(),
              gz.size() > 1 ? (unsigned char)gz[0] : 0, gz.size() > 1 ? (unsigned char)gz[1] : 0);
  if (size < 0) {
    std::printf("does not inflate\n");
  } else {
    bool elf = head.size() >= 20 && head.compare(0, 4, "\177ELF") == 0;
    std::printf("inflates to %ld bytes: %s, class %d, %s-endian, machine %d (PowerPC)\n", size,
                elf ? "an ELF core file" : "not ELF", elf ? head[4] : 0, elf && head[5] == 2 ? "big" : "little",
                elf ? ((unsigned char)head[18] << 8 | (unsigned char)head[19]) : 0);
  }
  sh.write("/proc/sys/kernel/core_uses_pid", "0");
}
