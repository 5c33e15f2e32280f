// A test that starts processes from a parent shell, and checks that once they
// are reaped nothing of them remains (tasks, pages, open files, socket
// buffers, network namespaces).
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "user/process.h"

namespace boardtest {

class ProcessFixture : public ::testing::Test {
 protected:
  // Makes the parent (on a booted board); `warmup` runs once first, so that
  // the kernel's caches have grown to what a process takes, and so do the
  // parent's own buffers for system calls.
  void start(const std::string &warmup, const std::vector<std::string> &argv = {}) {
    parent = std::make_unique<UserProcess>("shell");
    ASSERT_EQ(parent->run(warmup, argv), 0) << klog();
    parent->read_file("/proc/self/stat");
    mark();
  }
  // What the test must come back to: the kernel as it stands now.
  void mark() {
    sim_settle();
    before = Leftovers::now();
  }
  void TearDown() override {
    check_leftovers();
    parent.reset();
  }
  // Nothing of the test's processes remains since mark().
  void check_leftovers() {
    sim_settle();
    Leftovers after = Leftovers::now();
    EXPECT_EQ(after.processes, before.processes);
    EXPECT_EQ(after.pages, before.pages);
    EXPECT_EQ(after.files, before.files);
    EXPECT_EQ(after.skbs, before.skbs);
    EXPECT_EQ(after.namespaces, before.namespaces);
    EXPECT_EQ(after.sockets, before.sockets);
  }
  std::unique_ptr<UserProcess> parent;
  Leftovers before{};
};

}  // namespace boardtest
