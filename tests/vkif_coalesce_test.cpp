// Transmit coalescing of the packet driver's fix-up half: DMA or CPU copying
// as /proc/sys/tbif/dma_coalesce_status chooses, acting as the user who sets
// it, as another kernel client of the DMA engine's channels, as the punt
// module and fix-up manager of injected packets (tools/actors) and as the
// ASIC that sends them.
#include <gtest/gtest.h>

#include <memory>

#include "fixup_manager.h"
#include "hw/machine.h"
#include "user/process.h"
#include "vatek_board.h"
#include "vpkt/vkif.h"

using namespace boardtest;

namespace {

const std::string STATUS = "/proc/sys/tbif/dma_coalesce_status";

class Coalesce : public ::testing::Test {
 protected:
  void SetUp() override {
    boot(asic_board(16, {ASIC_BAR0}));
    p = std::make_unique<UserProcess>("tebo");
    load_vatek(*p);
    ASSERT_EQ(p->insmod("dravi"), 0);
  }
  std::unique_ptr<UserProcess> p;
};

// A channel is taken at load: DMA copying is on; the switch stores 0 or 1.
TEST_F(Coalesce, StatusFollowsTheSwitch) {
  ASSERT_EQ(p->insmod("vpktdrv"), 0);
  EXPECT_EQ(p->read_file(STATUS), "1\n");
  struct {
    const char *write, *reads;
  } steps[] = {{"5\n", "1\n"}, {"0\n", "0\n"}, {"0\n", "0\n"}, {"-3\n", "1\n"}, {"1\n", "1\n"}};
  for (auto &s : steps) {
    ASSERT_GT(p->write_file(STATUS, s.write), 0) << s.write;
    EXPECT_EQ(p->read_file(STATUS), s.reads) << "after " << s.write;
  }
  // The channel goes back at unload and is taken again at the next load.
  ASSERT_EQ(p->rmmod("vpktdrv"), 0);
  EXPECT_FALSE(exists(*p, STATUS));
  ASSERT_EQ(p->insmod("vpktdrv"), 0);
  EXPECT_EQ(p->read_file(STATUS), "1\n");
}

// With every channel held by another client, copying is left to the CPU.
TEST_F(Coalesce, NoChannelLeavesCopyingToTheCpu) {
  ASSERT_EQ(p->insmod("tmod_dma"), 0);
  for (int i = 0; i < 4; i++) ASSERT_GT(p->write_file("/proc/tmod_dma", "get"), 0);
  ASSERT_EQ(p->insmod("vpktdrv"), 0);
  EXPECT_EQ(p->read_file(STATUS), "0\n");
  // Asking for DMA without a channel is stored, and copying stays with the CPU.
  ASSERT_GT(p->write_file(STATUS, "1\n"), 0);
  EXPECT_EQ(p->read_file(STATUS), "1\n");
}

// ---- through the fix-up devices ----

// The road of an injected packet to the ASIC: the punt module hands it over,
// the fix-up manager answers with the ASIC as destination and a new header,
// and the packet is coalesced and sent.
class CoalesceRoad : public Coalesce {
 protected:
  void SetUp() override {
    Coalesce::SetUp();
    ASSERT_EQ(p->insmod("vpktdrv"), 0);
    a = asic(0);
    ASSERT_GT(p->write_file("/sys/dev/char/tbpktdrv/tbpkt_start", "1\n"), 0);
    // Every sent packet raises its transmit-done, so its buffer comes back at once.
    ASSERT_GT(p->write_file("/sys/dev/char/tbpktdrv/tbpkt_set_tx_intr_dis_cnt", "0"), 0);
    sim_settle();
    mgr = std::make_unique<rpactors::FixupManager>(*p);
    ASSERT_EQ(mgr->open(), 0);
    consumer = std::make_unique<rpactors::PuntConsumer>(*p);
    ASSERT_EQ(consumer->open(), 0);
  }
  void TearDown() override {
    consumer.reset();
    mgr.reset();
  }
  // Injects one packet of these fragments (the first led by a 16-byte QRX
  // header that the fix-up read strips) and answers it to ASIC 0, queue 2.
  void send(const std::vector<std::vector<uint8_t>> &frags) {
    std::vector<std::vector<uint8_t>> f = frags;
    size_t total = 0;
    for (auto &x : frags) total += x.size();
    std::vector<uint8_t> qrx(16, 0xA5);
    qrx[6] = (uint8_t)(total >> 8), qrx[7] = (uint8_t)total;
    qrx[8] = (uint8_t)((total + 16) >> 8), qrx[9] = (uint8_t)(total + 16);
    f[0].insert(f[0].begin(), qrx.begin(), qrx.end());
    ASSERT_GT(consumer->inject(0, 2, f), 0);
    ASSERT_GT(mgr->read_request(rpactors::FixupManager::TX, nullptr), 0);
    ASSERT_GT(mgr->answer(rpactors::FixupManager::TX,
                          {.queue = 2, .asic = 0, .dest = VKIF_SRC_ASIC, .asic_hdr = std::vector<uint8_t>(48, 0x11)}),
              0);
  }
  std::vector<std::vector<uint8_t>> sent_data() {
    sim_settle();
    std::vector<std::vector<uint8_t>> v;
    for (auto &s : a->sent()) v.push_back(s.data);
    a->clear_sent();
    return v;
  }
  // Every particle, dravi buffer and coalescing buffer is back.
  void expect_all_back() {
    sim_settle();
    std::vector<uint32_t> st = mgr->stats();
    EXPECT_EQ(st[TBIF_ST_FREE], 16384u - 4736u);
    EXPECT_EQ(st[TBIF_ST_COAL_FREE], 8192u);
    std::string d = p->read_file("/proc/dravi");
    EXPECT_EQ(std::stol(d.substr(d.find(' ') + 1)), 4736) << d;
  }
  hw::VatekAsic *a = nullptr;
  std::unique_ptr<rpactors::FixupManager> mgr;
  std::unique_ptr<rpactors::PuntConsumer> consumer;
};

std::vector<uint8_t> pattern(size_t n, unsigned seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = (uint8_t)(seed * 31 + i * 7);
  return v;
}

// 10000 bytes in 21 fragments, the first with room for the QRX header in its
// punt-module buffer.
std::vector<std::vector<uint8_t>> big_packet(unsigned seed) {
  std::vector<std::vector<uint8_t>> v = {pattern(480, seed)};
  for (unsigned i = 1; i < 20; i++) v.push_back(pattern(500, seed + i));
  v.push_back(pattern(20, seed + 20));
  return v;
}

struct ModeCase {
  friend void PrintTo(const ModeCase &c, std::ostream *os) { *os << c.name; }
  const char *name;
  const char *status;  // written to dma_coalesce_status
  int fail_nth;        // the manager's nth DMA-engine operation fails
  uint64_t dma_links;  // copies the engine made
};

class CoalesceModes : public CoalesceRoad, public ::testing::WithParamInterface<ModeCase> {};

// DMA copying, CPU copying and a fall-back to the CPU half-way through a
// packet send the same bytes: the packet cut to 9280 bytes with its header,
// whatever its fragments, and each packet's completion runs once.
TEST_P(CoalesceModes, SameBytesInEveryMode) {
  const ModeCase &c = GetParam();
  ASSERT_GT(p->write_file(STATUS, c.status), 0);
  std::vector<std::vector<std::vector<uint8_t>>> packets = {
      {pattern(100, 1), pattern(200, 2), pattern(300, 3)},
      {pattern(64, 4)},
      {pattern(180, 5), {}, pattern(76, 6), {}},
  };
  packets.push_back(big_packet(10));
  auto before = sim_machine()->soc_dma().stats();
  for (auto &pk : packets) {
    if (c.fail_nth) sim_task_fail_nth(p->task(), SIM_FAULT_DMA, c.fail_nth);
    send(pk);
    sim_task_fail_nth(p->task(), SIM_FAULT_DMA, 0);
  }
  std::vector<std::vector<uint8_t>> sent = sent_data();
  ASSERT_EQ(sent.size(), packets.size());
  for (size_t i = 0; i < packets.size(); i++) {
    std::vector<uint8_t> want;
    for (auto &f : packets[i]) want.insert(want.end(), f.begin(), f.end());
    if (want.size() > 9280 - 48) want.resize(9280 - 48);
    EXPECT_EQ(sent[i], want) << "packet " << i;
  }
  EXPECT_EQ(sim_machine()->soc_dma().stats().links - before.links, c.dma_links);
  std::vector<uint32_t> st = mgr->stats();
  EXPECT_EQ(st[TBIF_ST_TO_ASIC], packets.size());
  EXPECT_EQ(st[TBIF_ST_COAL_DEQ], packets.size());
  expect_all_back();
}

// Copies per packet: the new header, then each fragment with bytes (the big
// one's fragments up to 9280 bytes: 18 whole and one part).
INSTANTIATE_TEST_SUITE_P(Modes, CoalesceModes,
                         ::testing::Values(ModeCase{"Dma", "1\n", 0, 4 + 2 + 3 + 20},
                                           ModeCase{"Cpu", "0\n", 0, 0},
                                           // prepare, submit the header; the first fragment's preparation fails
                                           ModeCase{"FallBackAfterTheHeader", "1\n", 3, 4},
                                           // the header's submission fails: all by the CPU
                                           ModeCase{"FallBackAtOnce", "1\n", 2, 0}),
                         [](const ::testing::TestParamInfo<ModeCase> &i) { return std::string(i.param.name); });

// A packet is sent only once its copies have landed, also when its last
// particles add no bytes (empty, or past the 9280 bytes): with the engine
// held, nothing reaches the ASIC.
TEST_F(CoalesceRoad, PacketWaitsForItsLastCopy) {
  std::vector<std::vector<std::vector<uint8_t>>> packets = {{pattern(100, 1), pattern(200, 2), {}}, big_packet(40)};
  unsigned n = 0;
  for (auto &pk : packets) {
    sim_machine()->soc_dma().hold(true);
    send(pk);
    EXPECT_TRUE(sent_data().empty()) << "packet " << n;
    EXPECT_EQ(mgr->stats()[TBIF_ST_TO_ASIC], n);
    sim_machine()->soc_dma().hold(false);
    std::vector<std::vector<uint8_t>> sent = sent_data();
    ASSERT_EQ(sent.size(), 1u);
    std::vector<uint8_t> want;
    for (auto &f : pk) want.insert(want.end(), f.begin(), f.end());
    if (want.size() > 9280 - 48) want.resize(9280 - 48);
    EXPECT_EQ(sent[0], want) << "packet " << n;
    EXPECT_EQ(mgr->stats()[TBIF_ST_TO_ASIC], ++n);
  }
  expect_all_back();
}

// Every DMA-engine operation of a packet's coalescing failing in turn (each
// copy's preparation, then its submission): the packet goes out whole and
// right, and nothing is left behind.
TEST_F(CoalesceRoad, EveryDmaFailurePointFallsBackCleanly) {
  std::vector<std::vector<uint8_t>> pk = {pattern(100, 1), pattern(200, 2), pattern(300, 3)};
  std::vector<uint8_t> want;
  for (auto &f : pk) want.insert(want.end(), f.begin(), f.end());
  for (int n = 1; n <= 8; n++) {  // four copies: the header and three fragments
    sim_task_fail_nth(p->task(), SIM_FAULT_DMA, n);
    send(pk);
    EXPECT_EQ(sim_task_fail_pending(p->task(), SIM_FAULT_DMA), 0) << "failure " << n << " not reached";
    sim_task_fail_nth(p->task(), SIM_FAULT_DMA, 0);
    std::vector<std::vector<uint8_t>> sent = sent_data();
    ASSERT_EQ(sent.size(), 1u) << "failure " << n;
    EXPECT_EQ(sent[0], want) << "failure " << n;
  }
  EXPECT_EQ(mgr->stats()[TBIF_ST_TO_ASIC], 8u);
  expect_all_back();
}

// The engine failing links of a packet's chain (a transfer error: the chain
// stops at the failed link and copies nothing from there on): the packet is
// copied again by the CPU and goes out whole and right, once.
struct LinkFailCase {
  friend void PrintTo(const LinkFailCase &c, std::ostream *os) { *os << c.name; }
  const char *name;
  unsigned links, after;  // the engine fails `links` links once `after` are copied
  int fail_nth;           // and the manager's nth DMA-engine operation fails (0: none)
};

class CoalesceLinkFailure : public CoalesceRoad, public ::testing::WithParamInterface<LinkFailCase> {};

TEST_P(CoalesceLinkFailure, PacketIsCopiedAgainByTheCpu) {
  const LinkFailCase &c = GetParam();
  std::vector<std::vector<std::vector<uint8_t>>> packets = {{pattern(100, 1), pattern(200, 2), pattern(300, 3)},
                                                            big_packet(20)};
  unsigned n = 0;
  for (auto &pk : packets) {
    auto before = sim_machine()->soc_dma().stats();
    sim_machine()->soc_dma().fail_links(c.links, c.after);
    if (c.fail_nth) sim_task_fail_nth(p->task(), SIM_FAULT_DMA, c.fail_nth);
    send(pk);
    sim_task_fail_nth(p->task(), SIM_FAULT_DMA, 0);
    std::vector<std::vector<uint8_t>> sent = sent_data();
    sim_machine()->soc_dma().fail_links(0);
    EXPECT_GT(sim_machine()->soc_dma().stats().errors, before.errors) << "packet " << n << ": no link failed";
    ASSERT_EQ(sent.size(), 1u) << "packet " << n;
    std::vector<uint8_t> want;
    for (auto &f : pk) want.insert(want.end(), f.begin(), f.end());
    if (want.size() > 9280 - 48) want.resize(9280 - 48);
    EXPECT_EQ(sent[0], want) << "packet " << n;
    EXPECT_EQ(mgr->stats()[TBIF_ST_TO_ASIC], ++n);
  }
  EXPECT_TRUE(klog_has("transfer error"));
  expect_all_back();
}

INSTANTIATE_TEST_SUITE_P(
    Links, CoalesceLinkFailure,
    ::testing::Values(LinkFailCase{"Header", 1, 0, 0}, LinkFailCase{"FirstFragment", 1, 1, 0},
                      LinkFailCase{"LastFragment", 1, 3, 0},
                      // the second fragment's preparation fails: the CPU's wait
                      // for the copies already submitted finds the error
                      LinkFailCase{"BeforeAFallBack", 1, 1, 5}),
    [](const ::testing::TestParamInfo<LinkFailCase> &i) { return std::string(i.param.name); });

}  // namespace
