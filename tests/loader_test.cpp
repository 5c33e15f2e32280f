// The module loader, acting as insmod and rmmod would.
#include <gtest/gtest.h>

#include "linux/mm.h"
#include "user/process.h"

using namespace boardtest;

namespace {

// The failed load must leave nothing behind, because the same module is loaded again below once
// tmod_export is in.
TEST(Loader, DependencyMustBeLoadedFirst) {
  boot();
  UserProcess p("insmod");
  EXPECT_EQ(p.insmod("tmod_user"), -ENOENT);
  EXPECT_TRUE(klog_has("<4>tmod_user: Unknown symbol tmod_value\n"));
  ASSERT_EQ(p.insmod("tmod_export"), 0);
  ASSERT_EQ(p.insmod("tmod_user"), 0);
  // tmod_value() returns start + 100, and start is 0 when no parameter is given, so the 100 shows
  // the call reached the other module.
  EXPECT_TRUE(klog_has("tmod_user: value 100"));
  std::string mods = p.read_file("/proc/modules");
  EXPECT_NE(mods.find("tmod_export 0 0 tmod_user,"), std::string::npos) << mods;
  // A module in use by another cannot go.
  EXPECT_EQ(p.rmmod("tmod_export"), -EWOULDBLOCK);
  // Unloading goes user first, then exporter. Once tmod_user is gone nothing uses tmod_export, and
  // a second rmmod finds no module of that name.
  EXPECT_EQ(p.rmmod("tmod_user"), 0);
  EXPECT_EQ(p.rmmod("tmod_export"), 0);
  EXPECT_EQ(p.rmmod("tmod_export"), -ENOENT);
}

// The module's `loads` counter is a static that its init raises by one. If its data outlived the
// unload, the second load would print "load 2", and start would still be 7 instead of its default
// 0.
TEST(Loader, ReloadStartsFromFreshState) {
  boot();
  UserProcess p("insmod");
  ASSERT_EQ(p.insmod("tmod_export", "start=7"), 0);
  // A second load under the same name is refused while the first is still in, so it prints no
  // "load" line of its own.
  EXPECT_EQ(p.insmod("tmod_export"), -EEXIST);
  ASSERT_EQ(p.rmmod("tmod_export"), 0);
  ASSERT_EQ(p.insmod("tmod_export"), 0);
  std::string log = klog();
  EXPECT_NE(log.find("tmod_export: load 1 start=7"), std::string::npos);
  EXPECT_NE(log.find("tmod_export: load 1 start=0"), std::string::npos);
  EXPECT_EQ(log.find("tmod_export: load 2"), std::string::npos);
  // The loader checks that the object left the address space.
  EXPECT_EQ(log.find("still mapped after unload"), std::string::npos) << log;
}

// The module calls device_create only when use_it is set, which it is not here, so the refusal
// comes from resolving symbols and not from running its init.
TEST(Loader, GplOnlyExportRefusedToOtherLicenses) {
  boot();
  UserProcess p("insmod");
  EXPECT_EQ(p.insmod("tmod_nongpl"), -ENOENT);
  std::string log = klog();
  EXPECT_NE(log.find("tmod_nongpl: module license 'Proprietary' taints kernel."), std::string::npos);
  EXPECT_NE(log.find("tmod_nongpl: Unknown symbol device_create"), std::string::npos);
}

TEST(Loader, KernelSymbolsThatAreNotExportedAreUnknown) {
  boot();
  UserProcess p("insmod");
  EXPECT_EQ(p.insmod("tmod_hidden"), -ENOENT);
  // The kernel image has this variable, yet the loader reports it just as it would a name that
  // does not exist.
  EXPECT_TRUE(klog_has("tmod_hidden: Unknown symbol tova_board_rev"));
}

TEST(Loader, Parameters) {
  boot();
  UserProcess p("insmod");
  EXPECT_EQ(p.insmod("tmod_export", "nosuch=1"), -ENOENT);
  EXPECT_TRUE(klog_has("tmod_export: Unknown parameter `nosuch'"));
  EXPECT_EQ(p.insmod("tmod_export", "start=abc"), -EINVAL);
  // This load returns 0 and not -EEXIST, so neither of the two refused loads above left the module
  // registered.
  ASSERT_EQ(p.insmod("tmod_export", "start=5"), 0);
  EXPECT_EQ(p.read_file("/sys/module/tmod_export/parameters/start"), "5\n");
  // The write returns the one byte it consumed. The value reads back with a newline that the
  // parameter file adds itself.
  EXPECT_EQ(p.write_file("/sys/module/tmod_export/parameters/start", "9"), 1);
  EXPECT_EQ(p.read_file("/sys/module/tmod_export/parameters/start"), "9\n");
}

TEST(Loader, OnlyPrivilegedProcessesLoad) {
  boot();
  UserProcess user("insmod", 1000, 1000, 0);
  // Root loads the same module right after, so -EPERM comes from the caller's rights and not from
  // the module. The rmmod below is refused while the module really is loaded.
  EXPECT_EQ(user.insmod("tmod_export"), -EPERM);
  UserProcess root("insmod");
  ASSERT_EQ(root.insmod("tmod_export"), 0);
  EXPECT_EQ(user.rmmod("tmod_export"), -EPERM);
  EXPECT_EQ(root.insmod("no_such_module"), -ENOENT);
}

TEST(Loader, OpenFileHoldsTheModule) {
  boot();
  UserProcess p("insmod");
  ASSERT_EQ(p.insmod("tmod_export"), 0);
  long fd = p.open("/dev/tmod", PPC_O_RDONLY);
  ASSERT_GE(fd, 0);
  // The device's file operations name the module as owner, so the open file holds a reference
  // until close() drops it.
  EXPECT_EQ(p.rmmod("tmod_export"), -EWOULDBLOCK);
  EXPECT_EQ(p.close((int)fd), 0);
  EXPECT_EQ(p.rmmod("tmod_export"), 0);
  EXPECT_LT(p.open("/dev/tmod", PPC_O_RDONLY), 0);
}

// Every allocation on the load path may fail: the load then fails cleanly, and
// leaves no memory and no device behind; with enough successes it loads.
TEST(Loader, SurvivesEveryAllocationFailure) {
  boot();
  UserProcess p("insmod");
  ASSERT_EQ(p.insmod("tmod_export"), 0);  // warm up the loader's own caches
  ASSERT_EQ(p.rmmod("tmod_export"), 0);
  // Empty slabs still hold pages, so the caches are shrunk before the baseline is taken and again
  // before each comparison.
  sim_slab_shrink();
  const unsigned long baseline = nr_free_pages();
  int n = 1;
  for (; n < 200; n++) {
    // The nth allocation from here fails. If a load made 12 allocations, n = 1 to 12 would each
    // hit one and n = 13 would get through and end the loop.
    sim_fail_nth(SIM_FAULT_ALLOC, n);
    long r = p.insmod("tmod_export");
    // Disarmed before the checks, so that a pending failure cannot strike the open below.
    sim_fail_nth(SIM_FAULT_ALLOC, 0);
    if (r == 0) break;
    EXPECT_LT(p.open("/dev/tmod", PPC_O_RDONLY), 0) << "failure " << n;
    sim_slab_shrink();
    EXPECT_EQ(nr_free_pages(), baseline) << "failure " << n;
  }
  // Reaching 200 would mean that no load ever succeeded.
  EXPECT_LT(n, 200);
  EXPECT_GE(p.open("/dev/tmod", PPC_O_RDONLY), 0);
}

}  // namespace
