// The SoC's DMA engine behind the DMA-engine interface, driven by a client
// module (/proc/tmod_dma) as a kernel user of memory-copy channels would, and
// by the controller model's wires (holding the engine, failing links).
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "hw/machine.h"
#include "linux/dmaengine.h"
#include "user/process.h"

using namespace boardtest;

namespace {

class DmaEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    m = &boot();
    p = std::make_unique<UserProcess>("dmaclient");
    ASSERT_EQ(p->insmod("tmod_dma"), 0);
  }
  long cmd(const std::string &c) { return p->write_file("/proc/tmod_dma", c); }
  std::map<std::string, long> state() {
    sim_settle();
    std::map<std::string, long> s;
    std::istringstream in(p->read_file("/proc/tmod_dma"));
    std::string tok;
    while (in >> tok) {
      size_t eq = tok.find('=');
      s[tok.substr(0, eq)] = std::stol(tok.substr(eq + 1));
    }
    return s;
  }
  hw::Machine *m = nullptr;
  std::unique_ptr<UserProcess> p;
};

// Four channels, each held by one client at a time; released ones are offered again.
TEST_F(DmaEngine, ChannelsAreTakenOnceAndOfferedAgainAfterRelease) {
  EXPECT_TRUE(klog_has("Freescale Elo DMA driver: 4 channels")) << klog();
  for (int i = 0; i < 4; i++) ASSERT_GT(cmd("get"), 0) << i;
  EXPECT_EQ(cmd("get"), -ENODEV);
  EXPECT_EQ(cmd("put"), 3);
  EXPECT_GT(cmd("get"), 0);
  EXPECT_EQ(state()["held"], 1);
}

// Copies land byte for byte and complete in order, each callback once, from a
// bottom half; one chain per issue.
TEST_F(DmaEngine, CopiesLandAndCompleteInOrderInABottomHalf) {
  ASSERT_GT(cmd("get"), 0);
  auto before = m->soc_dma().stats();
  ASSERT_GT(cmd("copy 20 1500"), 0);
  auto s = state();
  EXPECT_EQ(s["submitted"], 20);
  EXPECT_EQ(s["done"], 20);
  EXPECT_EQ(s["inorder"], 1);
  EXPECT_EQ(s["softirq"], 20);
  EXPECT_EQ(s["same"], 20);
  EXPECT_EQ(s["status"], DMA_SUCCESS);
  auto after = m->soc_dma().stats();
  EXPECT_EQ(after.links - before.links, 20u);
  EXPECT_EQ(after.bytes - before.bytes, 20u * 1500);
  EXPECT_EQ(after.chains - before.chains, 1u);
  EXPECT_EQ(after.errors, 0u);
}

// While the engine is held, nothing lands and nothing completes; a sync wait
// would only time out. Released, the chain runs and completes in order.
TEST_F(DmaEngine, AHeldEngineCompletesNothingUntilReleased) {
  ASSERT_GT(cmd("get"), 0);
  m->soc_dma().hold(true);
  ASSERT_GT(cmd("copy 5 64"), 0);
  auto s = state();
  EXPECT_EQ(s["done"], 0);
  EXPECT_EQ(s["same"], 0);
  EXPECT_EQ(s["status"], DMA_IN_PROGRESS);
  EXPECT_EQ(m->soc_dma().reg(0, hw::socdma::SR) & hw::socdma::SR_CB, hw::socdma::SR_CB);
  m->soc_dma().hold(false);
  s = state();
  EXPECT_EQ(s["done"], 5);
  EXPECT_EQ(s["inorder"], 1);
  EXPECT_EQ(s["same"], 5);
  EXPECT_GT(cmd("wait"), 0);
}

struct FailCase {
  friend void PrintTo(const FailCase &c, std::ostream *os) { *os << c.name; }
  const char *name;
  int nth;             // the client's nth DMA-engine operation fails (prepare, submit, prepare, ...)
  unsigned hw_links;   // or the engine fails this many links
  long refused, done, same, status;
};

class DmaEngineFailure : public DmaEngine, public ::testing::WithParamInterface<FailCase> {};

// A refused preparation or submission is the client's to handle (the copy is
// not made, nothing is left behind); a link the engine fails stops its chain:
// the callbacks still run, and the copies from that link on report an error.
TEST_P(DmaEngineFailure, FailuresAreReported) {
  const FailCase &c = GetParam();
  ASSERT_GT(cmd("get"), 0);
  if (c.nth) sim_task_fail_nth(p->task(), SIM_FAULT_DMA, c.nth);
  m->soc_dma().fail_links(c.hw_links);
  ASSERT_GT(cmd("copy 4 256"), 0);
  sim_task_fail_nth(p->task(), SIM_FAULT_DMA, 0);
  auto s = state();
  EXPECT_EQ(s["refused"], c.refused);
  EXPECT_EQ(s["done"], c.done);
  EXPECT_EQ(s["same"], c.same);
  EXPECT_EQ(s["status"], c.status);
  EXPECT_EQ(s["inorder"], 1);
  EXPECT_EQ(klog_has("transfer error"), c.hw_links > 0) << klog();
  // The next copies work.
  m->soc_dma().fail_links(0);
  ASSERT_GT(cmd("copy 4 256"), 0);
  s = state();
  EXPECT_EQ(s["same"], 4);
  EXPECT_EQ(s["status"], DMA_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DmaEngineFailure,
    ::testing::Values(FailCase{"FirstPrepare", 1, 0, 1, 3, 3, DMA_SUCCESS},
                      FailCase{"SecondSubmit", 4, 0, 1, 3, 3, DMA_SUCCESS},
                      FailCase{"EngineLink", 0, 1, 0, 4, 0, DMA_ERROR}),
    [](const ::testing::TestParamInfo<FailCase> &i) { return std::string(i.param.name); });

}  // namespace
