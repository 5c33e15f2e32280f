// The forwarding-ASIC driver vatek_pci, driven as the ASIC (the device model)
// and as the network OS's processes (device files, sysfs, mmap).
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>

#include "hw/vatek_asic.h"
#include "linux/slab.h"
#include "user/process.h"
#include "vatek_board.h"
#include "tova/board.h"
#include "vatek/vatek_mem_ioctl.h"

using namespace boardtest;
namespace vk = hw::vatek;

namespace {

constexpr uint32_t D0 = ASIC_BAR0, E0 = ASIC_BAR1;
const std::string PCI0 = "/sys/bus/pci/devices/0000:03:00.0/";

hw::BoardDesc board(uint32_t subtype, std::vector<uint32_t> bars) { return asic_board(subtype, std::move(bars)); }
void load(UserProcess &p) { load_vatek(p); }

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// Offsets in the write log, with the gaps between them.
std::vector<uint32_t> offsets(const std::vector<hw::VatekAccess> &log) {
  std::vector<uint32_t> v;
  for (const auto &a : log) v.push_back(a.offset);
  return v;
}

TEST(VatekPci, TwoAsicsProbeAndUnloadCleanly) {
  hw::BoardDesc d = board(20, {D0, E0});
  boot(d);
  UserProcess p("insmod");
  load(p);
  for (unsigned i = 0; i < 2; i++) {
    EXPECT_TRUE(exists(p, "/dev/vatekpci" + std::to_string(i)));
    EXPECT_TRUE(asic(i)->msi_enabled());
    EXPECT_TRUE(asic(i)->path_enabled());
    EXPECT_EQ(asic(i)->reg(vk::MASK) & ~(1u << vk::KIRO_BIT), 0xffffffffu & ~(1u << vk::KIRO_BIT));
  }
  EXPECT_TRUE(klog_has("VATEK_PCI(asic0): mmio_start=0xd0000000"));
  EXPECT_TRUE(klog_has("VATEK_PCI(asic1): mmio_start=0xe0000000"));
  EXPECT_TRUE(exists(p, "/dev/vatekmem"));

  // The chip test: reset, then the scratch register with 10 microseconds after each write.
  std::vector<hw::VatekAccess> w = asic(0)->writes();
  ASSERT_GE(w.size(), 3u);
  EXPECT_EQ(w[0].offset, vk::RESET_CTL);
  EXPECT_EQ(w[1].offset, vk::SCRATCH);
  EXPECT_EQ(w[1].value, 0u);
  EXPECT_EQ(w[2].value, 0x12345678u);
  for (size_t i = 1; i < w.size(); i++) EXPECT_GE(w[i].t_ns - w[i - 1].t_ns, 10000u) << i;
  EXPECT_EQ(asic(0)->unmodelled(), 0u);

  // Events keep a FIFO thread polling; unloading stops it, frees the interrupts and the nodes.
  long fd = p.open("/dev/vatekmem");
  ASSERT_EQ(p.ioctl((int)fd, 10, 1), 0);
  p.close((int)fd);
  ASSERT_EQ(p.rmmod("vatek_pci"), 0);
  for (unsigned i = 0; i < 2; i++) {
    EXPECT_FALSE(exists(p, "/dev/vatekpci" + std::to_string(i)));
    EXPECT_FALSE(asic(i)->msi_enabled());
  }
  EXPECT_FALSE(exists(p, "/dev/vatekmem"));
  sim_clock_advance_ns(1000000000ull);
  sim_settle();
  EXPECT_FALSE(klog_has("still mapped after unload"));

  ASSERT_EQ(p.insmod("vatek_pci"), 0);
  EXPECT_TRUE(exists(p, "/dev/vatekpci1"));
  EXPECT_TRUE(asic(1)->msi_enabled());
  std::string t;
  EXPECT_EQ(p.try_read_file(PCI0 + "temp_reg", &t), 0);
  EXPECT_EQ(t, "2A\n");
}

struct SubtypeCase {
  uint32_t subtype;
  int asics;
};
class VatekSubtype : public ::testing::TestWithParam<SubtypeCase> {};

TEST_P(VatekSubtype, DecidesHowManyAsicsAreDriven) {
  hw::BoardDesc d = board(GetParam().subtype, {D0, E0});
  boot(d);
  UserProcess p("insmod");
  load(p);
  for (int i = 0; i < 2; i++) EXPECT_EQ(exists(p, "/dev/vatekpci" + std::to_string(i)), i < GetParam().asics) << i;
  if (GetParam().asics < 2) EXPECT_TRUE(klog_has("VATEK_PCI: vatek_dev not found for 0xe0000000"));
  if (GetParam().asics == 0) EXPECT_TRUE(klog_has("get_num_of_asics: Unknown Board"));
}

INSTANTIATE_TEST_SUITE_P(Table, VatekSubtype,
                         ::testing::Values(SubtypeCase{16, 1}, SubtypeCase{19, 1}, SubtypeCase{20, 2},
                                           SubtypeCase{21, 0}, SubtypeCase{28, 1}));

TEST(VatekPci, SmallBarIsRefused) {
  hw::BoardDesc d = board(16, {});
  hw::VatekAsic *small = nullptr;
  d.populate = [&](hw::Machine &m) {
    auto f = std::make_unique<hw::VatekAsic>(64ull << 20);
    small = f.get();
    m.pci().attach(3, 0, 0, std::move(f), {D0});
  };
  boot(d);
  UserProcess p("insmod");
  load(p);
  EXPECT_TRUE(klog_has("VATEK_PCI: 0xd0000000 vatek mmio_len=0x04000000 expected: 0x08000000"));
  EXPECT_TRUE(klog_has("vatek_pci_enable failed: -14"));
  EXPECT_FALSE(exists(p, "/dev/vatekpci0"));
  EXPECT_FALSE(small->msi_enabled());
}

TEST(VatekPci, TempRegGoesThroughTheMasterCache) {
  hw::BoardDesc d = board(16, {D0});
  boot(d);
  UserProcess p("sensors");
  load(p);
  hw::VatekAsic *a = asic(0);
  a->clear_log();
  EXPECT_EQ(p.write_file(PCI0 + "temp_reg", "1f\n"), 3);
  EXPECT_EQ(a->top_reg(vk::TOP_TEMP), 0x1fu);
  EXPECT_EQ(p.write_file(PCI0 + "temp_reg", "warm"), -EINVAL);
  EXPECT_EQ(a->top_reg(vk::TOP_TEMP), 0x1fu);

  a->set_temperature(0x5a);
  a->clear_log();
  EXPECT_EQ(p.read_file(PCI0 + "temp_reg"), "5A\n");
  // Error check, the three set-up writes, the data word, the closing check.
  std::vector<hw::VatekAccess> log = a->log();
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(offsets(log), (std::vector<uint32_t>{vk::MC_CONFIG, vk::MC_CONFIG, vk::MC_ADDR, vk::MC_CMD, vk::MC_DATA,
                                                  vk::MC_CONFIG}));
  EXPECT_EQ(log[1].value, 0x00000400u);
  EXPECT_EQ(log[2].value, 0x20u);
  EXPECT_EQ(log[3].value, 0x80000000u);
  EXPECT_FALSE(log[4].write);
  EXPECT_FALSE(log[5].write);

  // A pending error is reported and cleared; the transfer still runs.
  a->inject_mc_error(0x1234);
  EXPECT_EQ(p.read_file(PCI0 + "temp_reg"), "5A\n");
  EXPECT_TRUE(klog_has("VATEK_MMI, asic=0: cache line error, addr:0x00001234, val:0x10000400"));
  EXPECT_EQ(a->reg(vk::MC_CONFIG) & vk::MC_ERROR, 0u);
  // An error raised by the transfer itself is caught by the closing check.
  a->fail_next_mc_transfer();
  p.read_file(PCI0 + "temp_reg");
  EXPECT_TRUE(klog_has("VATEK_MMI: master_cache_k_io_mmiread(0, 0x00000020, dataAddr, 1), mc error"));
}

TEST(VatekPci, BarMappingRules) {
  hw::BoardDesc d = board(16, {D0});
  boot(d);
  UserProcess p("garnd");
  load(p);
  long fd = p.open("/dev/vatekpci0");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(p.mmap(0, 0x04000000, PPC_PROT_READ | PPC_PROT_WRITE, PPC_MAP_SHARED, (int)fd, 0), -ENODEV);
  long map = p.mmap(0, vk::BAR_SIZE, PPC_PROT_READ | PPC_PROT_WRITE, PPC_MAP_SHARED, (int)fd, 0x1000);
  ASSERT_GT(map, 0);
  // The offset is ignored: the mapping starts at the BAR.
  EXPECT_EQ(p.peek32((uint32_t)map + vk::ID) & 0xffff, 0x03bau);
  EXPECT_EQ(p.ioctl((int)fd, 0x1234, 99), 0);
  EXPECT_EQ(p.munmap((uint32_t)map, vk::BAR_SIZE), 0);
}

// A one-ASIC board with vatek_pci loaded and a process of the network OS.
class VatekBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    hw::BoardDesc d = board(16, {D0});
    boot(d);
    p = std::make_unique<UserProcess>("garnd");
    load(*p);
    a = asic(0);
  }
  std::unique_ptr<UserProcess> p;
  hw::VatekAsic *a = nullptr;
};

// Serves sources 16 and 25 from a test module (25 registered later).
class VatekDemux : public VatekBoard {
 protected:
  void SetUp() override {
    VatekBoard::SetUp();
    ASSERT_EQ(p->insmod("tmod_vatek_cb", "first=16 second=25"), 0);
    fd = (int)p->open("/dev/vatekpci0");
    map = (uint32_t)p->mmap(0, vk::BAR_SIZE, PPC_PROT_READ | PPC_PROT_WRITE, PPC_MAP_SHARED, fd, 0);
    // The kiro source is unmasked by binding /dev/vatekmem.
    mem = (int)p->open("/dev/vatekmem");
    ASSERT_EQ(p->ioctl(mem, 20, 0), 0);
  }
  void unmask(uint32_t bits) { p->poke32(map + vk::MASK_CLR, bits); }
  std::string calls() { return p->read_file("/proc/tmod_vatek_cb"); }
  int fd = -1, mem = -1;
  uint32_t map = 0;
};

TEST_F(VatekDemux, NewestFirstAndServedSourcesStayMasked) {
  // The second registration of the same callback changes nothing, another callback is refused.
  EXPECT_EQ(calls(), "reg 1 1 1 0\n");
  unmask(0x02010000);
  EXPECT_EQ(a->reg(vk::MASK) & 0x02410000, 0u);
  a->raise_irq(0x02010000);
  EXPECT_EQ(calls(), "reg 1 1 1 0\n0 25 02010000\n0 16 00010000\n");
  // Served: masked. Idle and registered (kiro): enabled again. No callback (17): masked.
  uint32_t mask = a->reg(vk::MASK);
  EXPECT_EQ(mask & 0x02010000, 0x02010000u);
  EXPECT_EQ(mask & 0x00400000, 0u);
  EXPECT_NE(mask & 0x00020000, 0u);

  // A source masked before the interrupt stays masked, though its callback exists.
  a->lower_irq(0x02010000);
  unmask(0x02000000);
  a->raise_irq(0x02020000);
  EXPECT_EQ(calls(), "reg 1 1 1 0\n0 25 02010000\n0 16 00010000\n0 25 02020000\n");
  mask = a->reg(vk::MASK);
  EXPECT_EQ(mask & 0x02030000, 0x02030000u);
  EXPECT_EQ(a->reg(vk::PENDING) & 0x00020000, 0x00020000u);  // nothing cleared the callback-less source

  // The dispatcher may call into the module for as long as vatek_pci is loaded.
  EXPECT_EQ(p->rmmod("tmod_vatek_cb"), -EWOULDBLOCK);
}

// User space of the MAC-learning and EOAM events on /dev/vatekmem.
class VatekEvents : public VatekBoard {
 protected:
  void SetUp() override {
    VatekBoard::SetUp();
    fd = (int)p->open("/dev/vatekmem");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(p->ioctl(fd, 20, 0), 0);
    ASSERT_EQ(p->ioctl(fd, 10, 0), 0);
    buf = p->alloc(1 << 16);
  }
  static std::array<uint32_t, 8> entry(uint32_t n) { return {0x00112233, n, 3, 4, 5, 6, 7, n}; }
  short poll() {
    std::vector<ppc_pollfd> fds = {{fd, 0x41, 0}};
    p->poll(fds, 0);
    return fds[0].revents;
  }
  // The ASIC software holds the kiro source off, or lets it go, through the
  // BAR that /dev/vatekpci0 maps.
  void hold_kiro(bool hold) {
    if (!bar) {
      int pci = (int)p->open("/dev/vatekpci0");
      bar = (uint32_t)p->mmap(0, vk::BAR_SIZE, PPC_PROT_READ | PPC_PROT_WRITE, PPC_MAP_SHARED, pci, 0);
    }
    p->poke32(bar + (hold ? vk::MASK_SET : vk::MASK_CLR), 1u << vk::KIRO_BIT);
  }
  int fd = -1;
  uint32_t buf = 0, bar = 0;
};

TEST_F(VatekEvents, LearnedEntriesReachTheReader) {
  EXPECT_EQ(p->ioctl(fd, 10, 0), -EBUSY);
  for (uint32_t n = 1; n <= 3; n++) ASSERT_TRUE(a->learn_mac(0, entry(n)));
  sim_settle();
  EXPECT_EQ(a->cache_used(0), 0u);
  EXPECT_EQ(poll(), 0x41);
  EXPECT_EQ(poll(), 0);
  EXPECT_EQ(p->read(fd, buf, 31), 0);
  EXPECT_TRUE(klog_has("vatek_mac_learning_fifo_read(0): read buffer size(31) < minimum(32)"));
  EXPECT_EQ(p->read(fd, buf, 100), 96);
  for (uint32_t n = 0; n < 3; n++) {
    EXPECT_EQ(p->peek32(buf + 32 * n), 0x00112233u);
    EXPECT_EQ(p->peek32(buf + 32 * n + 4), n + 1);
  }
  EXPECT_EQ(p->read(fd, buf, 100), 0);
  // The tasklet's acknowledgement ends each drain; the kiro source is open again.
  EXPECT_EQ(a->fe_reg(vk::FE_A_PEND), 0u);
  EXPECT_EQ(a->reg(vk::MASK) & (1u << vk::KIRO_BIT), 0u);

  // Entry 63 ends at the last byte of its 2-KiB block: fetched word by word.
  // The ASIC software holds the kiro source off while 64 entries are learned.
  hold_kiro(true);
  for (uint32_t n = 0; n < 64; n++) ASSERT_TRUE(a->learn_mac(0, entry(100 + n)));
  EXPECT_EQ(a->cache_used(0), 64u);
  a->clear_log();
  hold_kiro(false);
  sim_settle();
  unsigned cmds = 0;
  for (const auto &w : a->writes())
    if (w.offset == vk::MC_ADDR && w.value - (vk::CACHE_A_ENTRIES + 63 * 32) < 32) cmds++;
  EXPECT_EQ(cmds, 8u);
  EXPECT_EQ(p->read(fd, buf, 64 * 32), 64 * 32);
}

TEST_F(VatekEvents, FullFifoHandsOverToThePollingThread) {
  // One at a time: the tasklet drains both caches, so entries that wait
  // together reach the FIFO in cache order, not in the order they came.
  for (uint32_t n = 1; n <= 256; n++) {
    ASSERT_TRUE(a->learn_mac(n & 1, entry(n)));
    sim_settle();
  }
  EXPECT_FALSE(klog_has("fifo table overflow"));
  ASSERT_TRUE(a->learn_mac(0, entry(257)));
  sim_settle();
  EXPECT_TRUE(klog_has("VATEKMACLRN: fifo table overflow"));
  // The woken thread finds the FIFO still full and goes on polling.
  sim_settle();
  EXPECT_EQ(count(klog(), "VATEKMACLRN: fifo table overflow"), 2u);
  EXPECT_EQ(a->cache_used(0), 1u);  // left in the ASIC, its interrupt off
  ASSERT_TRUE(a->learn_mac(0, entry(258)));
  sim_settle();
  EXPECT_EQ(a->cache_used(0), 2u);

  EXPECT_EQ(p->read(fd, buf, 256 * 32), 256 * 32);
  EXPECT_EQ(p->peek32(buf + 4), 1u);
  // The thread's next pass, within 64 ms, stores what waited.
  bool stored = false;
  for (int step = 0; step < 8 && !stored; step++) {
    sim_clock_advance_ns(8ull * 1000000);
    sim_settle();
    stored = a->cache_used(0) == 0;
  }
  EXPECT_TRUE(stored);
  EXPECT_EQ(p->read(fd, buf, 100), 64);
  EXPECT_EQ(p->peek32(buf + 4), 257u);
  // The interrupt is back: a new entry is drained without the thread.
  ASSERT_TRUE(a->learn_mac(1, entry(259)));
  sim_settle();
  EXPECT_EQ(a->cache_used(1), 0u);
}

TEST_F(VatekEvents, EoamWordsComeBackThroughIoctl50) {
  // The table hands out its lowest free entry, so events that come while a
  // drain runs may be stored out of order. The five wait with the kiro source
  // held off (the thread's first pass done) and one drain takes them in order.
  sim_settle();
  hold_kiro(true);
  for (uint32_t n = 0; n < 5; n++) ASSERT_TRUE(a->eoam_event(0xe0000 + n));
  hold_kiro(false);
  sim_settle();  // drained and acknowledged before the last event comes
  EXPECT_EQ(a->eoam_used(), 0u);
  a->clear_log();
  ASSERT_TRUE(a->eoam_event(0xe0005));
  sim_settle();
  EXPECT_EQ(a->eoam_used(), 0u);
  // Once the valid word shows entries the latched cause is acknowledged, then
  // the table is read: an event that lands during the drain raises the cause
  // again rather than being left unseen.
  std::vector<uint32_t> fe_addrs;
  for (const auto &w : a->writes())
    if (w.offset == vk::MC_ADDR && (w.value == vk::FE_A_CAUSE || w.value == vk::EOAM_VALID)) fe_addrs.push_back(w.value);
  EXPECT_EQ(fe_addrs, (std::vector<uint32_t>{vk::EOAM_VALID, vk::FE_A_CAUSE}));
  EXPECT_EQ(poll(), 0x41);
  vatek_eoam_req req = {.buf = uptr(buf), .count = 4};
  EXPECT_EQ(p->ioctl_rec(fd, VATEK_IOMEM_IOC_EOAM_READ, &req), 16);
  for (uint32_t n = 0; n < 4; n++) EXPECT_EQ(p->peek32(buf + 4 * n), 0xe0000 + n);
  EXPECT_EQ(poll(), 0x41);  // a full buffer marks the event again
  EXPECT_EQ(p->ioctl_rec(fd, VATEK_IOMEM_IOC_EOAM_READ, &req), 8);
  EXPECT_EQ(p->peek32(buf + 4), 0xe0005u);
  // The last event's acknowledgement: (1, mask), (0, mask), (1, mask), each one
  // 2-word burst to 0x30000208.
  std::vector<uint32_t> acks;
  std::vector<hw::VatekAccess> w = a->writes();
  for (size_t i = 3; i < w.size(); i++)
    if (w[i].offset == vk::MC_CMD && w[i].value == 0x80000104u) {
      EXPECT_EQ(w[i - 2].value, 0x00010300u);
      EXPECT_EQ(w[i - 1].value, vk::EOAM_ACK_CTL);
      ASSERT_LT(i + 2, w.size());
      acks.push_back(w[i + 1].value);
      acks.push_back(w[i + 2].value);
    }
  EXPECT_EQ(acks, (std::vector<uint32_t>{1, 1, 0, 1, 1, 1}));
}

// An event that lands after a drain read the valid word, and before it
// acknowledged the cause, is announced again: by the EOAM entries'
// acknowledgement that leaves it valid, by the learning cause's acknowledgement
// while its cache holds it. The passes are played here through the BAR with the
// kiro source held off, so no drain of the driver's runs between their steps.
TEST_F(VatekEvents, EventsDuringADrainAreAnnouncedAgain) {
  sim_settle();
  hold_kiro(true);
  auto fe_write = [&](uint32_t addr, uint32_t val) {
    p->poke32(bar + vk::MC_CONFIG, vk::BLOCK_FE << 8);
    p->poke32(bar + vk::MC_ADDR, addr);
    p->poke32(bar + vk::MC_CMD, vk::MC_START);
    p->poke32(bar + vk::MC_DATA, val);
  };
  ASSERT_TRUE(a->learn_mac(0, entry(1)));  // entry 0: the pass reads the valid word
  ASSERT_TRUE(a->learn_mac(0, entry(2)));  // entry 1 is learned now
  fe_write(vk::CACHE_A_VALID, 1);
  fe_write(vk::FE_A_CAUSE, 0x00e00000);
  EXPECT_EQ(a->cache_used(0), 1u);
  EXPECT_NE(a->fe_reg(vk::FE_A_PEND) & vk::FE_A_PEND_LEARN, 0u);
  ASSERT_TRUE(a->eoam_event(0xe0000));  // entry 0: the pass reads the valid word
  ASSERT_TRUE(a->eoam_event(0xe0001));  // entry 1 lands now
  fe_write(vk::FE_A_CAUSE, vk::FE_A_PEND_EOAM);
  fe_write(vk::EOAM_ACK_CTL, 1);
  fe_write(vk::EOAM_ACK_MASK, 1);
  EXPECT_EQ(a->eoam_used(), 1u);
  EXPECT_NE(a->fe_reg(vk::FE_A_PEND) & vk::FE_A_PEND_EOAM, 0u);
  hold_kiro(false);
  sim_settle();
  EXPECT_EQ(a->eoam_used(), 0u);
  EXPECT_EQ(a->cache_used(0), 0u);
  vatek_eoam_req req = {.buf = uptr(buf), .count = 4};
  EXPECT_EQ(p->ioctl_rec(fd, VATEK_IOMEM_IOC_EOAM_READ, &req), 4);
  EXPECT_EQ(p->peek32(buf), 0xe0001u);
  EXPECT_EQ(p->read(fd, buf, 64), 32);
  EXPECT_EQ(p->peek32(buf + 4), 2u);
}

// Forwarding-engine writes in the order the master cache carried them: each
// data word of a transfer as (block address, value).
std::vector<std::pair<uint32_t, uint32_t>> fe_writes(const std::vector<hw::VatekAccess> &w) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  uint32_t cfg = 0, addr = 0;
  for (const auto &a : w) {
    if (a.offset == vk::MC_CONFIG) cfg = a.value;
    if (a.offset == vk::MC_ADDR) addr = a.value;
    if (a.offset - vk::MC_DATA < vk::MC_DATA_SIZE && ((cfg >> 8) & 0xf) == vk::BLOCK_FE)
      out.push_back({addr + (a.offset - vk::MC_DATA), a.value});
  }
  return out;
}

// A pass that finds the table empty leaves the latched cause alone. The pass
// here is the thread's poll while the FIFO is full: the EOAM interrupt is off
// then, and the table is emptied under it with the cause latched.
TEST_F(VatekEvents, EmptyEoamPassWritesNoAcknowledgement) {
  sim_settle();
  for (uint32_t batch = 0; batch < 4; batch++) {
    for (uint32_t n = 0; n < vk::EOAM_ENTRIES; n++) ASSERT_TRUE(a->eoam_event(0xe0000 + 32 * batch + n));
    sim_settle();
  }
  ASSERT_EQ(a->eoam_used(), 0u);
  ASSERT_TRUE(a->eoam_event(0xe1000));  // the FIFO is full: this one waits in the table
  sim_settle();
  ASSERT_TRUE(klog_has("fifo table overflow"));
  ASSERT_EQ(a->eoam_used(), 1u);
  a->eoam_empty_cause();
  a->clear_log();
  sim_clock_advance_ns(200ull * 1000000);
  sim_settle();
  bool polled = false;
  for (const auto &w : a->writes()) polled |= w.offset == vk::MC_ADDR && w.value == vk::EOAM_VALID;
  EXPECT_TRUE(polled);
  for (const auto &[addr, value] : fe_writes(a->writes())) {
    EXPECT_NE(addr, vk::FE_A_CAUSE) << std::hex << value;
    EXPECT_NE(addr, vk::FE_TOP_CAUSE) << std::hex << value;
  }
  EXPECT_NE(a->fe_reg(vk::FE_A_PEND) & vk::FE_A_PEND_EOAM, 0u);
}

// The request is the board's two big-endian words (a 32-bit user pointer and a
// count) and the events go out as big-endian words, whatever the host.
TEST_F(VatekEvents, EoamRequestAndWordsHaveTheBoardsBytes) {
  ASSERT_TRUE(a->eoam_event(0x000e1234));
  ASSERT_TRUE(a->eoam_event(0x0abcdef0));
  sim_settle();
  uint32_t req = buf + 0x100;
  const uint8_t in[8] = {(uint8_t)(buf >> 24), (uint8_t)(buf >> 16), (uint8_t)(buf >> 8), (uint8_t)buf, 0, 0, 0, 2};
  vatek_eoam_req typed = {.buf = uptr(buf), .count = 2};
  ASSERT_EQ(memcmp(&typed, in, sizeof in), 0);
  p->poke(req, in, sizeof in);
  EXPECT_EQ(p->ioctl(fd, VATEK_IOMEM_IOC_EOAM_READ, req), 8);
  EXPECT_EQ(p->peek_bytes(buf, 8), (std::vector<uint8_t>{0x00, 0x0e, 0x12, 0x34, 0x0a, 0xbc, 0xde, 0xf0}));
}

TEST_F(VatekEvents, BadRequestsAreRefused) {
  EXPECT_EQ(p->ioctl(fd, 15, 0), -EINVAL);
  EXPECT_TRUE(klog_has("VATEK_MEM ioctl(cmd=15, arg=0), invalid cmd"));
  EXPECT_EQ(p->ioctl(fd, 20, 1), -EINVAL);
  vatek_eoam_req req = {.buf = uptr(0), .count = 4};
  EXPECT_EQ(p->ioctl_rec(fd, VATEK_IOMEM_IOC_EOAM_READ, &req), 0);
  EXPECT_EQ(p->ioctl(fd, 50, 0xbad000), -EFAULT);
  long other = p->open("/dev/vatekmem");
  std::vector<ppc_pollfd> fds = {{(int)other, 1, 0}};
  EXPECT_EQ(p->poll(fds, 0), 0);
  EXPECT_TRUE(klog_has("VATEK_MEM poll, asic not set"));
  EXPECT_EQ(p->read((int)other, buf, 64), 0);
}

TEST(VatekMem, BlockMapsWithItsMarkersAndOutlivesTheFile) {
  hw::BoardDesc d = board(20, {D0, E0});
  boot(d);
  UserProcess p("garnd");
  load(p);
  long fd = p.open("/dev/vatekmem");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(p.mmap(0, 0x10000, PPC_PROT_READ, PPC_MAP_SHARED, (int)fd, 0), -ENODEV);
  EXPECT_EQ(p.mmap(0, 0x40000, PPC_PROT_READ, PPC_MAP_SHARED, (int)fd, 0), -ENODEV);
  long map = p.mmap(0, 0x11000, PPC_PROT_READ, PPC_MAP_SHARED, (int)fd, 0);
  ASSERT_GT(map, 0);
  uint32_t m = (uint32_t)map;
  EXPECT_EQ(p.peek32(m + 0x10064), 0xaa7777bbu);
  EXPECT_EQ(p.peek32(m + 0x10078), 0xee7777ffu);
  for (uint32_t i = 0; i < 2; i++) {
    uint32_t bus = p.peek32(m + 0x10068 + 4 * i);
    EXPECT_EQ(p.peek32(m + 0x4000 * i), 0x22222222u);
    EXPECT_EQ(p.peek32(m + 0x4000 * i + 0x3ffc), 0x22222222u);
    // The ASIC, as a bus master, reaches its area at that bus address.
    uint8_t seen[4] = {};
    ASSERT_TRUE(asic(i)->dma_read(bus, seen, 4));
    EXPECT_EQ(seen[0], 0x22);
    uint8_t mark[4] = {0xa5, 0, 0, 0};
    ASSERT_TRUE(asic(i)->dma_write(bus, mark, 1));
    EXPECT_EQ(p.peek32(m + 0x4000 * i) >> 24, 0xa5u);
  }
  // A mapping holds the device: the module stays until the mapping goes.
  p.close((int)fd);
  EXPECT_EQ(p.rmmod("vatek_pci"), -EWOULDBLOCK);
  EXPECT_EQ(p.peek32(m + 0x10064), 0xaa7777bbu);
  EXPECT_EQ(p.munmap(m, 0x11000), 0);
  EXPECT_EQ(p.rmmod("vatek_pci"), 0);
}

// Hot-plug: a removed ASIC loses its node and sysfs directory; a rescan probes
// it again under its former index (the record keeps its BAR start), here the
// second ASIC, whose BAR lies below the first one's.
TEST(VatekHotplug, RemovedAsicComesBackUnderItsIndex) {
  boot(board(20, {E0, D0}));
  UserProcess p("garnd");
  load(p);
  const std::string pci1 = "/sys/bus/pci/devices/0000:03:01.0/";
  ASSERT_TRUE(exists(p, "/dev/vatekpci1"));
  ASSERT_TRUE(exists(p, pci1 + "temp_reg"));
  EXPECT_TRUE(klog_has("VATEK_PCI(asic1): mmio_start=0xd0000000"));
  ASSERT_EQ(p.write_file(pci1 + "remove", "1"), 1);
  sim_settle();
  EXPECT_TRUE(klog_has("VATEK_PCI: vatek_pci_remove exit"));
  EXPECT_FALSE(exists(p, "/dev/vatekpci1"));
  EXPECT_FALSE(exists(p, pci1 + "temp_reg"));
  EXPECT_TRUE(exists(p, "/dev/vatekpci0"));
  EXPECT_TRUE(exists(p, "/dev/vatekmem"));  // ASIC 0 still uses it
  sim_klog_clear();
  ASSERT_EQ(p.write_file("/sys/bus/pci/rescan", "1"), 1);
  EXPECT_TRUE(klog_has("VATEK_PCI(asic1): mmio_start=0xd0000000"));
  EXPECT_FALSE(klog_has("vatek_dev not found"));
  EXPECT_TRUE(exists(p, "/dev/vatekpci1"));
  EXPECT_TRUE(exists(p, pci1 + "temp_reg"));
  // The functions that stayed were not probed again.
  EXPECT_FALSE(klog_has("(asic0): mmio_start"));
  EXPECT_EQ(p.rmmod("vatek_pci"), 0);
}

// The DMA block goes with the last ASIC, but a user mapping keeps its pages;
// the next probe makes a fresh block.
TEST(VatekHotplug, DmaBlockOutlivesTheAsicWhileMapped) {
  boot(board(16, {D0}));
  UserProcess p("garnd");
  load(p);
  long fd = p.open("/dev/vatekmem");
  ASSERT_GE(fd, 0);
  long map = p.mmap(0, 0x11000, PPC_PROT_READ | PPC_PROT_WRITE, PPC_MAP_SHARED, (int)fd, 0);
  ASSERT_GT(map, 0);
  p.close((int)fd);
  uint32_t m = (uint32_t)map;
  uint32_t bus = p.peek32(m + 0x10068);
  ASSERT_EQ(p.write_file(PCI0 + "remove", "1"), 1);
  sim_settle();
  EXPECT_FALSE(exists(p, "/dev/vatekmem"));
  EXPECT_FALSE(exists(p, "/dev/vatekpci0"));
  // Pages still belong to the mapping: not handed out again, contents intact.
  std::vector<void *> churn;
  for (int i = 0; i < 64; i++) churn.push_back(kmalloc(4096, GFP_KERNEL));
  EXPECT_EQ(p.peek32(m + 0x10064), 0xaa7777bbu);
  EXPECT_EQ(p.peek32(m), 0x22222222u);
  const uint32_t mark = 0x5a5a5a5a;
  p.poke(m + 0x100, &mark, 4);
  for (void *c : churn) kfree(c);
  ASSERT_EQ(p.write_file("/sys/bus/pci/rescan", "1"), 1);
  fd = p.open("/dev/vatekmem");
  ASSERT_GE(fd, 0);
  long map2 = p.mmap(0, 0x11000, PPC_PROT_READ, PPC_MAP_SHARED, (int)fd, 0);
  ASSERT_GT(map2, 0);
  EXPECT_EQ(p.peek32((uint32_t)map2 + 0x10064), 0xaa7777bbu);
  EXPECT_EQ(p.peek32((uint32_t)map2 + 0x100), 0x22222222u);  // a new block
  EXPECT_NE(p.peek32((uint32_t)map2 + 0x10068), bus);
  EXPECT_EQ(p.peek32(m + 0x100), mark);  // the old one still mapped
  p.close((int)fd);
  EXPECT_EQ(p.munmap(m, 0x11000), 0);
  EXPECT_EQ(p.munmap((uint32_t)map2, 0x11000), 0);
  EXPECT_EQ(p.rmmod("vatek_pci"), 0);
}

}  // namespace
