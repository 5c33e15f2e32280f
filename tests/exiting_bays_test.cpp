// /proc/exiting_bays as the process manager meets it: writes set (with bit
// 0x80) or clear the two bay bits of syspage byte 0x007, reads give the byte;
// only CAP_SYS_ADMIN may write; an update cut short by a signal says so.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/process_fixture.h"
#include "user/process.h"
#include "user/ulib.h"
#include "uapi/linux/capability.h"

#include "linux/mutex.h"
#include "linux/sched.h"
#include "platform/syspage.h"

using namespace boardtest;

namespace {

constexpr const char *kPath = "/proc/exiting_bays";
constexpr uint64_t CAP_DAC_OVERRIDE_BIT = 1ull << PPC_CAP_DAC_OVERRIDE,
                   CAP_SYS_ADMIN_BIT = 1ull << PPC_CAP_SYS_ADMIN;

constexpr uint32_t kSyspageBays = 0xbfffe007u;  // byte 0x007 of the syspage every exec maps

// Exits with the bays byte as a program reads it in its syspage.
int prog_bays(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  if (argv.size() > 1) return 0;  // the warm-up
  return ulib::load8(kSyspageBays);
}

class ExitingBays : public ProcessFixture {
 protected:
  void SetUp() override {
    boot();
    ASSERT_EQ(ulib::register_program("bays", prog_bays), 0);
    start("bays", {"warm-up"});
  }
  // The byte as a program sees it.
  unsigned syspage_bays() {
    int st = parent->run("bays");
    return exited(st) ? (unsigned)exit_status(st) : 0x1000 | (unsigned)st;
  }
};

long write_bays(UserProcess &p, const std::string &text) {
  long fd = p.open(kPath, PPC_O_WRONLY);
  if (fd < 0) return fd;
  long r = p.write((int)fd, text);
  p.close((int)fd);
  return r;
}

TEST_F(ExitingBays, WritesSetAndClearTheTwoBits) {
  UserProcess &p = *parent;
  EXPECT_EQ(p.read_file(kPath), "0\n");
  struct {
    const char *text;
    long ret;
    unsigned after;
  } const steps[] = {
      {"0x81", 4, 1},        // bit 0x80: set bit 0
      {"0x82\n", 5, 3},      // the newline counts as taken
      {"1", 1, 2},           // no bit 0x80: clear bit 0
      {"0x83", 4, 3},        //
      {"3", 1, 0},           // both cleared
      {"129", 3, 1},         // decimal 0x81
      {"abc", -EIO, 1},      // no number: nothing changes
      {"", -EIO, 1},         //
      {"\n", -EIO, 1},       //
      {"-", -EIO, 1},        // a sign alone is no number
      {" 130", -EIO, 1},     // nor is a leading blank
      {"0x8e", 4, 3},        // only bits 0 and 1 are ever set
      {"0x80", 4, 3},        // no bits named: nothing changes
      {"0x7c", 4, 3},        // clearing bits 2-6 changes nothing
      {"0202", 4, 3},        // octal 0x82
      {"2 and more", 1, 1},  // the number is what is taken
      {"-127", 4, 1},        // ...ff81 in two's complement: sets bit 0
      {"3\n", 2, 0},          //
  };
  for (const auto &s : steps) {
    EXPECT_EQ(write_bays(p, s.text), s.ret) << "'" << s.text << "'";
    EXPECT_EQ(p.read_file(kPath), std::to_string(s.after) + "\n") << "after '" << s.text << "'";
    EXPECT_EQ(syspage_bays(), s.after) << "after '" << s.text << "'";
  }
}

// Only CAP_SYS_ADMIN writes; anyone reads. The mode keeps out a writer that
// cannot override it.
TEST_F(ExitingBays, OnlySysAdminWrites) {
  UserProcess &root = *parent;
  ASSERT_EQ(write_bays(root, "0x82"), 4);
  struct {
    const char *name;
    uid_t uid;
    uint64_t caps;
    long ret;
  } const cases[] = {
      {"user", 1000, 0, -EACCES},
      {"user overriding the mode", 1000, CAP_DAC_OVERRIDE_BIT, -EPERM},
      {"root without CAP_SYS_ADMIN", 0, ALL_CAPS & ~CAP_SYS_ADMIN_BIT, -EPERM},
      {"user with CAP_SYS_ADMIN and the mode overridden", 1000, CAP_SYS_ADMIN_BIT | CAP_DAC_OVERRIDE_BIT, 2},
  };
  for (const auto &c : cases) {
    UserProcess p("writer", c.uid, c.uid, c.caps);
    EXPECT_EQ(p.read_file(kPath), "2\n") << c.name;
    EXPECT_EQ(write_bays(p, "2\n"), c.ret) << c.name;
    EXPECT_EQ(root.read_file(kPath), c.ret > 0 ? "0\n" : "2\n") << c.name;
    if (c.ret > 0) ASSERT_EQ(write_bays(root, "0x82"), 4);
  }
}

void on_signal(int, uint32_t, uint32_t) {}

// A writer waiting for the bays' mutex and interrupted by a signal gets
// -EINTR, not a count of characters, and the byte stays as it was. The test
// holds the mutex, from a task of its own, as another update in progress would.
TEST_F(ExitingBays, InterruptedUpdateReportsTheInterruption) {
  UserProcess holder("holder"), writer("writer");
  ASSERT_EQ(write_bays(writer, "0x81"), 4);
  ASSERT_EQ(writer.sigaction(PPC_SIGUSR1, on_signal), 0);
  long fd = writer.open(kPath, PPC_O_WRONLY);
  ASSERT_GE(fd, 0);
  {
    AsTask as(holder.task());
    mutex_lock(&syspage_exiting_bays_mutex);
  }
  std::atomic<long> ret{1};
  std::thread t([&] { ret = writer.write((int)fd, std::string("0x82")); });
  sim_wait_asleep(writer.task());
  EXPECT_EQ(ret.load(), 1);
  EXPECT_EQ(holder.kill(writer.task()->tgid, PPC_SIGUSR1), 0);
  t.join();
  {
    AsTask as(holder.task());
    mutex_unlock(&syspage_exiting_bays_mutex);
  }
  EXPECT_EQ(ret.load(), -EINTR);
  EXPECT_EQ(writer.read_file(kPath), "1\n");
  EXPECT_EQ(syspage_bays(), 1u);
  EXPECT_TRUE(klog_has("couldn't lock syspage mutex set_syspage_exiting_bays, ret -4")) << klog();
  // Uncontended, the same write goes through.
  EXPECT_EQ(writer.write((int)fd, std::string("0x82")), 4);
  writer.close((int)fd);
  EXPECT_EQ(syspage_bays(), 3u);
}

// Without a syspage (its allocation failed at boot) the file answers -EFAULT
// and changes nothing.
TEST_F(ExitingBays, WithoutSyspageReadAndWriteFault) {
  ASSERT_EQ(write_bays(*parent, "0x82"), 4);
  void *kaddr = syspage_kaddr;
  syspage_kaddr = nullptr;
  long fd = parent->open(kPath, PPC_O_RDWR);
  ASSERT_GE(fd, 0);
  std::string out;
  EXPECT_EQ(parent->read((int)fd, &out), -EFAULT);
  EXPECT_EQ(parent->write((int)fd, std::string("2")), -EFAULT);
  parent->close((int)fd);
  syspage_kaddr = kaddr;
  EXPECT_EQ(parent->read_file(kPath), "2\n");
}

}  // namespace
