// Pieces of the tests' programs (registered programs, run as processes of
// the board through the user runtime).
#pragma once
#include <string>

#include "uapi/asm/fcntl.h"
#include "uapi/asm/mman.h"
#include "uapi/asm/signal.h"
#include "user/ulib.h"

namespace boardtest {

// Ends a program its parent looks at as it stands: starts `threads` more
// threads that only wait, stops the process (SIGSTOP), and waits from then on.
[[noreturn]] inline void stop_with_idle_threads(int threads) {
  for (int i = 0; i < threads; i++) {
    ulib::spawn_thread([] {
      for (;;) ulib::pause();
      return 0;
    });
  }
  ulib::kill(ulib::getpid(), PPC_SIGSTOP);
  for (;;) ulib::pause();
}

// A small file read whole from a program's own thread (at most max bytes),
// or "" when it cannot be read.
inline std::string read_small_file(const std::string &path, uint32_t max = 4095) {
  long fd = ulib::open(ulib::put_string(path), PPC_O_RDONLY);
  if (fd < 0) return "";
  uint32_t b = (uint32_t)ulib::mmap(0, 4096, PPC_PROT_READ | PPC_PROT_WRITE, PPC_MAP_PRIVATE | PPC_MAP_ANONYMOUS);
  long n = ulib::read(fd, b, max);
  ulib::close(fd);
  std::string s = n > 0 ? ulib::load_string(b, (size_t)n) : "";
  ulib::munmap(b, 4096);
  return s;
}

}  // namespace boardtest
