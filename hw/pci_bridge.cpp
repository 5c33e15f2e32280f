/*
 * Provides two kinds of PCI function: a bridge that is nothing but configuration registers, and a
 * module with one memory BAR backed by a scratch array. The bridge's constructor lays down values
 * and write masks. Its setters then go through config_write like a guest's access, and the window
 * getters decode whatever the registers hold at that moment, whoever wrote them.
 */
#include "hw/pci_bridge.h"

#include <cstdio>

namespace hw {

using namespace pcib;

PciBridge::PciBridge(u16 vendor, u16 device, const char *name, bool subtractive)
    : PciFunction(vendor, device, 0x060400 | (subtractive ? 1 : 0), 1), name_(name) {
  init_config(0x0e, 0x01, 0, 1);  // header type 1
  // The three bus numbers are writable; the fourth byte of the word is left out.
  init_config(PRIMARY_BUS, 0, 0xffffff, 3);
  // The low nibbles announce 32-bit I/O addressing here and 64-bit prefetchable addressing below.
  // The masks keep them read-only.
  init_config(IO_BASE, 0x0101, 0xf0f0, 2);
  init_config(MEMORY_BASE, 0, 0xfff0fff0, 4);
  init_config(PREF_MEMORY_BASE, 0x00010001, 0xfff0fff0, 4);
  init_config(PREF_BASE_UPPER32, 0, 0xffffffff, 4);
  init_config(PREF_LIMIT_UPPER32, 0, 0xffffffff, 4);
  init_config(IO_BASE_UPPER16, 0, 0xffffffff, 4);
  init_config(BRIDGE_CONTROL, 0, 0x0fff, 2);
}

void PciBridge::set_buses(unsigned primary, unsigned secondary, unsigned subordinate) {
  // Buses 0, 1 and 3 are written as 0x00030100.
  config_write(PRIMARY_BUS, primary | (secondary << 8) | (subordinate << 16), 4);
}

// Windows have 1 MiB granularity, so just the top 12 bits of each end are kept: 0x80000000 to
// 0x8fffffff is stored as 0x8ff08000.
void PciBridge::set_memory_window(u32 base, u32 limit) {
  config_write(MEMORY_BASE, ((base >> 16) & 0xfff0) | (limit & 0xfff00000), 4);
}

void PciBridge::set_prefetch_window(u64 base, u64 limit) {
  config_write(PREF_MEMORY_BASE, (((u32)base >> 16) & 0xfff0) | ((u32)limit & 0xfff00000), 4);
  config_write(PREF_BASE_UPPER32, (u32)(base >> 32), 4);
  config_write(PREF_LIMIT_UPPER32, (u32)(limit >> 32), 4);
}

// The limit is inclusive and its low 12 bits read as ones: register bytes 0x11 and 0x21 with zero
// upper halves give 0x1000 to 0x2fff.
BridgeWindow PciBridge::io_window() {
  u32 bl = config_read(IO_BASE, 2), up = config_read(IO_BASE_UPPER16, 4);
  BridgeWindow w;
  w.base = ((u64)(up & 0xffff) << 16) | ((bl & 0xf0) << 8);
  w.limit = ((u64)(up >> 16) << 16) | ((bl & 0xf000)) | 0xfff;
  return w;
}

BridgeWindow PciBridge::memory_window() {
  u32 v = config_read(MEMORY_BASE, 4);
  return {.base = (u64)((v & 0xfff0) << 16), .limit = (u64)((v & 0xfff00000) | 0xfffff)};
}

BridgeWindow PciBridge::prefetch_window() {
  u32 v = config_read(PREF_MEMORY_BASE, 4);
  u64 bu = config_read(PREF_BASE_UPPER32, 4), lu = config_read(PREF_LIMIT_UPPER32, 4);
  return {.base = (bu << 32) | ((v & 0xfff0) << 16), .limit = (lu << 32) | (v & 0xfff00000) | 0xfffff};
}

// A bridge has no BARs of its own here.
u64 PciBridge::bar_read(unsigned bar, u64 off, unsigned size) {
  std::fprintf(stderr, "hw: %s: read of BAR %u, which the bridge does not have\n", name_, bar);
  return ~0ull;
}

void PciBridge::bar_write(unsigned bar, u64 off, u64 val, unsigned size) {
  std::fprintf(stderr, "hw: %s: write to BAR %u, which the bridge does not have\n", name_, bar);
}

InterfaceModule::InterfaceModule() : PciFunction(VENDOR, DEVICE, 0x028000, 1) {
  // Being 64-bit, BAR 0 also uses the register of BAR 1.
  declare_bar(0, BAR_SIZE, true, true);
}

// The scratch array takes 4-byte accesses only; other reads return all ones in the access width.
u64 InterfaceModule::bar_read(unsigned bar, u64 off, unsigned size) {
  if (off < sizeof scratch_ && size == 4) return scratch_[off / 4];
  std::fprintf(stderr, "hw: interface-module: read of unmodelled offset 0x%llx\n", (unsigned long long)off);
  return ~0ull >> (64 - 8 * size);
}

void InterfaceModule::bar_write(unsigned bar, u64 off, u64 val, unsigned size) {
  if (off < sizeof scratch_ && size == 4) {
    scratch_[off / 4] = (u32)val;
    return;
  }
  std::fprintf(stderr, "hw: interface-module: write to unmodelled offset 0x%llx\n", (unsigned long long)off);
}

}  // namespace hw
