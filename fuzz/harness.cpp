/*
 * Runs one simulated board for the fuzz targets: brings it up, drives its hardware from input
 * bytes, hands out user addresses and judges the kernel log. Node opening goes through the two
 * shared processes, so it needs boot_and_load first. Choices are drawn from the caller's
 * FuzzedDataProvider, so the order of the draws decides what a saved input does.
 */
#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hw/cpld_fpga.h"
#include "hw/vatek_asic.h"

namespace fuzz {

namespace {

// Both pointers stay null until boot_and_load fills them; hardware_step and check_klog do not use
// them, so a target that boots the board itself can call those two.
Board g_board;

hw::VatekAsic *asic0() {
  return static_cast<hw::VatekAsic *>(sim_machine()->pci().find(hw::vatek::VENDOR, hw::vatek::DEVICE, 0));
}

// Kernel-log lines that mean the input found a fault.
bool bad_line(const char *line, size_t len) {
  static const char *const marks[] = {"BUG", "WARNING", "Oops", "Unable to handle kernel", "Kernel panic"};
  std::string l(line, len);
  for (const char *m : marks)
    if (l.find(m) != std::string::npos) return true;
  return false;
}

}  // namespace

Board &board() { return g_board; }

void boot_and_load() {
  boardtest::boot();
  g_board.root = new boardtest::UserProcess("fuzzroot");
  g_board.user = new boardtest::UserProcess("fuzzuser", 1000, 1000, 0);
  for (unsigned i = 0; i < kNumModules; i++) {
    long err = g_board.root->insmod(kModules[i].name);
    if (err) {
      fprintf(stderr, "fuzz: insmod %s: %ld\n%s", kModules[i].name, err, boardtest::klog().c_str());
      abort();
    }
  }
  // udev opens the nodes to everyone, so the unprivileged process reaches the drivers' checks.
  for (unsigned i = 0; i < kNumNodes; i++) sim_dev_chmod(kNodes[i].path, 0666, 0, 0);
  sim_settle();
  // Empties the log of boot and load messages, so that they are not charged to the first input.
  check_klog();
}

OpenNode open_node(FuzzedDataProvider &in, int flags) {
  const Node &node = kNodes[in.ConsumeIntegralInRange<unsigned>(0, kNumNodes - 1)];
  boardtest::UserProcess *p = in.ConsumeBool() ? g_board.user : g_board.root;
  return {&node, p, p->open(node.path, flags | PPC_O_NONBLOCK)};
}

void hardware_step(FuzzedDataProvider &in) {
  hw::CpldFpga *cpld = sim_machine()->cpld();
  hw::VatekAsic *asic = asic0();
  switch (in.ConsumeIntegralInRange<int>(0, 9)) {
    case 0: cpld->raise_chassis(in.ConsumeIntegral<uint32_t>()); break;
    case 1: cpld->raise_local(in.ConsumeIntegral<uint32_t>()); break;
    case 2: cpld->power_fail(); break;
    case 3: cpld->set_peer_state(in.ConsumeIntegralInRange<unsigned>(0, 3)); break;
    case 4: cpld->set_peer_lock(in.ConsumeBool()); break;
    case 5: if (asic) asic->raise_irq(in.ConsumeIntegral<uint32_t>()); break;
    case 6: if (asic) asic->lower_irq(in.ConsumeIntegral<uint32_t>()); break;
    case 7:
      if (asic) asic->eoam_event(in.ConsumeIntegral<uint32_t>());
      break;
    case 8:
      if (asic) {
        std::array<uint32_t, hw::vatek::CACHE_ENTRY_WORDS> e{};
        for (auto &w : e) w = in.ConsumeIntegral<uint32_t>();
        asic->learn_mac(in.ConsumeIntegralInRange<unsigned>(0, 1), e);
      }
      break;
    case 9: sim_clock_advance_jiffies(in.ConsumeIntegralInRange<unsigned long>(0, 1000)); break;
  }
}

void check_klog() {
  sim_settle();
  std::string log = boardtest::klog();
  sim_klog_clear();
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    // A last line without a newline ends at the log's end. Left at npos, end + 1 would wrap to 0
    // and the scan would start over.
    if (end == std::string::npos) end = log.size();
    if (bad_line(log.data() + at, end - at)) {
      fprintf(stderr, "fuzz: kernel log reports a fault:\n%s\n", log.c_str());
      abort();
    }
    at = end + 1;
  }
}

uint32_t user_bytes(boardtest::UserProcess &p, FuzzedDataProvider &in, size_t n) {
  static constexpr size_t kMax = 64 << 10;
  static uint32_t bufs[2];
  // One buffer per board process, allocated on first use and reused by later calls: slot 1 for the
  // unprivileged user, slot 0 for root.
  uint32_t &buf = bufs[&p == g_board.user];
  if (!buf) buf = p.alloc(kMax);
  if (n > kMax) n = kMax;
  std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(n);
  // A short input yields fewer bytes than asked for, and zeros fill the rest: with n = 100 and 30
  // bytes left, 70 zeros follow.
  bytes.resize(n);
  if (n) p.poke(buf, bytes.data(), n);
  return buf;
}

uint32_t user_pointer(boardtest::UserProcess &p, FuzzedDataProvider &in, size_t n) {
  switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0: return 0;
    case 1: return 0xc0000000;  // the kernel's linear map
    case 2: return 0xfffffff0;
    // For n = 512 the address lies 256 bytes before the buffer's end, so half the record fits.
    // Asking for 0 bytes draws no input.
    case 3: return user_bytes(p, in, 0) + (64 << 10) - (uint32_t)(n / 2);  // runs off the end
    default: return user_bytes(p, in, n);
  }
}

}  // namespace fuzz
