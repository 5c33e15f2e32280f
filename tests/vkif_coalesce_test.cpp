// Transmit coalescing of the packet driver's fix-up half: DMA or CPU copying
// as /proc/sys/tbif/dma_coalesce_status chooses, acting as the user who sets
// it and as another kernel client of the DMA engine's channels.
#include <gtest/gtest.h>

#include <memory>

#include "hw/machine.h"
#include "support/user.h"
#include "vatek_board.h"

using namespace rptest;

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

}  // namespace
