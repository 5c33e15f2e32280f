// Targets whose every input needs a fresh board (the boot hand-over; module
// parameters, whose loads and unloads would leave libFuzzer counting on an
// unmapped object) run each input in a forked child that boots its own board.
#pragma once
#include <functional>

namespace fuzz {

// Makes the coverage counters of the kernel image and the machine shared with
// the children, so that what a child reaches guides the fuzzer.
void share_coverage_with_children();

// Runs fn in a child process; aborts (the input is a crash) when the child dies
// by a signal or exits with a status other than 0.
void run_in_child(const std::function<void()> &fn);

}  // namespace fuzz
