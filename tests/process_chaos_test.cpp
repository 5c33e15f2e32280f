// Exec among threads that fork and start threads, with SIGKILL at a random
// moment: the exec waits for the other threads' ends (woken by the last of
// them, never by the clock), exits racing each other leave the discrete clock
// moving, and once the process is reaped nothing of it remains. Seeded, so a
// failing round can be named; the moments themselves are the host's.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/process_fixture.h"
#include "user/process.h"
#include "user/ulib.h"

#include "linux/signal.h"
#include "uapi/linux/prctl.h"

using namespace boardtest;

namespace {

int prog_done(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  return argv.size() > 1 ? std::stoi(argv[1]) : 0;
}

// argv: threads, rounds before the exec. Each thread forks children that exit
// or exec at once, and starts threads that end at once; the main thread execs
// "done" after its rounds.
int prog_chaos(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  const int threads = std::stoi(argv[1]), rounds = std::stoi(argv[2]);
  for (int i = 0; i < threads; i++) {
    ulib::spawn_thread([i] {
      for (int n = 0;; n++) {
        long pid = (n + i) % 3 == 0 ? ulib::fork([] {
          ulib::execve("done", {"done", "3"});
          return 1;
        })
                                    : ulib::fork([] { return 2; });
        if (pid > 0) ulib::wait4(pid, nullptr);
        ulib::spawn_thread([] { return 0; });
      }
      return 0;
    });
  }
  for (int n = 0; n < rounds; n++) ulib::getpid();
  ulib::execve("done", {"done", "0"});
  return 1;
}

// The parent-death signal changed while the parent ends: the child sets it
// and clears it again and again (its handler counts what arrives) until it
// finds itself another's child, then ends. Its parent ends after argv[1] spins.
std::atomic<long> g_race_child;
std::atomic<int> g_race_usr1;
void on_race_usr1(int, uint32_t, uint32_t) { g_race_usr1++; }

int prog_pdeath_race(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  const unsigned spins = (unsigned)std::stoul(argv[1]);
  static std::atomic<int> ready;
  ready = 0;
  const long me = ulib::getpid();
  long pid = ulib::fork([me] {
    if (ulib::sigaction(PPC_SIGUSR1, on_race_usr1) != 0) return 1;
    g_race_child = ulib::getpid();
    ready = 1;
    for (unsigned long n = 0; ulib::getppid() == me; n++)
      ulib::prctl(PPC_PR_SET_PDEATHSIG, n & 1 ? PPC_SIGUSR1 : 0);
    return 0;
  });
  if (pid <= 0) return 1;
  while (!ready) ulib::sched_yield();
  for (unsigned i = 0; i < spins; i++) ulib::getpid();
  return 0;
}

class Chaos : public ProcessFixture {
 protected:
  void SetUp() override {
    boot();
    ASSERT_EQ(ulib::register_program("done", prog_done), 0);
    ASSERT_EQ(ulib::register_program("chaos", prog_chaos), 0);
    ASSERT_EQ(ulib::register_program("pdeath_race", prog_pdeath_race), 0);
    start("done");
  }
};

TEST_F(Chaos, ExecAmongForkingThreadsWithSigkillAtRandom) {
  std::mt19937 rng(20261217);
  for (int round = 0; round < 12; round++) {
    const int threads = 1 + (int)(rng() % 4), rounds = (int)(rng() % 200);
    const bool kill = rng() % 4 != 0;
    const unsigned spins = rng() % 20000;
    long pid = parent->spawn("chaos", {std::to_string(threads), std::to_string(rounds)});
    ASSERT_GT(pid, 0) << "round " << round;
    if (kill) {
      for (unsigned i = 0; i < spins; i++) std::this_thread::yield();
      parent->kill(pid, SIGKILL);
    }
    int status = -1;
    ASSERT_EQ(parent->wait(pid, &status), pid) << "round " << round;
    // Either the exec'd program ended it, or the kill did (before or after the exec).
    EXPECT_TRUE((exited(status) && exit_status(status) == 0) || (signaled(status) && term_sig(status) == SIGKILL))
        << "round " << round << " status " << std::hex << status;
    if (!kill) EXPECT_TRUE(exited(status)) << "round " << round;
  }
  sim_settle();
  EXPECT_FALSE(klog_has("board stuck")) << klog();
}

// A parent ends while its child sets and clears its parent-death signal:
// the child gets the signal at most once, then runs on as init's and ends.
TEST_F(Chaos, ParentDeathSignalChangedWhileTheParentEnds) {
  std::mt19937 rng(20261218);
  for (int round = 0; round < 8; round++) {
    g_race_child = 0;
    g_race_usr1 = 0;
    long pid = parent->spawn("pdeath_race", {std::to_string(rng() % 300)});
    ASSERT_GT(pid, 0) << "round " << round;
    int status = -1;
    ASSERT_EQ(parent->wait(pid, &status), pid) << "round " << round;
    ASSERT_TRUE(exited(status) && exit_status(status) == 0) << "round " << round << " status " << std::hex << status;
    const long child = g_race_child.load();
    ASSERT_GT(child, 0) << "round " << round;
    // The orphan sees its new parent and ends; init reaps it.
    while (parent->kill(child, 0) == 0) std::this_thread::yield();
    EXPECT_LE(g_race_usr1.load(), 1) << "round " << round;
  }
  sim_settle();
  EXPECT_FALSE(klog_has("board stuck")) << klog();
}

}  // namespace
