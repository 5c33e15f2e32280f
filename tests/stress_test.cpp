// Concurrency stress: several processes and the hardware act at once on each
// module's devices. Labelled "concurrency": CI runs these under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "cpldhvn/cpld_ioctl.h"
#include "hw/cpld_fpga.h"
#include "hw/vatek_asic.h"
#include "user/process.h"

using namespace boardtest;

namespace {

constexpr int kRounds = 200;

hw::VatekAsic *asic0() {
  // static_cast does no runtime check, so this relies on the model found under these IDs being a
  // VatekAsic.
  return static_cast<hw::VatekAsic *>(sim_machine()->pci().find(hw::vatek::VENDOR, hw::vatek::DEVICE, 0));
}

void load_all(UserProcess &p) {
  // ASSERT_EQ returns from this helper on the first failed insmod, so the modules after it are not
  // tried.
  for (const char *m : {"hasync", "cpldhvn", "vatek_pci"}) ASSERT_EQ(p.insmod(m), 0);
}

// Runs each body on a thread of its own and waits for all.
void together(std::vector<std::function<void()>> bodies) {
  std::vector<std::thread> ts;
  for (auto &b : bodies) ts.emplace_back(b);
  // The bodies capture the test's locals by reference, so all must finish before this returns and
  // those locals can go away.
  for (auto &t : ts) t.join();
}

TEST(Stress, CpldProcessesAndInterruptsAtOnce) {
  boot();
  UserProcess loader("insmod");
  load_all(loader);
  UserProcess a("chassis"), b("fixup"), c("monitor");
  std::atomic<bool> done{false};
  auto commands = [&](UserProcess &p) {
    int fd = (int)p.open("/dev/cpld", PPC_O_RDWR | PPC_O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // Each command is paired with the size of its record, which sizes the buffer below; the index
    // i % 5 must match the entry count.
    static const std::pair<unsigned, size_t> reads[] = {
        {CPLD_IOCGVERSION, 20}, {CPLD_IOCGSTATUS, 5}, {CPLD_IOCGRPIRQSTATUS, 4},
        {CPLD_IOCGRSPCHASSISINTERRUPTSTATUS, 17}, {CPLD_IOCGRPALARMCONTROLSTATUS, 6}};
    for (int i = 0; i < kRounds; i++) {
      const auto &r = reads[i % 5];
      std::vector<uint8_t> rec(r.second);
      // Results are dropped here and below: the test judges by the kernel log and the unloads, not
      // by what each racing call returns.
      p.ioctl_rec(fd, r.first, rec.data(), rec.size());
      std::vector<ppc_pollfd> fds{{fd, 0x41, 0}};
      p.poll(fds, 0);
      std::string out;
      p.read(fd, &out, 64);
    }
    p.close(fd);
  };
  together({[&] { commands(a); }, [&] { commands(b); },
            [&] {
              int fd = (int)c.open("/dev/cpldpcie", PPC_O_RDWR | PPC_O_NONBLOCK);
              // A failed open skips the loop but still reaches the store to done, which the
              // hardware body waits for.
              for (int i = 0; i < kRounds && fd >= 0; i++) {
                std::vector<ppc_pollfd> fds{{fd, 0x41, 0}};
                c.poll(fds, 0);
                c.write_file("/proc/sys/cpld/debug", i % 2 ? "1" : "0");
              }
              if (fd >= 0) c.close(fd);
              done = true;
            },
            [&] {
              hw::CpldFpga *f = sim_machine()->cpld();
              // Runs at least kRounds rounds and then until the monitor body is done; the command
              // bodies are not waited for here.
              for (int i = 0; !done || i < kRounds; i++) {
                // Walks one bit at a time: round 13 raises chassis bit 5 and local bit 1.
                f->raise_chassis(1u << (i % 8));
                f->raise_local(1u << (i % 4));
                if (i % 16 == 0) f->power_fail();
                sim_clock_advance_jiffies(1);
                // Bounds the loop if done is never set: it leaves at i = 20001.
                if (i > 100 * kRounds) break;
              }
            }});
  sim_settle();
  EXPECT_FALSE(klog_has("BUG")) << klog();
  EXPECT_FALSE(klog_has("WARNING")) << klog();
  // Both command bodies and the monitor have closed their descriptors by now; modules go in the
  // reverse of their load order.
  EXPECT_EQ(loader.rmmod("vatek_pci"), 0);
  EXPECT_EQ(loader.rmmod("cpldhvn"), 0);
}

TEST(Stress, VatekProcessesAndAsicEventsAtOnce) {
  boot();
  UserProcess loader("insmod");
  load_all(loader);
  UserProcess a("learner"), b("eoam"), c("temp");
  std::atomic<bool> done{false};
  auto events = [&](UserProcess &p, unsigned cmd) {
    int fd = (int)p.open("/dev/vatekmem", PPC_O_RDWR | PPC_O_NONBLOCK);
    ASSERT_GE(fd, 0);
    uint32_t buf = p.alloc(1 << 16);
    for (int i = 0; i < kRounds; i++) {
      p.ioctl(fd, cmd, buf);
      p.read(fd, buf, 4096);
    }
    p.close(fd);
  };
  together({[&] { events(a, 40); }, [&] { events(b, 50); },
            [&] {
              for (int i = 0; i < kRounds; i++) {
                std::string t;
                c.try_read_file("/sys/bus/pci/devices/0000:03:00.0/temp_reg", &t);
              }
              done = true;
            },
            [&] {
              hw::VatekAsic *x = asic0();
              std::array<uint32_t, hw::vatek::CACHE_ENTRY_WORDS> e{};
              for (int i = 0; !done || i < kRounds; i++) {
                e[0] = (uint32_t)i;
                x->learn_mac(i % 2, e);
                // The low bits vary with the round, 5 giving 0x30000205; bit 9 is already set in
                // the base, so round 512 repeats the value of round 0.
                x->eoam_event(0x30000200u | (uint32_t)i);
                x->raise_irq(1u << (i % 24));
                sim_clock_advance_jiffies(1);
                if (i > 100 * kRounds) break;
              }
            }});
  sim_settle();
  EXPECT_FALSE(klog_has("BUG")) << klog();
  EXPECT_FALSE(klog_has("WARNING")) << klog();
  EXPECT_EQ(loader.rmmod("vatek_pci"), 0);
}

}  // namespace
