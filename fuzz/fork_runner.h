// Targets whose inputs need a board of their own run them in forked children
// (workers): the boot hand-over, whose input decides the machine, one input per
// worker; module parameters input after input on one board, so that module
// loads and unloads never leave libFuzzer counting on an unmapped object. The
// workers come from a fork server that the target starts in
// LLVMFuzzerInitialize, while its process is still single-threaded.
#pragma once
#include <cstddef>
#include <cstdint>

namespace fuzz {

// What a worker runs.
struct ChildServer {
  void (*setup)();  // in the worker, once its first input has come, before it runs (may be null)
  // Runs one input; false when the board is left unfit for another.
  bool (*serve)(const uint8_t *data, size_t size);
  unsigned max_inputs;  // a fresh worker after this many inputs
};

// Makes the coverage counters of the kernel image and the machine shared with
// the workers, so that what a worker reaches guides the fuzzer, and forks the
// server, which keeps the process's state as it is now (the board as far as it
// is booted) and starts every worker from it. argv gives libFuzzer's
// -artifact_prefix.
void start_fork_server(const ChildServer &server, int argc, char **argv);

// Runs one input on the current worker (a new one when there is none): the
// fuzzer's process waits for its answer, and a worker that dies on the input
// makes it a crash. When the worker dies on an input that is not its first,
// the input runs again alone on a fresh worker: if that one lives, the crash
// depends on the inputs before it, which are written to
// "<artifact prefix>session-<n>" before the input is reported.
void serve_in_child(const uint8_t *data, size_t size);

}  // namespace fuzz
