// The board's PCI Express tree: PCI-to-PCI bridges with type-1 headers (the
// SoC's root port, the switch's upstream and downstream ports) and the
// interface modules that plug into the switch's module slots.
#pragma once
#include "hw/pci.h"

namespace hw {

// Type-1 header offsets.
namespace pcib {
constexpr u32 PRIMARY_BUS = 0x18;
constexpr u32 SECONDARY_BUS = 0x19;
constexpr u32 SUBORDINATE_BUS = 0x1a;
constexpr u32 IO_BASE = 0x1c;         // base byte, limit byte at 0x1d
constexpr u32 MEMORY_BASE = 0x20;     // base word, limit word at 0x22
constexpr u32 PREF_MEMORY_BASE = 0x24;
constexpr u32 PREF_BASE_UPPER32 = 0x28;
constexpr u32 PREF_LIMIT_UPPER32 = 0x2c;
constexpr u32 IO_BASE_UPPER16 = 0x30;
constexpr u32 BRIDGE_CONTROL = 0x3e;
}  // namespace pcib

struct BridgeWindow {
  u64 base = 0, limit = 0;
  bool enabled() const { return base <= limit; }
};

// A PCI-to-PCI bridge. Its I/O window decodes 32 bits and its prefetchable
// window 64 bits (the type nibbles read 1 and do not change); the window
// registers keep what is written to their other bits.
class PciBridge : public PciFunction {
 public:
  PciBridge(u16 vendor, u16 device, const char *name, bool subtractive = false);
  void set_buses(unsigned primary, unsigned secondary, unsigned subordinate);
  void set_memory_window(u32 base, u32 limit);
  void set_prefetch_window(u64 base, u64 limit);
  BridgeWindow io_window();
  BridgeWindow memory_window();
  BridgeWindow prefetch_window();
  unsigned secondary_bus() { return config_read(pcib::SECONDARY_BUS, 1); }

  u64 bar_read(unsigned bar, u64 off, unsigned size) override;
  void bar_write(unsigned bar, u64 off, u64 val, unsigned size) override;
  const char *name() const override { return name_; }

 private:
  const char *name_;
};

// An interface module: one 64-bit prefetchable BAR of 1 MiB with a scratch
// register file at its start.
class InterfaceModule : public PciFunction {
 public:
  static constexpr u16 VENDOR = 0xe7a1, DEVICE = 0x0071;
  static constexpr u64 BAR_SIZE = 1u << 20;
  InterfaceModule();
  u64 bar_read(unsigned bar, u64 off, unsigned size) override;
  void bar_write(unsigned bar, u64 off, u64 val, unsigned size) override;
  const char *name() const override { return "interface-module"; }

 private:
  u32 scratch_[16] = {};
};

// Where the switch's ports and the module slots sit.
namespace pcitree {
constexpr unsigned ASIC_PORT_DEVFN = 0x08;   // 2:01.0 -> bus 3 (forwarding ASICs)
constexpr unsigned CPLD_PORT_DEVFN = 0x20;   // 2:04.0 -> bus 4 (the CPLD's FPGA)
constexpr unsigned SPARE_PORT_DEVFN = 0x28;  // 2:05.0 -> bus 5 (unused slot)
constexpr unsigned IM_SLOTS = 6;
constexpr unsigned IM_FIRST_BUS = 6;         // slot n behind 2:(6+n).0 on bus 6+n
constexpr unsigned im_port_devfn(unsigned slot) { return (6 + slot) << 3; }
// The prefetchable window of each module slot's port (1 MiB each).
constexpr u64 IM_WINDOW[IM_SLOTS] = {0x460000000ull, 0x4e0000000ull, 0x560000000ull,
                                     0x5e0000000ull, 0x660000000ull, 0x6e0000000ull};
}  // namespace pcitree

}  // namespace hw
