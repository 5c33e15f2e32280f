// The packet road through the fix-up devices /dev/vkif_rx and /dev/vkif_tx,
// driven as the forwarding ASIC (the device model's packet engine), as the
// fix-up manager and as a punt consumer (tools/actors), through system calls.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <sstream>

#include "fixup_manager.h"
#include "linux/sched.h"
#include "programs.h"
#include "hw/vatek_asic.h"
#include "user/process.h"
#include "uapi/asm/fcntl.h"
#include "uapi/asm/signal.h"
#include "vatek_board.h"
#include "vpkt/vkif.h"

using namespace boardtest;
using namespace rpactors;

namespace {

const std::string SYS = "/sys/dev/char/tbpktdrv/";
constexpr unsigned RX_DESCS = 4736;
constexpr uint32_t POOL = 16384;

std::vector<uint8_t> bytes(size_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = (uint8_t)(first + i);
  return v;
}

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A QRX header of `l` bytes with the given packet and total lengths.
std::vector<uint8_t> qrx_raw(size_t l, uint16_t packet_len, uint16_t total_len) {
  std::vector<uint8_t> h = bytes(l, 0xA0);
  h[6] = (uint8_t)(packet_len >> 8), h[7] = (uint8_t)packet_len;
  h[8] = (uint8_t)(total_len >> 8), h[9] = (uint8_t)total_len;
  return h;
}
// One that announces `payload` bytes after its own `l`.
std::vector<uint8_t> qrx(size_t l, uint16_t payload) { return qrx_raw(l, payload, (uint16_t)(payload + l)); }

class Vkif : public ::testing::Test {
 protected:
  void SetUp() override {
    boot(asic_board(16, {ASIC_BAR0}));
    p = std::make_unique<UserProcess>("tebo_mgr");
    load_vatek(*p);
    ASSERT_EQ(p->insmod("dravi"), 0);
    ASSERT_EQ(p->insmod("vpktdrv"), 0);
    a = asic(0);
    ASSERT_GT(p->write_file(SYS + "tbpkt_start", "1\n"), 0);
    sim_settle();
    mgr = std::make_unique<FixupManager>(*p);
    ASSERT_EQ(mgr->open(), 0);
    consumer = std::make_unique<PuntConsumer>(*p);
    ASSERT_EQ(consumer->open(), 0);
  }
  void TearDown() override {
    consumer.reset();
    mgr.reset();
    sim_settle();  // the test's process ends with no board thread running
  }
  long outstanding() {
    std::string d = p->read_file("/proc/dravi");
    return std::stol(d.substr(d.find(' ') + 1));
  }
  // Once traffic stops: every particle and dravi buffer is back, the rings'
  // own buffers aside.
  void expect_all_back() {
    sim_settle();
    std::vector<uint32_t> st = mgr->stats();
    ASSERT_EQ(st.size(), (size_t)TBIF_STATS_WORDS);
    EXPECT_EQ(st[TBIF_ST_FREE], POOL - RX_DESCS);
    EXPECT_EQ(st[TBIF_ST_DEAD], 0u);
    EXPECT_EQ(st[TBIF_ST_COAL_FREE], coalescing() ? 8192u : 0u);
    EXPECT_EQ(outstanding(), (long)RX_DESCS) << p->read_file("/proc/dravi");
  }
  bool coalescing() { return exists(*p, "/proc/sys/tbif/dma_coalesce_status"); }
  hw::VatekPunt punt(unsigned queue, size_t len) {
    hw::VatekPunt pk = hw::VatekAsic::make_packet({.queue = queue, .len = len}, (uint32_t)a->rx_punted());
    EXPECT_TRUE(a->punt(pk));
    sim_settle();
    return pk;
  }
  std::vector<Delivered> delivered() {
    std::vector<Delivered> v;
    Delivered d;
    while (consumer->receive(&d)) v.push_back(d);
    return v;
  }
  std::unique_ptr<UserProcess> p;
  std::unique_ptr<FixupManager> mgr;
  std::unique_ptr<PuntConsumer> consumer;
  hw::VatekAsic *a = nullptr;
};

TEST_F(Vkif, PuntBecomesTypeOneRequestAndArrivesAtTheConsumer) {
  hw::VatekPunt pk = punt(4, 200);
  FixupRequest req;
  ASSERT_EQ(mgr->read_request(FixupManager::RX, &req), 146);
  EXPECT_EQ(req.version, 1);
  EXPECT_EQ(req.queue(), 4u);
  EXPECT_EQ(req.source(), 1u);
  EXPECT_EQ(req.word & 0x061FFFFFu, 0u);
  EXPECT_EQ(req.parts, 5u);
  EXPECT_LT(req.handle, POOL);  // a particle number, never an address
  EXPECT_EQ(req.pkt_len, 200u);
  EXPECT_EQ(req.seq, 0u);
  EXPECT_EQ(req.asic_hdr, std::vector<uint8_t>(pk.header.begin(), pk.header.end()));
  EXPECT_EQ(req.sample, std::vector<uint8_t>(pk.data.begin(), pk.data.begin() + 64));
  EXPECT_EQ(mgr->read_request(FixupManager::RX, &req), -EAGAIN);

  ASSERT_EQ(mgr->answer(FixupManager::RX, {.queue = 7, .dest = VKIF_SRC_GARND}), 32);
  std::vector<Delivered> got = delivered();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].instance, 0u);
  EXPECT_EQ(got[0].bytes, pk.data);
  std::vector<uint32_t> st = mgr->stats();
  EXPECT_EQ(st[TBIF_ST_FROM_ASIC], 1u);
  EXPECT_EQ(st[TBIF_ST_TO_GARND], 1u);
  EXPECT_EQ(st[TBIF_ST_MGR_CONNECTED], 2u);
  expect_all_back();
}

// The edits of an answer, on a one-particle and a four-particle packet, and
// what each consumer then receives.
TEST_F(Vkif, AnswersEditThePacketAndReachEachConsumer) {
  const std::vector<uint8_t> hdr = bytes(48, 0x30), pre = bytes(192, 0x90), rw = {1, 2, 3, 4};
  struct Case {
    const char *name;
    FixupAnswer ans;
    std::function<std::vector<uint8_t>(const std::vector<uint8_t> &)> expect;
  };
  std::vector<Case> cases = {
      {"plain to PTP", {.dest = VKIF_SRC_PTP}, [](auto &d) { return d; }},
      {"new header to pyrend", {.dest = VKIF_SRC_PYREND, .asic_hdr = hdr}, [&](auto &d) { return cat(hdr, d); }},
      {"prepend the whole headroom",
       {.dest = VKIF_SRC_GARND, .prepend = true, .prepend_bytes = pre},
       [&](auto &d) { return cat(pre, d); }},
      {"rewrite 14 bytes as 4, sample echoed",
       {.dest = VKIF_SRC_GARND, .sample = bytes(64, 0), .echo_sample = true, .rewrite = true, .rw_old = 14,
        .rw_bytes = rw},
       [&](auto &d) { return cat(rw, std::vector<uint8_t>(d.begin() + 14, d.end())); }},
      {"new header and prepend",
       {.dest = VKIF_SRC_PTP, .asic_hdr = hdr, .prepend = true, .prepend_bytes = bytes(8, 0x50)},
       [&](auto &d) { return cat(cat(bytes(8, 0x50), hdr), d); }},
      {"rewrite 200 bytes away under a new header",
       {.dest = VKIF_SRC_GARND, .asic_hdr = hdr, .rewrite = true, .rw_old = 200},
       [&](auto &d) { return cat(hdr, std::vector<uint8_t>(d.begin() + 200, d.end())); }},
  };
  for (size_t len : {200u, 1000u}) {
    for (const Case &c : cases) {
      hw::VatekPunt pk = punt(9, len);
      FixupRequest req;
      ASSERT_GT(mgr->read_request(FixupManager::RX, &req), 0) << c.name;
      ASSERT_GT(mgr->answer(FixupManager::RX, c.ans), 0) << c.name;
      std::vector<Delivered> got = delivered();
      ASSERT_EQ(got.size(), 1u) << c.name << " " << len;
      EXPECT_EQ(got[0].instance, c.ans.dest) << c.name;
      EXPECT_EQ(got[0].bytes, c.expect(pk.data)) << c.name << " " << len;
    }
  }
  std::vector<uint32_t> st = mgr->stats();
  EXPECT_EQ(st[TBIF_ST_TO_GARND] + st[TBIF_ST_TO_PTP] + st[TBIF_ST_TO_PYREND], 12u);
  // Nothing left to deliver: dropped, its buffer back.
  punt(9, 200);
  ASSERT_GT(mgr->read_request(FixupManager::RX, nullptr), 0);
  ASSERT_GT(mgr->answer(FixupManager::RX, {.dest = VKIF_SRC_GARND, .rewrite = true, .rw_old = 200}), 0);
  EXPECT_TRUE(delivered().empty());
  EXPECT_EQ(mgr->stats()[TBIF_ST_RX_DROPS], 1u);
  expect_all_back();
}

TEST_F(Vkif, InjectionBecomesTypeTwoRequestAndReachesTheTransmitRing) {
  std::vector<uint8_t> f0 = cat(qrx(20, 580), bytes(80, 0)), f1 = bytes(200, 0x40), f2 = bytes(300, 0x80);
  ASSERT_GT(consumer->inject(0, 1, {f0, f1, f2}), 0);
  FixupRequest req;
  ASSERT_EQ(mgr->read_request(FixupManager::TX, &req), 32 + 4 + 20 + 2 + 64);
  EXPECT_EQ(req.parts, 6u);
  EXPECT_EQ(req.queue(), 1u);
  EXPECT_EQ(req.source(), 0u);
  EXPECT_EQ(req.pkt_len, 600u);
  EXPECT_EQ(req.qrx_hdr, qrx(20, 580));
  EXPECT_EQ(req.sample, bytes(64, 0));
  std::vector<uint8_t> payload = cat(cat(bytes(80, 0), f1), f2);

  if (!coalescing()) {
    // Without transmit coalescing an ASIC answer is refused; the packet is dropped whole.
    ASSERT_GT(mgr->answer(FixupManager::TX, {.queue = 1, .dest = VKIF_SRC_ASIC}), 0);
    EXPECT_EQ(mgr->stats()[TBIF_ST_TX_DROPS], 1u);
    expect_all_back();
    GTEST_SKIP() << "transmit coalescing is not built";
  }
  const std::vector<uint8_t> hdr = bytes(48, 0x10);
  a->clear_sent();
  ASSERT_GT(mgr->answer(FixupManager::TX, {.queue = 1, .asic = 0, .dest = VKIF_SRC_ASIC, .asic_hdr = hdr}), 0);
  sim_settle();
  std::vector<hw::VatekSent> sent = a->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].queue, 1u);
  EXPECT_EQ(std::vector<uint8_t>(sent[0].header.begin() + 4, sent[0].header.end()),
            std::vector<uint8_t>(hdr.begin() + 4, hdr.end()));
  EXPECT_EQ(sent[0].data, payload);
  EXPECT_EQ(mgr->stats()[TBIF_ST_TO_ASIC], 1u);
  expect_all_back();
}

// Destinations that drop, each with its counter.
TEST_F(Vkif, DropsAreCountedByReason) {
  struct Case {
    FixupAnswer ans;
    int counter;
    const char *msg;
  } cases[] = {
      {{.dest = VKIF_SRC_GARND, .drop = true}, TBIF_ST_MGR_DROPS, nullptr},
      {{.dest = VKIF_SRC_LINUX}, TBIF_ST_TO_LINUX, "post_fixup_callback() - Linux msgsrc"},
      {{.dest = 9}, TBIF_ST_RX_DROPS, "post_fixup_callback() - Invalid msgsrc"},
  };
  for (const Case &c : cases) {
    punt(2, 300);
    ASSERT_GT(mgr->read_request(FixupManager::RX, nullptr), 0);
    std::vector<uint32_t> before = mgr->stats();
    ASSERT_GT(mgr->answer(FixupManager::RX, c.ans), 0);
    std::vector<uint32_t> after = mgr->stats();
    EXPECT_EQ(after[c.counter], before[c.counter] + 1) << c.counter;
    if (c.msg) EXPECT_TRUE(klog_has(c.msg));
    EXPECT_TRUE(delivered().empty());
  }
  expect_all_back();
}

// A buffer goes back to the pool it came from, whatever queue the answer gives
// the packet: queue 21's buffers are pool 2's.
TEST_F(Vkif, BuffersGoBackToThePoolTheyCameFrom) {
  auto frees = [&](const std::string &pool) {
    std::string d = p->read_file("/proc/dravi");
    size_t at = d.find(pool + " ");
    return at == std::string::npos ? -1L : std::stol(d.substr(at + pool.size() + 1));
  };
  long pool0 = frees("frees_pool0"), pool2 = frees("frees_pool2");
  punt(21, 200);
  ASSERT_GT(mgr->read_request(FixupManager::RX, nullptr), 0);
  ASSERT_GT(mgr->answer(FixupManager::RX, {.queue = 0, .drop = true}), 0);
  EXPECT_EQ(frees("frees_pool2"), pool2 + 1);
  EXPECT_EQ(frees("frees_pool0"), pool0);
  expect_all_back();
}

// A request whose copy to the manager faults is not lost: the read fails with
// -EFAULT and the next read gets the same request, number and all. An answer
// with no request read and unanswered has nothing to apply to.
TEST_F(Vkif, FaultingReadKeepsThePacketAndAnAnswerNeedsARequest) {
  EXPECT_EQ(mgr->answer(FixupManager::RX, {.drop = true}), -ENOENT);
  EXPECT_EQ(mgr->answer(FixupManager::TX, {.drop = true}), -ENOENT);
  hw::VatekPunt pk = punt(4, 200);
  EXPECT_EQ(p->read(mgr->fd(FixupManager::RX), 0x1000u, 256), -EFAULT);
  FixupRequest req;
  ASSERT_EQ(mgr->read_request(FixupManager::RX, &req), 146);
  EXPECT_EQ(req.seq, 0u);
  EXPECT_EQ(req.asic_hdr, std::vector<uint8_t>(pk.header.begin(), pk.header.end()));
  EXPECT_EQ(req.sample, std::vector<uint8_t>(pk.data.begin(), pk.data.begin() + 64));
  ASSERT_GT(mgr->answer(FixupManager::RX, {.drop = true}), 0);
  EXPECT_EQ(mgr->answer(FixupManager::RX, {.drop = true}), -ENOENT);
  EXPECT_EQ(mgr->stats()[TBIF_ST_NM_DROPS], 0u);
  expect_all_back();
}

TEST_F(Vkif, ShortBufferAndBadRequestsDropWithoutUsingANumber) {
  punt(4, 200);
  EXPECT_EQ(mgr->read_request(FixupManager::RX, nullptr, 100), 0);
  EXPECT_TRUE(klog_has("tbif: tbif_read() - user buffer too small"));
  // A 40-byte punt cannot hold its ASIC header.
  hw::VatekPunt small = hw::VatekAsic::make_packet({.queue = 4, .len = 0}, 0);
  small.header[2] = 0, small.header[3] = 8;  // 48 - 8 = 40 bytes
  ASSERT_TRUE(a->punt(small));
  sim_settle();
  EXPECT_EQ(mgr->read_request(FixupManager::RX, nullptr), 0);
  EXPECT_TRUE(klog_has("tbif: Dropping invalid packet ..."));
  // Injected packets with bad QRX headers.
  ASSERT_GT(consumer->inject(0, 1, {qrx_raw(20, 20, 20)}), 0);
  EXPECT_EQ(mgr->read_request(FixupManager::TX, nullptr), 0);
  EXPECT_TRUE(klog_has("tbif: Invalid QRX Header info :: total_len (20) / packet_len (20)"));
  ASSERT_GT(consumer->inject(0, 1, {qrx_raw(20, 0, 40)}), 0);  // more header than the particle holds
  EXPECT_EQ(mgr->read_request(FixupManager::TX, nullptr), 0);
  ASSERT_GT(consumer->inject(0, 1, {cat(qrx(220, 10), bytes(10, 0))}), 0);
  EXPECT_EQ(mgr->read_request(FixupManager::TX, nullptr), 0);
  EXPECT_TRUE(klog_has("tbif: Internal buffer too small"));
  ASSERT_GT(consumer->inject(0, 1, {cat(qrx(150, 64), bytes(64, 0))}), 0);
  FixupRequest req;
  EXPECT_EQ(mgr->read_request(FixupManager::TX, &req), 252);
  ASSERT_GT(mgr->answer(FixupManager::TX, {.drop = true}), 0);

  punt(4, 200);
  ASSERT_GT(mgr->read_request(FixupManager::RX, &req), 0);
  EXPECT_EQ(req.seq, 1u);  // the dropped request's number is not used again
  ASSERT_GT(mgr->answer(FixupManager::RX, {.drop = true}), 0);
  std::vector<uint32_t> st = mgr->stats();
  EXPECT_EQ(st[TBIF_ST_NM_DROPS], 5u);  // short buffer, 40 bytes, three QRX headers
  EXPECT_EQ(st[TBIF_ST_MGR_DROPS], 2u);
  expect_all_back();
}

// Answers that break their limits are refused whole; the packet keeps waiting
// for a good answer.
TEST_F(Vkif, BadAnswersAreRefusedAndThePacketWaits) {
  hw::VatekPunt pk = punt(3, 1000);
  ASSERT_GT(mgr->read_request(FixupManager::RX, nullptr), 0);
  std::vector<uint8_t> good = encode_answer({.dest = VKIF_SRC_GARND});
  std::vector<uint8_t> short_prepend = encode_answer({.prepend = true, .prepend_bytes = bytes(40, 0)});
  short_prepend.resize(short_prepend.size() - 1);
  std::vector<uint8_t> short_rewrite = encode_answer({.rewrite = true, .rw_old = 0, .rw_bytes = bytes(4, 0)});
  short_rewrite.resize(short_rewrite.size() - 1);
  std::vector<uint8_t> no_hdr = encode_answer({.asic_hdr = bytes(48, 0)});
  no_hdr.resize(60);
  std::vector<uint8_t> huge = good;
  huge.resize(VKIF_ANSWER_MAX + 1);
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 31)},
      {"prepend longer than written", short_prepend},
      {"rewrite longer than written", short_rewrite},
      {"new header cut", no_hdr},
      {"beyond the bound", huge},
      {"prepend beyond the headroom", encode_answer({.prepend = true, .prepend_bytes = bytes(193, 0)})},
      {"rewrite of more than the particle", encode_answer({.rewrite = true, .rw_old = 321})},
      {"rewrite in front of the buffer", encode_answer({.rewrite = true, .rw_old = 0, .rw_bytes = bytes(193, 0)})},
  };
  for (const Case &c : cases) EXPECT_EQ(mgr->write_raw(FixupManager::RX, c.bytes), -EINVAL) << c.name;
  EXPECT_EQ(mgr->write_raw(FixupManager::RX, good), (long)good.size());
  std::vector<Delivered> got = delivered();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, pk.data);
  // No packet waits for an answer.
  EXPECT_EQ(mgr->write_raw(FixupManager::RX, good), -ENOENT);
  expect_all_back();
}

TEST_F(Vkif, LastCloseAndNoManagerFreeEveryPacket) {
  for (int i = 0; i < 3; i++) punt(5, 700);
  ASSERT_GT(consumer->inject(2, 1, {cat(qrx(20, 30), bytes(30, 0))}), 0);
  ASSERT_GT(consumer->inject(2, 1, {cat(qrx(20, 30), bytes(30, 0))}), 0);
  ASSERT_GT(mgr->read_request(FixupManager::RX, nullptr), 0);
  ASSERT_GT(mgr->read_request(FixupManager::TX, nullptr), 0);
  EXPECT_EQ(mgr->stats()[TBIF_ST_FREE], POOL - RX_DESCS - 3 * 3 - 2);
  mgr->close();
  // Nobody listens: punted packets are dropped at once, injected ones refused.
  punt(5, 700);
  ASSERT_GT(consumer->inject(2, 1, {bytes(30, 0)}), 0);
  ASSERT_EQ(mgr->open(), 0);
  std::vector<uint32_t> st = mgr->stats();
  EXPECT_EQ(st[TBIF_ST_RX_DROPS], 1u);
  EXPECT_EQ(st[TBIF_ST_TX_DROPS], 1u);
  EXPECT_EQ(st[TBIF_ST_FROM_PTP], 3u);
  expect_all_back();
}

TEST_F(Vkif, FullReceiveRingHoldsTheThreadAndLosesNothing) {
  const unsigned per_queue = 150, queues = 4, total = per_queue * queues;
  for (unsigned q = 0; q < queues; q++)
    ASSERT_EQ(a->traffic({.queue = q, .len = 100, .count = per_queue}), per_queue);
  sim_settle();
  std::vector<uint32_t> st = mgr->stats();
  EXPECT_EQ(st[TBIF_ST_RING_RX_TO + 3], 511u);  // puts
  EXPECT_EQ(st[TBIF_ST_RING_RX_TO + 4], 0u);    // gets
  std::vector<ppc_pollfd> fds = {{.fd = mgr->fd(FixupManager::RX), .events = 0x45, .revents = 0}};
  ASSERT_EQ(p->poll(fds, 0), 1);
  EXPECT_EQ(fds[0].revents & 0x45, 0x45);

  // Each read makes room; tbif-rx then goes on pulling.
  unsigned answered = 0;
  for (int round = 0; round < 20 && answered < total; round++) {
    answered += mgr->serve([](FixupManager::Dev, const FixupRequest &) { return FixupAnswer{.dest = VKIF_SRC_PYREND}; });
    sim_settle();
  }
  EXPECT_EQ(answered, total);
  EXPECT_EQ(delivered().size(), total);
  st = mgr->stats();
  EXPECT_EQ(st[TBIF_ST_FROM_ASIC], total);
  EXPECT_EQ(st[TBIF_ST_TO_PYREND], total);
  EXPECT_EQ(st[TBIF_ST_RX_DROPS], 0u);
  EXPECT_EQ(st[TBIF_ST_RING_RX_TO], st[TBIF_ST_RING_RX_TO + 1]);
  fds[0].revents = 0;
  EXPECT_EQ(p->poll(fds, 0), 1);
  EXPECT_EQ(fds[0].revents & 0x45, 0x04);  // writable only
  expect_all_back();
}

// Freeing a chain goes on past a particle whose count is 0 (a double free
// met in the middle: counted, the particle left alone) and stops at one that
// is back in the pool (a stale link into the free list, never walked). A
// test module builds the chains through the fix-up half's table slots; once
// it has given back what the free must leave alone, everything is back.
TEST_F(Vkif, FreeingAChainGoesPastAZeroCountParticle) {
  ASSERT_EQ(p->insmod("tmod_vkif"), 0);
  for (const char *c : {"zero 4 1", "zero 3 0", "zero 3 2", "zero 16 7", "stale 3"}) {
    uint32_t doubles = mgr->stats()[TBIF_ST_DOUBLE_FREES];
    ASSERT_GT(p->write_file("/proc/tmod_vkif", c), 0) << c;
    EXPECT_EQ(mgr->stats()[TBIF_ST_DOUBLE_FREES], doubles + 1) << c;
    expect_all_back();
  }
  EXPECT_TRUE(klog_has("count is zero - double free ?"));
  EXPECT_EQ(p->rmmod("tmod_vkif"), 0);
}

TEST_F(Vkif, OnlyNetworkAdministratorsOpenTheDevices) {
  UserProcess user("user", 1000, 1000, 0);
  UserProcess rootless("rootless", 0, 0, 0);
  for (const char *dev : {VKIF_RX_DEV, VKIF_TX_DEV, "/proc/dravi_pkt"}) {
    EXPECT_EQ(user.open(dev), -EACCES) << dev;
    EXPECT_EQ(rootless.open(dev), -EPERM) << dev;
  }
}

// A test process blocked in a read on /dev/vkif_rx is interrupted by a signal
// exactly as a program is: its handler runs, then the read is made again
// (SA_RESTART) or ends with EINTR; the kernel's restart codes never reach it.
struct InterruptedRead {
  const char *name;
  unsigned long flags;  // of the handler
  bool restarts;
};
class VkifInterrupted : public Vkif, public ::testing::WithParamInterface<InterruptedRead> {};

std::atomic<int> g_handled{0};
void on_usr1(int sig, uint32_t, uint32_t) {
  if (sig == PPC_SIGUSR1) g_handled++;
}

TEST_P(VkifInterrupted, BlockedReadRestartsOrEndsAsForAProgram) {
  const InterruptedRead &c = GetParam();
  long fd = p->open(VKIF_RX_DEV, PPC_O_RDWR);  // blocking, beside the manager's
  ASSERT_GE(fd, 0);
  ASSERT_EQ(p->sigaction(PPC_SIGUSR1, on_usr1, c.flags), 0);
  g_handled = 0;
  std::atomic<long> got{1};
  std::thread reader([&] {
    std::string rec;
    got = p->read((int)fd, &rec, 256);
  });
  sim_wait_asleep(p->task());
  UserProcess sender("sender");
  ASSERT_EQ(sender.kill(p->task()->pid, PPC_SIGUSR1), 0);
  sim_settle();  // the reader has taken the signal: it sleeps again or has returned
  EXPECT_EQ(g_handled.load(), 1);
  if (c.restarts) {
    EXPECT_EQ(got.load(), 1) << "the read ended instead of being made again";
    punt(5, 200);  // a request for it to read
  }
  reader.join();
  if (c.restarts)
    EXPECT_GT(got.load(), 0);
  else
    EXPECT_EQ(got.load(), -EINTR);
  EXPECT_EQ(p->close((int)fd), 0);
}

INSTANTIATE_TEST_SUITE_P(Handlers, VkifInterrupted,
                         ::testing::Values(InterruptedRead{"Restart", PPC_SA_RESTART, true},
                                           InterruptedRead{"NoRestart", 0, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Vkif, StatisticsBlockAndReport) {
  mgr->close();
  consumer->close();
  FixupManager m(*p);
  ASSERT_EQ(m.open(), 0);
  std::vector<uint32_t> st = m.stats();
  EXPECT_EQ(st[TBIF_ST_PARTICLE_SIZE], 512u);
  EXPECT_EQ(st[TBIF_ST_PARTICLES], POOL);
  EXPECT_EQ(st[TBIF_ST_FREES], POOL);
  EXPECT_EQ(st[TBIF_ST_GETS], RX_DESCS);
  EXPECT_EQ(st[TBIF_ST_COAL_SIZE], 9280u);
  EXPECT_EQ(st[TBIF_ST_COAL_TOTAL], 8192u);
  EXPECT_EQ(st[TBIF_ST_RING_TX_TO + 2], 2048u);
  EXPECT_EQ(st[TBIF_ST_MGR_CONNECTED], 2u);
  ASSERT_EQ(m.clear_stats(), 0);
  EXPECT_EQ(p->ioctl(m.fd(FixupManager::TX), 0x20004C99, 0), 0);  // other commands do nothing
  st = m.stats();
  EXPECT_EQ(st[TBIF_ST_FREES], 0u);
  EXPECT_EQ(st[TBIF_ST_FREE], POOL - RX_DESCS);
  EXPECT_EQ(p->ioctl(m.fd(FixupManager::RX), VKIF_IOC_GET_STATS, 0x10), -EINVAL);

  std::string rep = p->read_file("/sys/dev/char/tbif/tbif_stats");
  EXPECT_EQ(rep.rfind("TBIF Particle Pool stats:\n\tTBIF Particle size             = 512\n", 0), 0u) << rep;
  for (const char *ring : {"tbif_rx_to_tebo_mgr", "tbif_tx_to_tebo_mgr", "tbif_rx_from_tebo_mgr",
                           "tbif_tx_from_tebo_mgr"})
    EXPECT_NE(rep.find(std::string("TBIF Ring: ") + ring + "\n"), std::string::npos) << ring;
  EXPECT_NE(rep.find("\tTebo Mgr connected       = 2\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("\tCoalesce buffer size              = 9280\n"), std::string::npos);
  EXPECT_EQ(p->write_file("/sys/dev/char/tbif/tbif_stats", "x"), 1);
}

// ---- the actors as programs of their own ----

// The fix-up manager and the punt consumer as the board runs them: registered
// programs started by a shell process, resident until SIGTERM, reporting in
// files. The fixture's own manager and consumer stay closed.
class VkifPrograms : public Vkif {
 protected:
  void SetUp() override {
    Vkif::SetUp();
    mgr->close();
    consumer->close();
    // Every sent packet raises its transmit-done, so its buffer comes back at once.
    ASSERT_GT(p->write_file(SYS + "tbpkt_set_tx_intr_dis_cnt", "0"), 0);
    register_programs();
  }
  long start(UserProcess &parent, const std::string &program, const std::vector<std::string> &args) {
    long pid = parent.spawn(program, args);
    if (pid > 0) {
      struct task_struct *t = find_task_by_vpid((pid_t)pid);
      if (t) sim_wait_asleep(t);
    }
    return pid;
  }
  int stop(long pid) {
    int status = -1;
    p->kill(pid, SIGNAL_STOP);
    return p->wait(pid, &status) == pid ? status : -1;
  }
  std::map<std::string, uint64_t> report(const std::string &path) { return parse_report(p->read_file(path)); }
  std::string name_of(long pid) {
    std::string st = p->read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t a = st.find('('), b = st.find(')');
    return a == std::string::npos || b == std::string::npos ? "" : st.substr(a + 1, b - a - 1);
  }
  // Statistics and what is back, through a short-lived opener.
  void expect_all_back_closed() {
    ASSERT_EQ(mgr->open(), 0);
    expect_all_back();
    mgr->close();
  }
};

TEST_F(VkifPrograms, ResidentActorsCarryBothRoads) {
  long mgr_pid = start(*p, "tebo_mgr", {"--report", "/vkif-mgr.report"});
  long con_pid = start(*p, "punt_consumer", {"--batch", "4", "--out", "/vkif-consumer.out", "--report", "/vkif-consumer.report"});
  ASSERT_GT(mgr_pid, 0);
  ASSERT_GT(con_pid, 0);
  EXPECT_NE(mgr_pid, con_pid);
  EXPECT_EQ(name_of(mgr_pid), "tebo_mgr");
  EXPECT_EQ(name_of(con_pid), "punt_consumer");

  // Punted packets reach the consumer byte for byte; its injections reach the
  // transmit ring under the manager's new header.
  a->clear_sent();
  std::vector<hw::VatekPunt> punted;
  for (size_t len : {200u, 64u, 1000u}) punted.push_back(punt(4, len));
  ASSERT_EQ(p->kill(con_pid, SIGNAL_INJECT), 0);
  sim_settle();
  EXPECT_EQ(a->sent().size(), 4u);
  for (auto &s : a->sent()) EXPECT_EQ(s.header[47], 0x11);

  int status = stop(con_pid);
  EXPECT_TRUE(exited(status) && exit_status(status) == 0) << std::hex << status;
  status = stop(mgr_pid);
  EXPECT_TRUE(exited(status) && exit_status(status) == 0) << std::hex << status;
  auto m = report("/vkif-mgr.report"), c = report("/vkif-consumer.report");
  EXPECT_EQ(m["answered"], 7u);
  EXPECT_EQ(c["injected"], 4u);
  EXPECT_EQ(c["delivered"], 3u);
  EXPECT_EQ(c["garnd"], 3u);
  std::string out = p->read_file("/vkif-consumer.out");
  size_t at = 0;
  for (auto &pk : punted) {
    ASSERT_LE(at + 8, out.size());
    const uint8_t *r = (const uint8_t *)out.data() + at;
    uint32_t instance = vkif_get32(r), len = vkif_get32(r + 4);
    EXPECT_EQ(instance, 0u);
    ASSERT_LE(at + 8 + len, out.size());
    EXPECT_EQ(std::vector<uint8_t>(r + 8, r + 8 + len), pk.data);
    at += 8 + len;
  }
  EXPECT_EQ(at, out.size());
  expect_all_back_closed();
}

// Held, the manager lets packets wait; the next SIGUSR2 purges them.
TEST_F(VkifPrograms, HeldManagerPurgesWhatWaits) {
  long mgr_pid = start(*p, "tebo_mgr", {"--report", "/vkif-mgr.report"});
  ASSERT_GT(mgr_pid, 0);
  ASSERT_EQ(p->kill(mgr_pid, SIGNAL_HOLD), 0);
  sim_settle();
  for (int i = 0; i < 3; i++) punt(6, 300);
  std::vector<uint32_t> st;
  {
    ASSERT_EQ(mgr->open(), 0);
    st = mgr->stats();
    mgr->close();
  }
  EXPECT_EQ(st[TBIF_ST_RING_RX_TO + 3] - st[TBIF_ST_RING_RX_TO + 4], 3u);  // waiting, unread
  ASSERT_EQ(p->kill(mgr_pid, SIGNAL_HOLD), 0);
  sim_settle();
  int status = stop(mgr_pid);
  EXPECT_TRUE(exited(status) && exit_status(status) == 0) << std::hex << status;
  auto m = report("/vkif-mgr.report");
  EXPECT_EQ(m["purged"], 3u);
  EXPECT_EQ(m["answered"], 0u);
  expect_all_back_closed();
}

// A program runs with the credentials it was started with: without the
// network administrator's right neither actor can open its devices.
TEST_F(VkifPrograms, ActorsNeedTheirParentsRights) {
  UserProcess user("user", 1000, 1000, 0);
  for (const char *prog : {"tebo_mgr", "punt_consumer"}) {
    int status = user.run(prog);
    EXPECT_TRUE(exited(status)) << prog << std::hex << status;
    EXPECT_EQ(exit_status(status), 1) << prog;
  }
}

// Before the start the module may leave: both threads end through their signal.
TEST(VkifBoard, UnloadBeforeStartEndsTheThreads) {
  boot(asic_board(16, {ASIC_BAR0}));
  UserProcess p("insmod");
  load_vatek(p);
  ASSERT_EQ(p.insmod("dravi"), 0);
  ASSERT_EQ(p.insmod("vpktdrv"), 0);
  EXPECT_TRUE(exists(p, VKIF_RX_DEV));
  EXPECT_TRUE(exists(p, VKIF_TX_DEV));
  ASSERT_EQ(p.rmmod("vpktdrv"), 0);
  EXPECT_TRUE(klog_has("TBIF Thread tbif-rx sysrestart"));
  EXPECT_TRUE(klog_has("TBIF Thread tbif-fixup sysrestart"));
  EXPECT_FALSE(exists(p, VKIF_RX_DEV));
  EXPECT_FALSE(exists(p, "/sys/dev/char/tbif/tbif_stats"));
  std::string d = p.read_file("/proc/dravi");
  EXPECT_EQ(d.substr(0, d.find('\n')), "outstanding 0");
  ASSERT_EQ(p.insmod("vpktdrv"), 0);
  EXPECT_TRUE(exists(p, VKIF_RX_DEV));
}

}  // namespace
