// The device models' register banks as a bus master sees them: masks and
// modes on every access, and the log of writes that tests and the runner read.
#include <gtest/gtest.h>

#include "hw/regbank.h"

namespace {

constexpr hw::RegDef kRegs[] = {
    {.name = "CTRL", .offset = 0x00, .reset = 0x1, .ro_mask = 0xff000000, .w1c_mask = 0, .flags = hw::REG_RW},
    {.name = "STATUS", .offset = 0x04, .reset = 0xf0, .ro_mask = 0, .w1c_mask = 0xf0, .flags = hw::REG_RW},
    {.name = "DATA", .offset = 0x08, .reset = 0, .ro_mask = 0, .w1c_mask = 0, .flags = hw::REG_NOLOG},
};

// A board that runs for hours writes its registers far more often than a log
// can hold: the log keeps the newest writes, in order, and stops growing.
TEST(RegBankLog, KeepsTheNewestWritesInOrderOnceFull) {
  hw::Clock clock;
  hw::RegBank bank("dev", kRegs, &clock);
  const size_t extra = 5;
  for (size_t i = 0; i < hw::ACCESS_LOG_ENTRIES + extra; i++) {
    clock.spin(1);
    ASSERT_TRUE(bank.bus_write(0x00, (uint32_t)i));
    ASSERT_TRUE(bank.bus_write(0x08, (uint32_t)i));  // not logged
  }
  std::vector<hw::RegWrite> w = bank.writes();
  ASSERT_EQ(w.size(), hw::ACCESS_LOG_ENTRIES);
  EXPECT_EQ(w.front().value, (uint32_t)extra);
  EXPECT_EQ(w.front().t_ns, extra + 1);
  EXPECT_EQ(w.back().value, (uint32_t)(hw::ACCESS_LOG_ENTRIES + extra - 1));
  for (size_t i = 1; i < w.size(); i++) ASSERT_EQ(w[i].value, w[i - 1].value + 1) << i;

  bank.clear_log();
  EXPECT_TRUE(bank.writes().empty());
  bank.bus_write(0x04, 0x30);
  w = bank.writes();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].offset, 0x04u);
  EXPECT_EQ(w[0].value, 0x30u);
  EXPECT_EQ(bank.get(0x04), 0xc0u);  // write-1-to-clear
}

// Every register of the table answers at its own offset, and only there.
TEST(RegBankLookup, EachOffsetFindsItsRegister) {
  hw::Clock clock;
  hw::RegBank bank("dev", kRegs, &clock);
  for (const hw::RegDef &d : kRegs) {
    ASSERT_NE(bank.find(d.offset), nullptr) << d.name;
    EXPECT_STREQ(bank.find(d.offset)->name, d.name);
    EXPECT_EQ(bank.get(d.offset), d.reset) << d.name;
  }
  uint32_t v = 0;
  for (uint32_t off : {0x01u, 0x0cu, 0x100u, 0xfffffffcu}) {
    EXPECT_EQ(bank.find(off), nullptr) << off;
    EXPECT_FALSE(bank.bus_read(off, &v)) << off;
    EXPECT_EQ(v, 0xffffffffu);
  }
  EXPECT_EQ(bank.unmodelled_accesses(), 4u);
  ASSERT_TRUE(bank.bus_write(0x00, 0x12345678));
  EXPECT_EQ(bank.get(0x00), 0x00345678u);  // read-only top byte kept from reset (0)
}

}  // namespace
