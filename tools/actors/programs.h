// The packet road's actors as programs of the board, each a process of its
// own (pid, files, credentials) that stays resident until it is told to stop:
//
//   tebo_mgr [--policy P] [--seed S] [--short-reads] [--report FILE]
//     The fix-up manager: opens /dev/vkif_rx and /dev/vkif_tx, sleeps in poll
//     and answers every request it reads by its policy:
//       deliver   punted packets to garnd, injected ones to the ASIC under a
//                 new header (the default)
//       demo      the runner's mix: by queue to garnd, PTP or pyrend, every
//                 fifth to Linux, every seventh dropped
//       soak      at random: every destination, drops, new headers
//     --short-reads reads now and then with a buffer too short for the
//     request. SIGUSR2 holds it (it stops reading); the next SIGUSR2 purges:
//     it reads the waiting punted requests without answering them and closes
//     both devices (the last close frees what waits), then opens them again.
//   punt_consumer [--seed S] [--batch N] [--out FILE] [--report FILE]
//     A punt consumer: holds /proc/dravi_pkt open, sleeps in poll and reads
//     every packet the punt module delivers (appending each record to FILE
//     with --out). Each SIGUSR1 makes it inject a batch of packets (N, or 1
//     to 8 at random when N is 0) of random shapes behind a QRX header.
//
// SIGTERM ends either: it closes its files, writes its figures to its report
// ("name value" lines) and exits 0; 1 when it cannot open its devices.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "uapi/asm/signal.h"

namespace rpactors {

// Registers both programs (again: harmless).
void register_programs();

// Signals the programs take, as the board numbers them.
constexpr int SIGNAL_INJECT = PPC_SIGUSR1, SIGNAL_HOLD = PPC_SIGUSR2, SIGNAL_STOP = PPC_SIGTERM;

// A report's "name value" lines.
std::map<std::string, uint64_t> parse_report(const std::string &text);

}  // namespace rpactors
