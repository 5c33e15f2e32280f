// rpboard-soak [packets] [seed]: the packet road's soak on the default board
// with one punting ASIC (ten million packets unless told otherwise).
#include <cstdio>
#include <cstdlib>

#include "hw/board.h"
#include "sim/sim.h"
#include "soak.h"

int main(int argc, char **argv) {
  unsigned long long packets = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000000ull;
  unsigned seed = argc > 2 ? (unsigned)std::strtoul(argv[2], nullptr, 10) : 1;
  hw::BoardDesc d = hw::BoardDesc::route_processor();
  d.cpld.board_type = (1u << 24) | 0x10;  // subtype 16: one punting ASIC
  d.asic_bars = {0xd0000000};
  if (sim_boot(d)) {
    std::fprintf(stderr, "rpboard-soak: boot failed\n");
    return 2;
  }
  rpactors::SoakResult r = rpactors::soak(packets, seed);
  std::printf("%s%s\n", r.report.c_str(), r.ok ? "soak: everything adds up and is back" : "soak: FAILED");
  return r.ok ? 0 : 1;
}
