// Pieces of the tests' programs (registered programs, run as processes of
// the board through the user runtime).
#pragma once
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

}  // namespace boardtest
