// The packet road's soak: packets punted by the ASIC and injected by the punt
// module's consumer, answered by the fix-up manager at random (every
// destination, drops, new headers, short read buffers), with the manager's
// devices closed now and then while packets wait (a purge). The manager and
// the consumer are the programs of programs.h, resident beside the soak's
// own process, which drives the ASIC and signals them. At the end every
// particle, punt-module buffer and coalescing buffer must be back, and every
// packet that entered the fix-up half must be accounted for by one counter.
#pragma once
#include <cstdint>
#include <string>

namespace rpactors {

struct SoakResult {
  bool ok = false;
  uint64_t packets = 0;  // packets that entered the fix-up half
  std::string report;    // the figures, and what did not add up
};

// Runs on a booted board with one punting ASIC; loads the modules itself.
SoakResult soak(uint64_t packets, unsigned seed);

}  // namespace rpactors
