// A panic stops the board, not the process: the panicking thread and every
// board thread park, the clock stays, and the call the test had in progress
// returns (-EIO), as does every later one; the test reads the message and
// goes on.
#include <gtest/gtest.h>

#include <string>

#include "sim/sim.h"
#include "user/process.h"
#include "modules/tmod.h"

using namespace boardtest;

namespace {

constexpr unsigned long NR_ioctl = 54, NR_getpid = 20;

struct PanicCase {
  const char *name;
  unsigned cmd;
  const char *message;
};

// Never destroyed: a stopped board does not take the process's exit.
UserProcess *panicker;

class Panic : public ::testing::TestWithParam<PanicCase> {};

TEST_P(Panic, StopsTheBoardAndReturnsToTheTest) {
  const PanicCase &c = GetParam();
  boot();
  UserProcess *p = panicker = new UserProcess("panicker");
  ASSERT_EQ(p->insmod("tmod_exit"), 0);
  long fd = p->open("/dev/tmod_exit");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(sim_board_panicked(), 0);
  EXPECT_EQ(sim_panic_message(), nullptr);
  {
    // Through the system-call entry, as a process makes the call.
    AsTask as(p->task());
    EXPECT_EQ(sim_syscall(NR_ioctl, (unsigned long)fd, c.cmd, 7, 0, 0, 0), -EIO);
    EXPECT_EQ(sim_board_panicked(), 1);
    ASSERT_NE(sim_panic_message(), nullptr);
    EXPECT_STREQ(sim_panic_message(), c.message);
    // The board is stopped: later calls come back at once.
    EXPECT_EQ(sim_syscall(NR_getpid, 0, 0, 0, 0, 0, 0), -EIO);
  }
  EXPECT_TRUE(klog_has(std::string("<0>Kernel panic - not syncing: ") + c.message + "\n"));
  // Every board thread has parked: a settle passes, and the clock stays.
  sim_settle();
  u64 t = sim_clock_ns();
  sim_clock_advance_ns(1000000000ull);
  EXPECT_EQ(sim_clock_ns(), t);
}

const PanicCase kPanics[] = {
    {"InTheCallersIoctl", TMOD_EXIT_PANIC, "tmod_exit: ioctl 7"},
    {"InTheWorkqueueWhileTheCallSleeps", TMOD_EXIT_PANIC_WORK, "tmod_exit: from the workqueue"},
};
INSTANTIATE_TEST_SUITE_P(From, Panic, ::testing::ValuesIn(kPanics),
                         [](const auto &i) { return std::string(i.param.name); });

}  // namespace
