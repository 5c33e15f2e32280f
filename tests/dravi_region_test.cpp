// The punt module's memory regions: five 8 MiB blocks of the direct map taken
// at the end of start_kernel, their first 0x64D000 bytes reserved and pinned;
// when a block cannot be had, its pointer stays empty and the boot says which
// (the active block missing means none is tried), and the board boots on.
#include <gtest/gtest.h>

#include <string>

#include "user/process.h"

#include "linux/mm.h"
#include "linux/mm_types.h"
#include "platform/dravi_region.h"

using namespace boardtest;

namespace {

constexpr u32 kBlock = 8u << 20;
constexpr unsigned long kRegionPages = DRAVI_REGION_SIZE / 4096;  // 1613

bool reserved(const struct page *p) { return (__atomic_load_n(&p->flags, __ATOMIC_RELAXED) >> PG_reserved) & 1; }

void *region(int i) { return i == 0 ? dravi_region_start : i == 1 ? dravi_region_start_stby : dravi_region_start_app[i - 2]; }

// A region's block: 8 MiB aligned in the direct map, the region's pages
// reserved and counted once more on the head, the rest of the block not.
void expect_region(void *start, const char *what) {
  SCOPED_TRACE(what);
  ASSERT_TRUE(start);
  phys_addr_t pa = virt_to_phys(start);
  EXPECT_EQ(pa % kBlock, 0u);
  EXPECT_EQ(kva_of(start), pa + 0xc0000000u);
  struct page *head = virt_to_page(start);
  ASSERT_TRUE(head);
  EXPECT_EQ(page_address(head), start);
  EXPECT_EQ(atomic_read(&head->_count), 1 + (int)kRegionPages);
  for (unsigned long i = 0; i < kRegionPages; i++) {
    if (!reserved(head + i)) {
      ADD_FAILURE() << "page " << i << " is not reserved";
      break;
    }
  }
  EXPECT_FALSE(reserved(head + kRegionPages));
  EXPECT_FALSE(reserved(head + (kBlock / 4096) - 1));
}

TEST(DraviRegion, FiveBlocksOfTheDirectMapAreReservedAtBoot) {
  boot();
  const char *names[] = {"active", "standby", "app 0", "app 1", "app 2"};
  for (int i = 0; i < 5; i++) expect_region(region(i), names[i]);
  for (int i = 0; i < 5; i++)
    for (int j = 0; j < i; j++) EXPECT_NE(region(i), region(j));
  EXPECT_FALSE(klog_has("dravi_region_init failed")) << klog();
  // The punt module serves its buffers from them.
  UserProcess p("insmod");
  EXPECT_EQ(p.insmod("dravi"), 0);
  EXPECT_EQ(p.rmmod("dravi"), 0);
}

struct FailCase {
  const char *name;
  int nth;          // the block allocation that fails (1 active, 2 standby, 3-5 the application regions)
  const char *message;
};

void PrintTo(const FailCase &c, std::ostream *os) { *os << c.name; }

class DraviRegionFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(DraviRegionFailure, MissingBlockLeavesItsPointerEmptyAndBootsOn) {
  const FailCase &c = GetParam();
  sim_fail_nth(SIM_FAULT_TOP_ORDER, c.nth);
  boot();
  sim_fail_nth(SIM_FAULT_TOP_ORDER, 0);
  EXPECT_TRUE(klog_has(c.message)) << klog();
  // One message, the failed region's.
  std::string log = klog();
  size_t n = 0;
  for (size_t at = 0; (at = log.find("dravi_region_init failed", at)) != std::string::npos; at++) n++;
  EXPECT_EQ(n, 1u) << log;
  UserProcess p("insmod");
  if (c.nth == 1) {
    // Nothing is tried after the active block: all five stay empty, and the
    // punt module has no memory to serve.
    for (int i = 0; i < 5; i++) EXPECT_FALSE(region(i)) << i;
    EXPECT_EQ(p.insmod("dravi"), -ENOMEM);
    return;
  }
  for (int i = 0; i < 5; i++) {
    if (i == c.nth - 1)
      EXPECT_FALSE(region(i)) << i;
    else
      expect_region(region(i), std::to_string(i).c_str());
  }
  EXPECT_EQ(p.insmod("dravi"), 0);
}

const FailCase kFailCases[] = {
    {"Active", 1, "<3>dravi_region_init failed (insufficient memory)\n"},
    {"Standby", 2, "<3>dravi_region_init failed to get stby dravi memory)\n"},
    {"App0", 3, "<3>dravi_region_init failed to get APP region 0 dravi memory)\n"},
    {"App1", 4, "<3>dravi_region_init failed to get APP region 1 dravi memory)\n"},
    {"App2", 5, "<3>dravi_region_init failed to get APP region 2 dravi memory)\n"},
};
INSTANTIATE_TEST_SUITE_P(Blocks, DraviRegionFailure, ::testing::ValuesIn(kFailCases),
                         [](const auto &i) { return std::string(i.param.name); });

}  // namespace
