// What every fuzz target shares: the board booted once with the modules loaded,
// a root process and an unprivileged one, the surfaces as tables (a new device
// node or file joins by adding a row), device-model interrupts driven from the
// input bytes, and the kernel-log check that runs after each input.
#pragma once
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "user/process.h"

namespace fuzz {

// A device node. `magics` lists the ioctl type bytes its driver serves (0: plain
// command numbers, as /dev/vatekmem takes them).
struct Node {
  const char *path;
  const char *magics;
  unsigned nmagics;
};

// A file a user process writes text to (sysfs attributes, /proc/sys entries).
struct TextFile {
  const char *path;
  // A file with a value to put back after each input; false for a command
  // file (clear counters, send a test packet) that has no value to restore.
  bool restore = true;
};

// A loadable module and the parameter names it declares.
struct Module {
  const char *name;
  const char *deps[4];
  const char *params[4];
};

extern const Node kNodes[];
extern const unsigned kNumNodes;
extern const TextFile kTextFiles[];
extern const unsigned kNumTextFiles;
extern const Module kModules[];
extern const unsigned kNumModules;

// The booted board with every module loaded and every node opened to all users.
struct Board {
  boardtest::UserProcess *root;
  boardtest::UserProcess *user;  // uid 1000, no capabilities
};
Board &board();

// Boots the board and loads the modules (in the order of kModules).
void boot_and_load();

// A node of the table chosen by the input, opened (never blocking) by root or
// by the unprivileged user; fd is negative when the open failed.
struct OpenNode {
  const Node *node;
  boardtest::UserProcess *p;
  long fd;
};
OpenNode open_node(FuzzedDataProvider &in, int flags);

// One device-model action chosen by the input: an interrupt source of the CPLD,
// the FPGA or an ASIC becomes pending, power fails, the peer moves, time passes.
void hardware_step(FuzzedDataProvider &in);

// Aborts (so the fuzzer records the input) when the kernel log of this input
// holds a BUG, WARNING or oops line; then empties the log.
void check_klog();

// A user buffer of the process filled with n input bytes (n <= 64 KiB).
uint32_t user_bytes(boardtest::UserProcess &p, FuzzedDataProvider &in, size_t n);
// A user address: the scratch buffer, an unmapped page, kernel space or the last page.
uint32_t user_pointer(boardtest::UserProcess &p, FuzzedDataProvider &in, size_t n);

}  // namespace fuzz
