// A short run of the packet road's soak (tools/actors/soak.cpp; the long run
// is the rpboard-soak command): every packet accounted for, everything back.
#include <gtest/gtest.h>

#include "soak.h"
#include "user/process.h"
#include "vatek_board.h"

using namespace boardtest;

TEST(Soak, ShortRunAddsUpAndGivesEverythingBack) {
  boot(asic_board(16, {ASIC_BAR0}));
  rpactors::SoakResult r = rpactors::soak(3000, 7);
  EXPECT_TRUE(r.ok) << r.report << klog();
  EXPECT_GE(r.packets, 3000u);
}
