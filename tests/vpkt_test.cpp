// The packet driver vpktdrv, driven as the forwarding ASIC (the device model's
// packet engine and traffic source), as the punt module (the dravi stand-in's
// /proc/dravi) and as the fix-up half (a test module on the DMA half's handler
// tables, /proc/tmod_vpkt), and through /dev/vpktdrv, sysfs and sysctl.
#include <endian.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "hw/vatek_asic.h"
#include "linux/mm.h"
#include "user/process.h"
#include "vatek_board.h"

using namespace boardtest;
namespace vk = hw::vatek;

namespace {

const std::string SYS = "/sys/dev/char/tbpktdrv/";
constexpr unsigned RX_DESCS = 4736;

// ioctl commands of /dev/vpktdrv.
constexpr unsigned IOC_NOP1 = 0x20004C1E, IOC_CLEAR = 0x20004C20, IOC_VERSION = 0x40084C21,
                   IOC_RX_STATS = 0x40044C22, IOC_RX_INTR = 0x40044C24, IOC_SUMMARY = 0x40044C25,
                   IOC_RX_RING = 0xC0044C26, IOC_TX_RING = 0xC0044C28, IOC_TRACE = 0x80044C2A,
                   IOC_POLICER = 0x80044C2B, IOC_QUOTA = 0x80044C2C, IOC_SCHED = 0x40044C2D,
                   IOC_PP_TABLE = 0x40044C2E;

struct Pkt {
  unsigned q = 0, parts = 0;
  std::vector<unsigned> len, flags;
  std::vector<uint8_t> bytes;
};

uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint64_t be64(const uint8_t *p) { return (uint64_t)be32(p) << 32 | be32(p + 4); }

std::vector<unsigned> numbers(const std::string &s) {
  std::vector<unsigned> v;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, ',')) v.push_back((unsigned)std::stoul(item));
  return v;
}

// The header and bytes the ASIC delivered: the header in front of the data.
std::vector<uint8_t> wire(const hw::VatekPunt &p) {
  std::vector<uint8_t> v(p.header.begin(), p.header.end());
  v.insert(v.end(), p.data.begin(), p.data.end());
  return v;
}

class Vpkt : public ::testing::Test {
 protected:
  void boot_board(uint32_t subtype, std::vector<uint32_t> bars, const std::string &args = "") {
    boot(asic_board(subtype, std::move(bars)));
    p = std::make_unique<UserProcess>("tebo");
    load_vatek(*p);
    ASSERT_EQ(p->insmod("dravi"), 0);
    ASSERT_EQ(p->insmod("vpktdrv", args), 0);
    ASSERT_EQ(p->insmod("tmod_vpkt"), 0);
    buf = p->alloc(4096);
  }
  void SetUp() override {}
  void start() {
    ASSERT_GT(p->write_file(SYS + "tbpkt_start", "1\n"), 0);
    sim_settle();
  }
  // Every packet waiting in the rings, in the order the scheduler recorded them.
  std::vector<Pkt> pull() {
    sim_settle();
    std::vector<Pkt> out;
    std::istringstream in(p->read_file("/proc/tmod_vpkt"));
    std::string line;
    while (std::getline(in, line)) {
      Pkt k;
      std::istringstream f(line);
      std::string tok;
      while (f >> tok) {
        size_t eq = tok.find('=');
        std::string key = tok.substr(0, eq), val = tok.substr(eq + 1);
        if (key == "q") k.q = (unsigned)std::stoul(val);
        if (key == "parts") k.parts = (unsigned)std::stoul(val);
        if (key == "len") k.len = numbers(val);
        if (key == "flags") k.flags = numbers(val);
        if (key == "bytes")
          for (size_t i = 0; i + 1 < val.size(); i += 2) k.bytes.push_back((uint8_t)std::stoul(val.substr(i, 2), 0, 16));
      }
      out.push_back(k);
    }
    return out;
  }
  std::map<std::string, long> dravi() {
    std::map<std::string, long> m;
    std::istringstream in(p->read_file("/proc/dravi"));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string key;
      long v;
      f >> key;
      if (key == "instance") {
        std::string inst, w;
        f >> inst;
        while (f >> w >> v) m["i" + inst + "_" + w] = v;
      } else {
        for (std::string w = key; f >> v; f >> w) m[w] = v;
      }
    }
    return m;
  }
  long ioctl_rec(unsigned cmd, std::vector<uint8_t> &rec) {
    int fd = (int)p->open("/dev/vpktdrv");
    long r = p->ioctl_rec(fd, cmd, rec.data(), rec.size());
    p->close(fd);
    return r;
  }
  long tx(unsigned asic_no, unsigned queue, unsigned len) {
    return p->write_file("/proc/tmod_vpkt",
                         "tx " + std::to_string(asic_no) + " " + std::to_string(queue) + " " + std::to_string(len));
  }
  std::vector<uint8_t> tx_ring(unsigned asic_no, unsigned q) {
    std::vector<uint8_t> rec(96);
    rec[0] = (uint8_t)asic_no;
    rec[1] = (uint8_t)q;
    EXPECT_EQ(ioctl_rec(IOC_TX_RING, rec), 0);
    return rec;
  }
  std::unique_ptr<UserProcess> p;
  uint32_t buf = 0;
};

// One ASIC, the punting one.
class VpktOne : public Vpkt {
 protected:
  void SetUp() override {
    boot_board(16, {ASIC_BAR0});
    a = asic(0);
  }
  hw::VatekAsic *a = nullptr;
};

TEST_F(VpktOne, LoadBuildsLoadedRingsAndUnloadBeforeStartGivesAllBack) {
  EXPECT_TRUE(exists(*p, "/dev/vpktdrv"));
  EXPECT_EQ(a->reg(vk::RX_CTL), 0x801u);
  EXPECT_EQ(a->reg(vk::TX_CTL), 0x31u);
  EXPECT_EQ(a->reg(vk::RX_MTU), 0x618u);
  EXPECT_EQ(a->reg(vk::RX_CELL_CREDIT), 20u);
  // Rings back to back: queue 0 holds 256 descriptors, the ASIC may fill all but one.
  uint32_t s0 = a->ring_reg(false, vk::RING_START, 0), e0 = a->ring_reg(false, vk::RING_END, 0);
  EXPECT_EQ(e0 - s0, 256u * 64);
  EXPECT_EQ(a->ring_reg(false, vk::RING_START, 1), e0);
  EXPECT_EQ(a->ring_reg(false, vk::RING_WRITE, 0), s0 + 64);
  EXPECT_EQ(a->ring_reg(false, vk::RING_BUFSIZE, 7), 320u);
  EXPECT_EQ(a->rx_room(0), 255u);
  EXPECT_EQ(a->rx_room(31), 127u);
  EXPECT_EQ(a->ring_reg(true, vk::RING_START, 0), a->ring_reg(false, vk::RING_END, 31));
  EXPECT_EQ(a->ring_reg(true, vk::RING_END, 3) - a->ring_reg(true, vk::RING_START, 0), 1088u * 64);
  EXPECT_EQ(dravi()["outstanding"], (long)RX_DESCS);
  // Not hooked: the packet sources stay masked.
  EXPECT_EQ(a->reg(vk::MASK) & 0x020B0000u, 0x020B0000u);
  EXPECT_EQ(p->read_file(SYS + "tbpkt_start"), "Tebo packet driver not initialized\n");

  // Packets that arrive before the start wait in the ring.
  ASSERT_EQ(a->traffic({.queue = 4, .len = 100, .count = 3}), 3u);
  ASSERT_EQ(p->rmmod("tmod_vpkt"), 0);
  ASSERT_EQ(p->rmmod("vpktdrv"), 0);
  EXPECT_EQ(dravi()["outstanding"], 0);
  EXPECT_FALSE(exists(*p, "/dev/vpktdrv"));
  EXPECT_FALSE(exists(*p, SYS + "tbpkt_start"));
  EXPECT_FALSE(exists(*p, "/proc/sys/tbpktdrv/tbpkt_trace_enable"));
  EXPECT_EQ(a->reg(vk::RX_CTL), 0u);
  EXPECT_EQ(a->reg(vk::TX_CTL), 0u);
  // Fresh state on the next load.
  ASSERT_EQ(p->insmod("vpktdrv"), 0);
  EXPECT_EQ(dravi()["outstanding"], (long)RX_DESCS);
  EXPECT_EQ(p->rmmod("dravi"), -EWOULDBLOCK);
}

TEST_F(VpktOne, StartHooksOnceAndPinsTheModule) {
  start();
  EXPECT_EQ(p->read_file(SYS + "tbpkt_start"), "Tebo packet driver initialized\n");
  EXPECT_EQ(a->reg(vk::MASK) & 0x020B0000u, 0u);
  std::vector<uint8_t> trace(8);
  trace[3] = 2;  // error trace on
  trace[7] = 1;
  ASSERT_EQ(ioctl_rec(IOC_TRACE, trace), 0);
  start();
  EXPECT_TRUE(klog_has("TBPKT: irq has already been initialized"));
  EXPECT_FALSE(klog_has("error in registering"));
  // vatek_pci holds the callbacks: the module stays.
  ASSERT_EQ(p->rmmod("tmod_vpkt"), 0);
  EXPECT_EQ(p->rmmod("vpktdrv"), -EWOULDBLOCK);
  EXPECT_TRUE(exists(*p, "/dev/vpktdrv"));
}

// The ASIC posts a burst into the ring before it raises its interrupt: one
// interrupt for the batch, every packet taken in its service.
TEST_F(VpktOne, ABatchRaisesOneInterrupt) {
  start();
  pull();
  unsigned msis = a->msis();
  ASSERT_EQ(a->traffic({.queue = 5, .len = 64, .count = 24}), 24u);
  EXPECT_EQ(pull().size(), 24u);
  EXPECT_EQ(a->msis(), msis + 1);
}

TEST_F(VpktOne, PacketsArriveWholeAndTheRingStaysFull) {
  start();
  // One descriptor.
  hw::VatekTraffic one{.queue = 5, .len = 200, .di = 0x123};
  hw::VatekPunt expect = hw::VatekAsic::make_packet(one, (uint32_t)a->rx_punted());
  ASSERT_EQ(a->traffic(one), 1u);
  std::vector<Pkt> got = pull();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].q, 5u);
  EXPECT_EQ(got[0].len, (std::vector<unsigned>{248}));
  EXPECT_EQ(got[0].flags, (std::vector<unsigned>{6}));
  EXPECT_EQ(got[0].bytes, wire(expect));

  // Several descriptors that wrap the end of queue 9's 128-descriptor ring.
  ASSERT_EQ(a->traffic({.queue = 9, .len = 60, .count = 125}), 125u);
  EXPECT_EQ(pull().size(), 125u);
  hw::VatekTraffic big{.queue = 9, .len = 1000};
  expect = hw::VatekAsic::make_packet(big, (uint32_t)a->rx_punted());
  uint32_t end = a->ring_reg(false, vk::RING_END, 9);
  EXPECT_EQ(a->ring_reg(false, vk::RING_WRITE, 9), end - 2 * 64);
  ASSERT_EQ(a->traffic(big), 1u);
  EXPECT_LT(a->ring_reg(false, vk::RING_WRITE, 9), end - 2 * 64);
  got = pull();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].parts, 4u);
  EXPECT_EQ(got[0].len, (std::vector<unsigned>{368, 320, 320, 40}));
  EXPECT_EQ(got[0].flags, (std::vector<unsigned>{4, 0, 0, 2}));
  EXPECT_EQ(got[0].bytes, wire(expect));

  // A cell pad inside the first 256 bytes is taken out, in one descriptor and in several.
  for (size_t len : {230u, 600u}) {
    hw::VatekTraffic padded{.queue = 21, .len = len, .cell_pad = 10};
    expect = hw::VatekAsic::make_packet(padded, (uint32_t)a->rx_punted());
    ASSERT_EQ(a->traffic(padded), 1u);
    got = pull();
    ASSERT_EQ(got.size(), 1u) << len;
    EXPECT_EQ(got[0].bytes, wire(expect)) << len;
  }

  // Counters, and every descriptor holds a fresh buffer again.
  std::string report = p->read_file(SYS + "asic0/rx_9");
  EXPECT_NE(report.find("PktCount             0x7e\n"), std::string::npos) << report;
  EXPECT_NE(report.find("ByteCount            0x" + [] {
              char b[16];
              snprintf(b, sizeof b, "%x", 125 * 60 + 1000);
              return std::string(b);
            }() + "\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("MultipeParticlePkt   0x1\n"), std::string::npos);
  std::vector<uint8_t> rec(96);
  rec[0] = 9;
  ASSERT_EQ(ioctl_rec(IOC_RX_RING, rec), 0);
  EXPECT_EQ(be64(&rec[8]), 126u);
  EXPECT_EQ(be64(&rec[16]), 1u);
  // The ring's registers as the ASIC holds them, and where they are mapped.
  for (unsigned k : {vk::RING_START, vk::RING_END, vk::RING_READ, vk::RING_WRITE}) {
    EXPECT_EQ(be32(&rec[56 + 4 * k]), a->ring_reg(false, k, 9)) << k;
    EXPECT_EQ(be32(&rec[72 + 4 * k]) - be32(&rec[72]), 0x200u * k) << k;
  }
  for (unsigned q : {5u, 9u, 21u}) EXPECT_EQ(a->rx_room(q), 127u) << q;
  EXPECT_EQ(dravi()["outstanding"], (long)RX_DESCS);
  EXPECT_EQ(a->reg(vk::MASK) & 0x020B0000u, 0u);
}

// Receive-done interrupts from two CPUs at once: no pending queue bit is lost,
// so every packet is recorded without waiting for the policer's tick.
TEST_F(VpktOne, ConcurrentInterruptsLoseNoQueue) {
  start();
  std::vector<std::thread> cpus;
  for (unsigned t = 0; t < 2; t++)
    cpus.emplace_back([this, t] {
      for (unsigned i = 0; i < 60; i++)
        for (unsigned q : {10u + t, 12u + t}) a->traffic({.queue = q, .len = 64});
    });
  for (auto &c : cpus) c.join();
  size_t got = 0;
  for (int round = 0; round < 4; round++) got += pull().size();
  EXPECT_EQ(got, 240u);
  EXPECT_EQ(a->reg(vk::MASK) & 0x020B0000u, 0u);
}

TEST_F(VpktOne, HofpgaPacketTakesItsLengthFromItsOwnBytesBoundedByTheBuffer) {
  start();
  hw::VatekPunt h;
  h.queue = 2;
  h.header[21] = 0xff;
  h.data.assign(300, 0x5a);
  h.data[2] = h.data[3] = 0;  // no cell-count delta
  h.data[2 + 2] = 3;  // its own header, 2 bytes in: 3 cells, adjust 10 -> 3*64-10+48 = 230
  h.data[2 + 3] = 10;
  ASSERT_TRUE(a->punt(h));
  // A length far beyond the buffer is cut at the buffer's end.
  h.data[2 + 2] = 255;
  h.data[2 + 3] = 0;
  ASSERT_TRUE(a->punt(h));
  std::vector<Pkt> got = pull();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].len, (std::vector<unsigned>{230}));
  EXPECT_EQ(got[0].bytes[2], 3u);
  EXPECT_EQ(got[0].bytes[3], 10u);
  EXPECT_EQ(got[1].len, (std::vector<unsigned>{512 - 194}));
  EXPECT_EQ(dravi()["outstanding"], (long)RX_DESCS);
}

TEST_F(VpktOne, SchedulerServesTwelveFourFourUnderThePolicer) {
  // Queued before the start: 21 expedite, 3 high, 8 low. Queue 21 gets 5 tokens a second.
  for (unsigned q : {21u, 3u, 8u}) ASSERT_EQ(a->traffic({.queue = q, .len = 64, .count = 40}), 40u);
  std::vector<uint8_t> pp(16);
  pp[3] = 21;
  pp[7] = 5;
  pp[11] = 10;
  pp[15] = 1;
  ASSERT_EQ(ioctl_rec(IOC_POLICER, pp), 0);
  start();
  std::vector<Pkt> got = pull();
  ASSERT_EQ(got.size(), 92u);
  std::string order;
  for (const Pkt &k : got) order += k.q == 21 ? 'e' : k.q == 3 ? 'h' : 'l';
  // 12 from the expedite queue on its 5 tokens, then it has none: high and low take turns.
  EXPECT_EQ(order.substr(0, 20), std::string(12, 'e') + "hhhhllll");
  EXPECT_EQ(order.find('e', 12), std::string::npos);
  EXPECT_EQ(order.substr(20, 8), "hhhhllll");

  // The tick refills it (its debt of -7 plus 5, compared as unsigned, tops it
  // up to the burst of 10): one more choice of up to 12 packets per second.
  for (int tick = 0; tick < 2; tick++) {
    sim_clock_advance_jiffies(250);
    got = pull();
    ASSERT_EQ(got.size(), 12u);
    for (const Pkt &k : got) EXPECT_EQ(k.q, 21u);
  }

  std::vector<uint8_t> sched(32);
  ASSERT_EQ(ioctl_rec(IOC_SCHED, sched), 0);
  EXPECT_EQ(be64(&sched[0]), 36u);
  EXPECT_EQ(be64(&sched[8]), 40u);
  EXPECT_EQ(be64(&sched[16]), 40u);
  std::vector<uint8_t> table(512);
  ASSERT_EQ(ioctl_rec(IOC_PP_TABLE, table), 0);
  EXPECT_EQ(be32(&table[16 * 21 + 4]), 5u);
  EXPECT_EQ(be32(&table[16 * 31 + 4]), 6000u);
  EXPECT_EQ(be32(&table[16 * 31 + 8]), 12000u);
}

TEST_F(VpktOne, QuotasComeFromTheControlDevice) {
  for (unsigned q : {21u, 3u}) ASSERT_EQ(a->traffic({.queue = q, .len = 64, .count = 20}), 20u);
  std::vector<uint8_t> quota = {2, 3, 4};
  ASSERT_EQ(ioctl_rec(IOC_QUOTA, quota), 0);
  start();
  std::string order;
  for (const Pkt &k : pull()) order += k.q == 21 ? 'e' : 'h';
  // The first cycle still runs on the quotas it started with; the next ones on the new.
  EXPECT_EQ(order.substr(0, 26), std::string(12, 'e') + "hhhh" + "eehhh" + "eehhh");
}

TEST_F(VpktOne, TransmitThinningRingFullAndRefusals) {
  start();
  a->tx_hold(true);
  // Queue 2 holds 32 descriptors: 31 packets at most.
  for (int i = 0; i < 32; i++) ASSERT_GT(tx(0, 2, 148), 0);
  std::vector<uint8_t> ring = tx_ring(0, 2);
  EXPECT_EQ(be64(&ring[8]), 31u);
  EXPECT_EQ(be64(&ring[16]), 31u * 100);
  EXPECT_EQ(be64(&ring[32]), 1u);  // ring full
  for (unsigned k : {vk::RING_START, vk::RING_END, vk::RING_READ, vk::RING_WRITE}) {
    EXPECT_EQ(be32(&ring[56 + 4 * k]), a->ring_reg(true, k, 2)) << k;
    EXPECT_EQ(be32(&ring[72 + 4 * k]) - be32(&ring[72]), 0x200u * k) << k;
  }
  EXPECT_EQ(dravi()["outstanding"], (long)RX_DESCS + 31);
  a->tx_hold(false);
  sim_settle();
  std::vector<hw::VatekSent> sent = a->sent();
  ASSERT_EQ(sent.size(), 31u);
  for (size_t i = 0; i < sent.size(); i++) {
    EXPECT_EQ(sent[i].queue, 2u);
    EXPECT_EQ(sent[i].control & 0xffff, 100u);
    EXPECT_EQ(sent[i].control & ~0x0200ffffu, 0xC0F00000u);
    // The first descriptor and every eighth after it raise the completion interrupt.
    EXPECT_EQ((sent[i].control & 0x02000000u) == 0, i % 8 == 0) << i;
    // The caller's header, cell count 3 and length adjust 92 (148 = 3 x 64 - 92 + 48).
    EXPECT_EQ(sent[i].header[2], 3u);
    EXPECT_EQ(sent[i].header[3], 92u);
    EXPECT_EQ(sent[i].header[4], 0x84u);
    EXPECT_EQ(sent[i].data[0], 0u);
    EXPECT_EQ(sent[i].data[99], 99u);
  }
  // Reaped up to the ASIC's read pointer: every buffer is back.
  EXPECT_EQ(dravi()["outstanding"], (long)RX_DESCS);

  // Refusals: header only, shorter than a header, queue 4, an ASIC that is not there.
  a->clear_sent();
  for (auto [asic_no, q, len] : {std::array<unsigned, 3>{0, 1, 48}, {0, 1, 20}, {0, 4, 100}, {1, 1, 100}, {3, 1, 100}})
    EXPECT_GT(tx(asic_no, q, len), 0);  // the last: 3 names ASIC 0 on this board
  sim_settle();
  EXPECT_EQ(a->sent().size(), 1u);
  EXPECT_EQ(be64(&tx_ring(0, 1)[48]), 2u);  // zero payload
  // The one sent is the 32nd descriptor of the ASIC: no completion interrupt,
  // it waits on its ring for the next one of its queue that raises it.
  EXPECT_EQ(dravi()["outstanding"], (long)RX_DESCS + 1);
  ASSERT_GT(tx(0, 1, 100), 0);
  sim_settle();
  EXPECT_EQ(dravi()["outstanding"], (long)RX_DESCS);
}

TEST_F(VpktOne, DestinationIndexAndThinningAreTunable) {
  start();
  ASSERT_GT(p->write_file(SYS + "tbpkt_set_rx_di", "33"), 0);
  EXPECT_EQ(p->read_file(SYS + "tbpkt_set_rx_di"), "di is 32\n");
  ASSERT_GT(p->write_file(SYS + "tbpkt_set_rx_di", "5"), 0);
  ASSERT_GT(p->write_file(SYS + "tbpkt_set_tx_intr_dis_cnt", "11"), 0);
  ASSERT_GT(p->write_file(SYS + "tbpkt_set_tx_intr_dis_cnt", "0"), 0);
  for (int i = 0; i < 3; i++) ASSERT_GT(tx(0, 0, 100), 0);
  sim_settle();
  std::vector<hw::VatekSent> sent = a->sent();
  ASSERT_EQ(sent.size(), 3u);
  for (const auto &s : sent) {
    EXPECT_EQ(s.control & 0x02000000u, 0u);
    EXPECT_EQ(be32(&s.header[0]), 0xA0000000u | 2u << 8 | 76u);
    EXPECT_EQ(be32(&s.header[4]), 0x4705u);
    EXPECT_EQ(s.header[20], 0u);
  }
}

// The three tuning files: a decimal value up to the file's bound is taken
// (with its trace line), any other is ignored; every write takes its count.
TEST_F(VpktOne, TuningFilesTakeValuesUpToTheirBound) {
  struct Case {
    const char *file, *shown, *trace;
    int dflt, max;
  };
  const Case cases[] = {
      {.file = "tbpkt_set_rx_di", .shown = "di is ", .trace = "TBPKT: setting di to ", .dflt = 32, .max = 32},
      {.file = "tbpkt_set_bmcast", .shown = "bmcast is ", .trace = "TBPKT: setting bmcast to ", .dflt = 0, .max = 1},
      {.file = "tbpkt_set_tx_intr_dis_cnt",
       .shown = "tx_intr_dis_cnt is ",
       .trace = "TBPKT: setting tx_intr_dis_cnt to ",
       .dflt = 8,
       .max = 10},
  };
  ASSERT_GT(p->write_file("/proc/sys/tbpktdrv/tbpkt_trace_enable", "1"), 0);
  for (const Case &c : cases) {
    auto shown = [&] { return p->read_file(SYS + c.file).substr(0, strlen(c.shown) + 3); };
    auto line = [&](int v) { return std::string(c.shown) + std::to_string(v) + "\n"; };
    EXPECT_EQ(shown().substr(0, line(c.dflt).size()), line(c.dflt)) << c.file;
    for (const std::string bad : {std::to_string(c.max + 1), std::string("-1")}) {
      EXPECT_EQ(p->write_file(SYS + c.file, bad), (long)bad.size()) << c.file;
      EXPECT_EQ(shown().substr(0, line(c.dflt).size()), line(c.dflt)) << c.file << " " << bad;
    }
    EXPECT_FALSE(klog_has(c.trace)) << c.file;
    EXPECT_EQ(p->write_file(SYS + c.file, std::to_string(c.max)), (long)std::to_string(c.max).size());
    EXPECT_EQ(shown().substr(0, line(c.max).size()), line(c.max)) << c.file;
    EXPECT_TRUE(klog_has(c.trace + std::to_string(c.max))) << c.file;
  }
}

TEST_F(VpktOne, ErrorsAreCountedAndTheTaskletEnds) {
  start();
  // The second receive error finds its source masked by the first: it stays
  // in the status register until the tasklet, run by the packets, retires it.
  a->rx_error(1u << 5);
  a->rx_error(1u << 6);
  EXPECT_EQ(a->reg(vk::RX_ERROR), 1u << 6);
  ASSERT_EQ(a->traffic({.queue = 5, .len = 64, .count = 2}), 2u);
  a->tx_error(1);
  a->tx_error(2);
  sim_settle();
  EXPECT_EQ(pull().size(), 2u);
  // Everything acknowledged, every packet source open again.
  EXPECT_EQ(a->reg(vk::RX_ERROR), 0u);
  EXPECT_EQ(a->reg(vk::TX_STATUS), 0u);
  EXPECT_EQ(a->reg(vk::IND_STATUS) & 0x020B0000u, 0u);
  EXPECT_EQ(a->reg(vk::MASK) & 0x020B0000u, 0u);
  std::vector<uint8_t> info(48);
  ASSERT_EQ(ioctl_rec(IOC_RX_INTR, info), 0);
  EXPECT_EQ(be32(&info[0]), 0u);
  EXPECT_GE(be64(&info[16]), 1u);
  EXPECT_EQ(be64(&tx_ring(0, 1)[24]) + be64(&tx_ring(0, 2)[24]), 2u);
  // And it still works.
  ASSERT_EQ(a->traffic({.queue = 6, .len = 64}), 1u);
  EXPECT_EQ(pull().size(), 1u);
}

// Each packet source raised as a wire sets the packet engine's status, which
// the driver acknowledges: the board settles with nothing pending (a source
// latched where the driver cannot clear it would interrupt forever), and once
// the tasklet has run every source is open again.
TEST_F(VpktOne, RaisedPacketSourcesEndOnceAcknowledged) {
  start();
  for (uint32_t src : {vk::SRC_RX_DONE, vk::SRC_RX_ERROR, vk::SRC_TX_ERROR, vk::SRC_TX_DONE,
                       vk::PACKET_SOURCES}) {
    a->raise_irq(src);
    sim_settle();
    EXPECT_EQ(a->reg(vk::PENDING) & vk::PACKET_SOURCES, 0u) << std::hex << src;
  }
  ASSERT_EQ(a->traffic({.queue = 3, .len = 64}), 1u);
  EXPECT_EQ(pull().size(), 1u);
  EXPECT_EQ(a->reg(vk::MASK) & vk::PACKET_SOURCES, 0u);
}

TEST_F(VpktOne, DiagnosticFilesAndReports) {
  start();
  ASSERT_EQ(a->traffic({.queue = 7, .len = 64, .count = 2}), 2u);
  sim_settle();
  ASSERT_GT(p->write_file(SYS + "asic0/test_rx_asic0", "0"), 0);
  EXPECT_EQ(pull().size(), 1u);  // the oldest was taken by the diagnostic receive
  ASSERT_GT(p->write_file(SYS + "asic0/test_tx_asic0", "1"), 0);
  sim_settle();
  ASSERT_EQ(a->sent().size(), 1u);
  EXPECT_EQ(a->sent()[0].data.size(), 320u - 48);
  EXPECT_EQ(dravi()["outstanding"], (long)RX_DESCS);

  std::string rx = p->read_file(SYS + "asic0/rx_asic0_stat");
  EXPECT_NE(rx.find("RxPacketMtu       0x618\n"), std::string::npos) << rx;
  EXPECT_NE(rx.find("RxPacketCount     0x2\n"), std::string::npos) << rx;
  std::string tx0 = p->read_file(SYS + "asic0/tx_1");
  EXPECT_NE(tx0.find("PktTxCount        0x0000000000000001"), std::string::npos) << tx0;
  ASSERT_GT(p->write_file(SYS + "asic0/clear_tx_asic0_stat", "4"), 0);
  EXPECT_NE(p->read_file(SYS + "asic0/tx_1").find("PktTxCount        0x0000000000000000"), std::string::npos);
  ASSERT_GT(p->write_file(SYS + "asic0/clear_rx_asic0_stat", "32"), 0);
  EXPECT_NE(p->read_file(SYS + "asic0/rx_7").find("PktCount             0x0\n"), std::string::npos);
  ASSERT_GT(p->write_file(SYS + "asic0/rx_asic0_stat", "x"), 0);
  EXPECT_EQ(a->reg(vk::RX_PKTS_LO), 0u);

  // The trace sysctl.
  EXPECT_EQ(p->read_file("/proc/sys/tbpktdrv/tbpkt_trace_enable"), "0\n");
  ASSERT_GT(p->write_file("/proc/sys/tbpktdrv/tbpkt_trace_enable", "1\n"), 0);
  EXPECT_TRUE(klog_has("TBPKT: trace changed - value 1"));
}

TEST_F(VpktOne, ControlDeviceCommands) {
  int fd = (int)p->open("/dev/vpktdrv");
  EXPECT_EQ(p->ioctl(fd, IOC_NOP1, 0), 0);
  EXPECT_EQ(p->ioctl(fd, 0x20004C30, 0), -ENOTTY);
  EXPECT_EQ(p->ioctl(fd, 0x40044C99, 0), -ENOTTY);
  uint8_t version[8] = {};
  EXPECT_EQ(p->ioctl_rec(fd, IOC_VERSION, version, sizeof version), 0);
  EXPECT_EQ(be32(version), 0u);
  EXPECT_EQ(be32(version + 4), 1u);
  // 24 bytes are copied whatever the number encodes: 4 bytes at the end of a mapping fail.
  uint32_t page = p->alloc(8192);
  ASSERT_EQ(p->munmap(page + 4096, 4096), 0);
  EXPECT_EQ(p->ioctl(fd, IOC_RX_STATS, page + 4096 - 4), -EINVAL);
  EXPECT_EQ(p->ioctl(fd, IOC_RX_STATS, page), 0);
  EXPECT_EQ(p->ioctl(fd, IOC_POLICER, 0), -EINVAL);
  EXPECT_TRUE(klog_has("TBPD punt policer : copy failure"));
  // Queues and ASICs out of range are refused, not used.
  uint8_t ring[96] = {40};
  EXPECT_EQ(p->ioctl_rec(fd, IOC_RX_RING, ring, sizeof ring), -EINVAL);
  uint8_t txr[96] = {0, 4};
  EXPECT_EQ(p->ioctl_rec(fd, IOC_TX_RING, txr, sizeof txr), -EINVAL);
  // Policer settings for queue 32 change nothing.
  uint8_t pp[16] = {0, 0, 0, 32, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(p->ioctl_rec(fd, IOC_POLICER, pp, sizeof pp), 0);
  std::vector<uint8_t> summary(640);
  EXPECT_EQ(p->ioctl_rec(fd, IOC_SUMMARY, summary.data(), summary.size()), 0);
  for (size_t i = 0x220; i < 0x240; i++) EXPECT_EQ(summary[i], 0u);
  EXPECT_EQ(p->ioctl(fd, IOC_CLEAR, 0), 0);
  p->close(fd);
}

TEST_F(VpktOne, InjectedPacketsGoBackToDravi) {
  start();
  ASSERT_GT(p->write_file("/proc/dravi", "inject 0 1 100,200,300"), 0);
  ASSERT_GT(p->write_file("/proc/dravi", "inject 4 1"), 0);
  EXPECT_EQ(p->write_file("/proc/dravi", "inject 1 1 100"), -EINVAL);
  std::string many = "inject 2 1 ";
  for (int i = 0; i < 129; i++) many += (i ? "," : "") + std::string("1");
  EXPECT_EQ(p->write_file("/proc/dravi", many), -EINVAL);
  auto d = dravi();
  EXPECT_EQ(d["injected"], 2) << p->read_file("/proc/dravi");
  EXPECT_EQ(d["refused"], 2);
  EXPECT_EQ(d["outstanding"], (long)RX_DESCS);
}

TEST(VpktBoard, TwoAsicsOnePunting) {
  boot(asic_board(20, {ASIC_BAR0, ASIC_BAR1}));
  UserProcess p("tebo");
  load_vatek(p);
  ASSERT_EQ(p.insmod("dravi"), 0);
  ASSERT_EQ(p.insmod("vpktdrv", "asic_punting_packets=1"), 0);
  ASSERT_EQ(p.insmod("tmod_vpkt"), 0);
  hw::VatekAsic *a0 = asic(0), *a1 = asic(1);
  EXPECT_EQ(a0->ring_reg(false, vk::RING_START, 0), 0u);
  EXPECT_EQ(a1->rx_room(0), 255u);
  EXPECT_EQ(p.read_file(SYS + "asic0/rx_5"), "This asic does not do Rx\n");
  EXPECT_EQ(p.read_file(SYS + "asic0/rx_asic0_stat"), "This asic does not do Rx\n");
  ASSERT_GT(p.write_file(SYS + "tbpkt_start", "1"), 0);
  sim_settle();
  EXPECT_EQ(a0->reg(vk::MASK) & 0x020B0000u, 0u);
  ASSERT_EQ(a1->traffic({.queue = 12, .len = 700}), 1u);
  sim_settle();
  std::string line = p.read_file("/proc/tmod_vpkt");
  EXPECT_EQ(line.substr(0, 13), "q=12 parts=3 ");
  for (unsigned n : {0u, 1u})
    EXPECT_GT(p.write_file("/proc/tmod_vpkt", "tx " + std::to_string(n) + " 3 200"), 0);
  sim_settle();
  EXPECT_EQ(a0->sent().size(), 1u);
  EXPECT_EQ(a1->sent().size(), 1u);
  EXPECT_EQ(a0->reg(vk::MASK) & 0x020B0000u, 0u);
  EXPECT_EQ(a1->reg(vk::MASK) & 0x020B0000u, 0u);
}

TEST(VpktBoard, NoAsicLoadsStartsNothingAndUnloads) {
  boot(asic_board(21, {}));
  UserProcess p("tebo");
  load_vatek(p);
  ASSERT_EQ(p.insmod("dravi"), 0);
  ASSERT_EQ(p.insmod("vpktdrv", "asic_punting_packets=5"), 0);
  ASSERT_GT(p.write_file(SYS + "tbpkt_start", "1"), 0);
  sim_clock_advance_jiffies(1000);
  sim_settle();
  EXPECT_EQ(p.rmmod("vpktdrv"), 0);
  EXPECT_EQ(p.rmmod("dravi"), 0);
}

TEST(VpktBoard, FailedLoadsLeaveNothingBehind) {
  boot(asic_board(16, {ASIC_BAR0}));
  UserProcess p("insmod");
  load_vatek(p);
  ASSERT_EQ(p.insmod("dravi"), 0);
  sim_fail_nth(SIM_FAULT_IOREMAP, 1);
  EXPECT_EQ(p.insmod("vpktdrv"), -EFAULT);
  EXPECT_TRUE(klog_has("TBPKT : mem remap failed"));
  // Allocations failing one after the other through the load, rings included.
  for (int n : {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 400, 3000}) {
    sim_fail_nth(SIM_FAULT_ALLOC, n);
    long r = p.insmod("vpktdrv");
    sim_fail_nth(SIM_FAULT_ALLOC, 0);
    if (r == 0) ASSERT_EQ(p.rmmod("vpktdrv"), 0) << n;
    EXPECT_FALSE(exists(p, "/dev/vpktdrv")) << n;
    EXPECT_FALSE(exists(p, SYS + "tbpkt_start")) << n;
    std::string d = p.read_file("/proc/dravi");
    EXPECT_EQ(d.substr(0, d.find('\n')), "outstanding 0") << n;
  }
  ASSERT_EQ(p.insmod("vpktdrv"), 0);
}

// Every sysfs failure of a load on a two-ASIC board: a missing directory
// leaves the load going without it, a missing file fails the load (-1; the
// device node's own sysfs entries -ENODEV) with nothing of the tree left;
// unloading a load that went on removes the rest.
TEST(VpktBoard, TwoAsicsEverySysfsFailureLeavesNoTree) {
  boot(asic_board(20, {ASIC_BAR0, ASIC_BAR1}));
  UserProcess p("insmod");
  load_vatek(p);
  ASSERT_EQ(p.insmod("dravi"), 0);
  ASSERT_EQ(p.insmod("vpktdrv"), 0);
  ASSERT_EQ(p.rmmod("vpktdrv"), 0);
  constexpr int kNever = 1 << 30;
  sim_task_fail_nth(p.task(), SIM_FAULT_SYSFS, kNever);
  ASSERT_EQ(p.insmod("vpktdrv"), 0);
  const int points = kNever - sim_task_fail_pending(p.task(), SIM_FAULT_SYSFS);
  sim_task_fail_nth(p.task(), SIM_FAULT_SYSFS, 0);
  ASSERT_EQ(p.rmmod("vpktdrv"), 0);
  sim_settle();
  const unsigned long nodes = sim_vnodes_alive();
  int failed = 0, went_on = 0;
  for (int n = 1; n <= points; n++) {
    sim_task_fail_nth(p.task(), SIM_FAULT_SYSFS, n);
    long r = p.insmod("vpktdrv");
    sim_task_fail_nth(p.task(), SIM_FAULT_SYSFS, 0);
    if (r == 0) {
      went_on++;
      ASSERT_EQ(p.rmmod("vpktdrv"), 0) << n;
    } else {
      failed++;
      EXPECT_TRUE(r == -1 || r == -ENODEV) << n << ": " << r;
    }
    EXPECT_FALSE(exists(p, SYS + "tbpkt_start")) << n;
    sim_settle();
    EXPECT_EQ(sim_vnodes_alive(), nodes) << "failure " << n << " of " << points;
  }
  // The top directory, two ASIC directories and the fix-up half's files go on.
  EXPECT_GE(went_on, 3);
  EXPECT_GE(failed, 4 + 2 * 42);
}

// User space writing the start switch while the load is still under way: at
// the nth operation of a kind that the load does (which fails), another
// process writes the switch and reads it back before the load goes on.
struct MidLoadStart {
  UserProcess *writer;
  long wrote = 0;
  std::string shown;
  uint32_t mask = 0;

  long insmod(UserProcess &p, sim_fault kind, int nth) {
    sim_fault_set_hook(
        [](sim_fault, void *ctx) {
          auto *s = static_cast<MidLoadStart *>(ctx);
          std::thread t([s] {
            s->wrote = s->writer->write_file(SYS + "tbpkt_start", "1\n");
            s->shown = s->writer->read_file(SYS + "tbpkt_start");
            s->mask = asic(0)->reg(vk::MASK);
          });
          t.join();
        },
        this);
    sim_task_fail_nth(p.task(), kind, nth);
    long r = p.insmod("vpktdrv");
    sim_task_fail_nth(p.task(), kind, 0);
    sim_fault_set_hook(nullptr, nullptr);
    return r;
  }
};

struct Census {
  unsigned long pages, vnodes;
  unsigned kthreads, msis;
  bool operator==(const Census &o) const = default;
};
Census census() {
  sim_settle();
  sim_slab_shrink();
  return {nr_free_pages(), sim_vnodes_alive(), sim_kthreads_alive(), sim_msi_in_use()};
}

class VpktMidLoadStart : public ::testing::Test {
 protected:
  void SetUp() override {
    boot(asic_board(16, {ASIC_BAR0}));
    insmod_ = std::make_unique<UserProcess>("insmod");
    tebo_ = std::make_unique<UserProcess>("tebo");
    p = insmod_.get();
    w = tebo_.get();
    start.writer = w;
    load_vatek(*p);
    ASSERT_EQ(p->insmod("dravi"), 0);
    a = asic(0);
  }
  // Allocations of a whole load, counted on a load that succeeds.
  int allocations() {
    constexpr int kNever = 1 << 30;
    EXPECT_EQ(p->insmod("vpktdrv"), 0);  // the caches a load warms
    EXPECT_EQ(p->rmmod("vpktdrv"), 0);
    sim_task_fail_nth(p->task(), SIM_FAULT_ALLOC, kNever);
    EXPECT_EQ(p->insmod("vpktdrv"), 0);
    int n = kNever - sim_task_fail_pending(p->task(), SIM_FAULT_ALLOC);
    sim_task_fail_nth(p->task(), SIM_FAULT_ALLOC, 0);
    EXPECT_EQ(p->rmmod("vpktdrv"), 0);
    return n;
  }
  // The running driver's own callbacks take packets, and vatek_pci holds it.
  void expect_started() {
    ASSERT_EQ(p->insmod("tmod_vpkt"), 0);
    EXPECT_EQ(w->read_file(SYS + "tbpkt_start"), "Tebo packet driver initialized\n");
    EXPECT_EQ(a->reg(vk::MASK) & vk::PACKET_SOURCES, 0u);
    EXPECT_FALSE(klog_has("error in registering"));
    ASSERT_EQ(a->traffic({.queue = 12, .len = 200}), 1u);
    sim_settle();
    EXPECT_EQ(w->read_file("/proc/tmod_vpkt").substr(0, 13), "q=12 parts=1 ");
    ASSERT_EQ(p->rmmod("tmod_vpkt"), 0);
    EXPECT_EQ(p->rmmod("vpktdrv"), -EWOULDBLOCK);
  }
  std::unique_ptr<UserProcess> insmod_, tebo_;
  UserProcess *p = nullptr, *w = nullptr;
  MidLoadStart start;
  hw::VatekAsic *a = nullptr;
};

// A load that fails at its last step that can fail (the rings, after the
// sysfs tree) after the start switch was written: nothing is hooked, nothing
// of the module runs afterwards, nothing is left, and the next load starts.
TEST_F(VpktMidLoadStart, FailedLoadLeavesNothingHookedAndTheNextLoadStarts) {
  int last = allocations();
  w->read_file("/proc/dravi");  // the writer's own memory, in place before the count
  const Census base = census();
  EXPECT_EQ(start.insmod(*p, SIM_FAULT_ALLOC, last), -ENOMEM);
  EXPECT_TRUE(klog_has("TBPKT: fatal: dma initialization of asic failed"));
  EXPECT_GT(start.wrote, 0);
  EXPECT_EQ(start.shown, "Tebo packet driver not initialized\n");
  EXPECT_FALSE(exists(*w, SYS + "tbpkt_start"));
  EXPECT_EQ(a->reg(vk::MASK) & vk::PACKET_SOURCES, vk::PACKET_SOURCES);
  EXPECT_EQ(census(), base);
  std::string d = w->read_file("/proc/dravi");
  EXPECT_EQ(d.substr(0, d.find('\n')), "outstanding 0");
  // Packets and several policer periods pass: no timer, tasklet or callback
  // of the module touches the ASIC.
  a->clear_log();
  a->raise_irq(vk::SRC_RX_DONE | vk::SRC_TX_DONE);
  sim_clock_advance_jiffies(3 * 250);
  sim_settle();
  for (const hw::VatekAccess &x : a->writes()) ADD_FAILURE() << std::hex << "write of 0x" << x.offset;
  a->lower_irq(vk::SRC_RX_DONE | vk::SRC_TX_DONE);

  ASSERT_EQ(p->insmod("vpktdrv"), 0);
  ASSERT_GT(w->write_file(SYS + "tbpkt_start", "1\n"), 0);
  sim_settle();
  expect_started();
}

// A start written while a load that then succeeds is under way (here at its
// first thread, which it can do without) hooks once the load has ended.
TEST_F(VpktMidLoadStart, StartWrittenDuringALoadHooksWhenItEnds) {
  ASSERT_EQ(start.insmod(*p, SIM_FAULT_THREAD, 1), 0);
  EXPECT_GT(start.wrote, 0);
  EXPECT_EQ(start.shown, "Tebo packet driver not initialized\n");
  EXPECT_EQ(start.mask & vk::PACKET_SOURCES, vk::PACKET_SOURCES);
  sim_settle();
  expect_started();
}

}  // namespace
