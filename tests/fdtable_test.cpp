// The file table as processes see it: descriptors up to RLIMIT_NOFILE (the
// table grows as they are taken), EMFILE at the limit, duplicates, fork
// copying a grown table, and threads opening and closing while another uses
// descriptors.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/process_fixture.h"

using namespace boardtest;

namespace {

long set_nofile(UserProcess &p, uint32_t cur, uint32_t max) { return p.setrlimit(PPC_RLIMIT_NOFILE, cur, max); }

// Opens "/" until the kernel refuses: the descriptors in order; *err the refusal.
std::vector<long> open_until_refused(UserProcess &p, long *err) {
  std::vector<long> fds;
  for (;;) {
    long fd = p.open("/", PPC_O_RDONLY);
    if (fd < 0) {
      *err = fd;
      return fds;
    }
    fds.push_back(fd);
    if (fds.size() > 4096) return fds;
  }
}

// argv: a descriptor that must be open (the parent's last), one that must not.
int prog_fd_check(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  if (argv.size() < 3) return 1;
  long buf = ulib::mmap(0, 4096, PPC_PROT_READ | PPC_PROT_WRITE, PPC_MAP_PRIVATE | PPC_MAP_ANONYMOUS);
  long open_fd = strtol(argv[1].c_str(), nullptr, 10), closed_fd = strtol(argv[2].c_str(), nullptr, 10);
  if (ulib::fstat(0, buf) != 0) return 2;
  if (ulib::fstat(open_fd, buf) != 0) return 3;
  if (ulib::fstat(closed_fd, buf) != -EBADF) return 4;
  if (ulib::close(open_fd) != 0) return 5;  // its copy only
  if (ulib::fstat(open_fd, buf) != -EBADF) return 6;
  return 0;
}

// Two threads each open and close a few hundred descriptors, round after
// round, growing the shared table under the third, which keeps looking at
// every descriptor: each is open or not, never anything else.
int prog_fd_race(const std::vector<std::string> &, const std::vector<std::string> &) {
  constexpr int kThreads = 2, kRounds = 3, kEach = 300;
  const uint32_t root = ulib::put_string("/");
  const long buf = ulib::mmap(0, 4096, PPC_PROT_READ | PPC_PROT_WRITE, PPC_MAP_PRIVATE | PPC_MAP_ANONYMOUS);
  if (!root || buf < 0) return 1;
  std::atomic<int> done{0}, failed{0};
  for (int t = 0; t < kThreads; t++) {
    long tid = ulib::spawn_thread([&] {
      for (int r = 0; r < kRounds; r++) {
        std::vector<long> fds;
        for (int i = 0; i < kEach; i++) {
          long fd = ulib::open(root, PPC_O_RDONLY);
          if (fd < 0) {
            failed = 2;
            break;
          }
          fds.push_back(fd);
        }
        for (long fd : fds)
          if (ulib::close(fd) != 0) failed = 3;
      }
      done++;
      return 0;
    });
    if (tid < 0) return 4;
  }
  while (done < kThreads) {
    for (int fd = 0; fd < kThreads * kEach + 8; fd++) {
      long r = ulib::fstat(fd, buf);
      if (r != 0 && r != -EBADF) return 5;
    }
  }
  return failed;
}

class FdTable : public ProcessFixture {
 protected:
  void SetUp() override {
    boot();
    ASSERT_EQ(ulib::register_program("fd_true", [](const std::vector<std::string> &,
                                                    const std::vector<std::string> &) { return 0; }),
              0);
    ASSERT_EQ(ulib::register_program("fd_check", prog_fd_check), 0);
    ASSERT_EQ(ulib::register_program("fd_race", prog_fd_race), 0);
    start("fd_true");
  }
};

TEST_F(FdTable, DescriptorsGoUpToTheLimitAndNoFurther) {
  const struct {
    uint32_t limit;  // 0: the default
    long expect;
  } cases[] = {{0, 1024}, {8, 8}, {300, 300}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.expect);
    UserProcess p("opener");
    if (c.limit) ASSERT_EQ(set_nofile(p, c.limit, 1024), 0);
    long err = 0;
    std::vector<long> fds = open_until_refused(p, &err);
    EXPECT_EQ(err, -EMFILE);
    ASSERT_EQ((long)fds.size(), c.expect);
    for (long i = 0; i < c.expect; i++) ASSERT_EQ(fds[i], i);
    EXPECT_EQ(p.socket(PPC_AF_PACKET, PPC_SOCK_DGRAM, 0), -EMFILE);
    // The lowest free one is taken again.
    ASSERT_EQ(p.close((int)(c.expect / 2)), 0);
    EXPECT_EQ(p.open("/", PPC_O_RDONLY), c.expect / 2);
    EXPECT_EQ(p.open("/", PPC_O_RDONLY), -EMFILE);
    if (c.limit) {
      // Raised, the limit lets the table grow on.
      ASSERT_EQ(set_nofile(p, 1024, 1024), 0);
      EXPECT_EQ(p.open("/", PPC_O_RDONLY), c.expect);
    }
  }
  // Lowered below what is open: those stay usable, new ones only below it.
  UserProcess p("opener");
  for (int i = 0; i < 300; i++) ASSERT_EQ(p.open("/", PPC_O_RDONLY), i);
  ASSERT_EQ(set_nofile(p, 8, 1024), 0);
  uint32_t st = p.alloc(4096);
  EXPECT_EQ(p.fstat(299, st), 0);
  EXPECT_EQ(p.open("/", PPC_O_RDONLY), -EMFILE);
  ASSERT_EQ(p.close(3), 0);
  EXPECT_EQ(p.open("/", PPC_O_RDONLY), 3);
  EXPECT_EQ(p.close(299), 0);
  EXPECT_EQ(p.fstat(299, st), -EBADF);
  EXPECT_EQ(p.close(299), -EBADF);
  EXPECT_EQ(p.close(100000), -EBADF);
}

// dup, dup2 and F_DUPFD keep to the limit as open does: dup2 to a
// descriptor at or past it is EBADF, F_DUPFD from there EINVAL.
TEST_F(FdTable, DuplicatesKeepToTheLimit) {
  UserProcess p("opener");
  ASSERT_EQ(p.open("/", PPC_O_RDONLY), 0);
  ASSERT_EQ(p.open("/", PPC_O_RDONLY), 1);
  ASSERT_EQ(set_nofile(p, 8, 1024), 0);
  const unsigned long DUP = PPC_NR_dup, DUP2 = PPC_NR_dup2, FCNTL = PPC_NR_fcntl;
  const struct {
    unsigned long nr, a0, a1, a2;
    long result;
  } steps[] = {
      {DUP2, 0, 7, 0, 7},
      {DUP2, 0, 8, 0, -EBADF},              // at the limit
      {DUP2, 0, 0xffffffff, 0, -EBADF},
      {DUP2, 0, 0, 0, 0},                   // onto itself: nothing to do
      {DUP2, 99, 3, 0, -EBADF},
      {DUP2, 99, 99, 0, -EBADF},
      {DUP2, 0, 1, 0, 1},                   // onto an open one: that one is closed
      {FCNTL, 0, PPC_F_DUPFD, 8, -EINVAL},  // from the limit on
      {FCNTL, 0, PPC_F_DUPFD, 0xffffffff, -EINVAL},
      {FCNTL, 0, PPC_F_DUPFD, 5, 5},        // the lowest free one from there
      {FCNTL, 0, PPC_F_DUPFD, 7, -EMFILE},  // 7 is taken, 8 past the limit
      {FCNTL, 99, PPC_F_DUPFD, 0, -EBADF},
      {DUP, 0, 0, 0, 2},
      {DUP, 99, 0, 0, -EBADF},
      {DUP, 0, 0, 0, 3},
      {DUP, 0, 0, 0, 4},
      {DUP, 0, 0, 0, 6},
      {DUP, 0, 0, 0, -EMFILE},
  };
  for (auto &s : steps)
    EXPECT_EQ(p.sys(s.nr, s.a0, s.a1, s.a2), s.result) << s.nr << " " << s.a0 << " " << s.a1 << " " << s.a2;
  // Raised, the limit lets them grow the table.
  ASSERT_EQ(set_nofile(p, 1024, 1024), 0);
  EXPECT_EQ(p.call(ulib::dup2, 7, 700), 700);
  EXPECT_EQ(p.call(ulib::fcntl, 700, PPC_F_DUPFD, 600), 600);
  EXPECT_EQ(p.call(ulib::dup2, 0, 1023), 1023);
  EXPECT_EQ(p.call(ulib::dup2, 0, 1024), -EBADF);
  uint32_t st = p.alloc(4096);
  for (int fd : {600, 700, 1023}) EXPECT_EQ(p.fstat(fd, st), 0) << fd;
  // A duplicate is the same open file: one close leaves the other.
  ASSERT_EQ(p.close(700), 0);
  EXPECT_EQ(p.fstat(600, st), 0);
  // At nr_open: the largest table there is, or no memory for it; never more.
  ASSERT_EQ(set_nofile(p, 1048576, 1048576), 0);
  EXPECT_EQ(set_nofile(p, 1048577, 1048577), -EPERM);
  long top = p.call(ulib::dup2, 0, 1048575);
  EXPECT_TRUE(top == 1048575 || top == -ENOMEM) << top;
  EXPECT_EQ(p.call(ulib::dup2, 0, 1048576), -EBADF);
  EXPECT_EQ(p.call(ulib::fcntl, 0, PPC_F_DUPFD, 1048576), -EINVAL);
  EXPECT_FALSE(klog_has("WARNING")) << klog();
}

TEST_F(FdTable, ForkCopiesAGrownTable) {
  UserProcess p("opener");  // its grown table goes with it
  long last = -1;
  for (int i = 0; i < 400; i++) {
    last = p.open("/", PPC_O_RDONLY);
    ASSERT_GE(last, 0);
  }
  int status = p.run("fd_check", {std::to_string(last), std::to_string(last + 1)});
  EXPECT_TRUE(exited(status) && exit_status(status) == 0) << std::hex << status;
  uint32_t st = p.alloc(4096);
  EXPECT_EQ(p.fstat((int)last, st), 0);  // the child closed its copy only
}

// Every allocation that growing a table, or copying a grown one at fork,
// makes may fail: the call fails, the table stays as it was, nothing is left.
TEST_F(FdTable, GrowthAndForkUnderEveryAllocationFailureLeaveNothing) {
  for (int nth = 1;; nth++) {
    ASSERT_LT(nth, 100);
    UserProcess p("opener");
    for (int i = 0; i < 32; i++) ASSERT_EQ(p.open("/", PPC_O_RDONLY), i);  // the table a process starts with
    sim_task_fail_nth(p.task(), SIM_FAULT_ALLOC, nth);
    long fd = p.open("/", PPC_O_RDONLY);
    bool fired = sim_task_fail_pending(p.task(), SIM_FAULT_ALLOC) == 0;
    sim_task_fail_nth(p.task(), SIM_FAULT_ALLOC, 0);
    if (fd < 0) {
      EXPECT_TRUE(fd == -ENOMEM || fd == -ENFILE) << nth << " " << fd;
      EXPECT_EQ(p.open("/", PPC_O_RDONLY), 32) << nth;
    } else {
      EXPECT_EQ(fd, 32) << nth;
    }
    if (fd >= 0 && !fired) break;
  }
  for (int nth = 1;; nth++) {
    ASSERT_LT(nth, 400);
    long pid;
    bool fired;
    {
      UserProcess p("opener");
      for (int i = 0; i < 300; i++) ASSERT_EQ(p.open("/", PPC_O_RDONLY), i);
      sim_task_fail_nth(p.task(), SIM_FAULT_ALLOC, nth);
      pid = p.spawn("fd_check", {"299", "300"});
      fired = sim_task_fail_pending(p.task(), SIM_FAULT_ALLOC) == 0;
      sim_task_fail_nth(p.task(), SIM_FAULT_ALLOC, 0);
      if (pid > 0) {
        int status;
        ASSERT_EQ(p.wait(pid, &status), pid);
        // The child may have met the failure after the fork.
        EXPECT_TRUE(fired || (exited(status) && exit_status(status) == 0)) << nth << std::hex << status;
      } else {
        EXPECT_TRUE(pid == -ENOMEM || pid == -EAGAIN) << nth << " " << pid;
      }
    }
    sim_settle();
    ASSERT_EQ(sim_processes_alive(), before.processes) << nth;
    if (pid > 0 && !fired) break;
  }
  EXPECT_FALSE(klog_has("BUG")) << klog();
}

TEST_F(FdTable, ThreadsOpenAndCloseWhileAnotherUsesDescriptors) {
  int status = parent->run("fd_race");
  EXPECT_TRUE(exited(status) && exit_status(status) == 0) << std::hex << status;
}

}  // namespace
