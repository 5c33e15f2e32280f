// The boot monitor: it lays out the board-information block, programs the
// PCI functions' BARs, and writes the flattened device tree the kernel starts
// with: the CPUs, the memory, /chosen and a node for each block of the board's
// table that has one.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hw/board_map.h"
#include "hw/fdt_build.h"
#include "hw/machine.h"

extern "C" {
#include <libfdt.h>
}

namespace hw {

namespace {

constexpr u32 FDT_PHYS = 0x00c00000;
constexpr u32 FDT_FIXED = 0x10000;  // room for the nodes whose size does not depend on the description
constexpr u32 FDT_PER_CPU = 0x100;
constexpr u32 MONITOR_AREA = 16u << 20;  // the monitor keeps the top 16 MiB

// A block's node: its name with the reg's address, compatible, reg,
// cell-index and interrupts from its row, then what the row adds. base is
// where the block's addresses start in the parent's address space.
void add_node(void *fdt, const Machine &m, const BoardBlock &b, u64 base) {
  if (!b.node || (b.fitted && !b.fitted(m.desc())) || (b.has_node && !b.has_node(m, b))) return;
  const u32 reg = (u32)(base + b.base + b.reg_at), size = b.reg_size ? b.reg_size : (u32)b.size;
  char name[48];
  std::snprintf(name, sizeof name, "%s@%x", b.node, reg);
  fdt::check(fdt_begin_node(fdt, name), b.node);
  fdt::str_prop(fdt, "compatible", b.compatible);
  fdt::cells_prop(fdt, "reg", {reg, size});
  if (b.index >= 0) fdt::u32_prop(fdt, "cell-index", (u32)b.index);
  if (b.irq >= 0) fdt::cells_prop(fdt, "interrupts", {(u32)b.irq, b.irq_sense});
  if (b.more) b.more(fdt, m, b);
  fdt::check(fdt_end_node(fdt), b.node);
}

}  // namespace

// What the monitor sets up in the hardware at every start: the second core's
// hold-off loop on its spin entry, and the PCI functions' BARs with memory
// decoding on.
void Machine::monitor_hardware(u32 spin_pa, u32 ncpus) {
  for (u32 n = 0; n < ncpus; n++) {
    put_be32(ram_ + spin_pa + 0x20 * n + 4, 1);  // not released
    put_be32(ram_ + spin_pa + 0x20 * n + 0x14, n);
    if (n) cores_.spin_on(n, spin_pa + 0x20 * n);
  }
  for (auto &s : pci_.slots_) {
    for (unsigned b = 0; b < 6; b++)
      if (s.bars[b]) s.fn->config_write(0x10 + 4 * b, s.bars[b], 4);
    s.fn->config_write(0x04, s.fn->config_read(0x04, 2) | 0x2, 2);
  }
}

u32 Machine::boot_monitor() {
  const BoardInfoDesc &bi = desc_.bdinfo;
  // A crash kernel is entered by the first kernel's relocation stub, not by a
  // reset: the device tree and the board-information block are the ones in
  // memory, at the addresses it left in r3 and r4.
  if (came_up_.cause == (u32)ResetCause::CRASH_KERNEL) {
    // The monitor's own block is where it left it; the second core goes back
    // to its hold-off loop and the PCI functions get their BARs again (the
    // device models start from their reset state here).
    const u32 area = desc_.ram_size - MONITOR_AREA;
    fdt_phys_ = came_up_.r3;
    bdinfo_phys_ = area;
    spin_phys_ = get_be32(ram_ + area + bdinfo::SPIN_TABLE);
    u32 ncpus = get_be32(ram_ + area + bdinfo::NCPUS);
    if (!spin_phys_ || !is_ram(spin_phys_, 0x20 * NR_CORES)) ncpus = 0;
    monitor_hardware(spin_phys_, ncpus < NR_CORES ? ncpus : NR_CORES);
    if (desc_.handed_over) desc_.handed_over(*this);
    return fdt_phys_;
  }
  const u32 area = desc_.ram_size - MONITOR_AREA;
  u8 *blk = ram_ + area;
  std::memset(blk, 0, 0x1a000);
  bdinfo_phys_ = area;

  const u32 bver_pa = area + 0x1000, env_pa = area + 0x2000, log_pa = area + 0x4000,
            post_pa = area + 0x18000, spin_pa = bi.spin_table ? bi.spin_table : area + 0x19000;
  spin_phys_ = spin_pa;
  put_be32(blk + bdinfo::CCSRBAR, desc_.ccsrbar);
  put_be16(blk + bdinfo::VERSION, bi.version);
  put_be32(blk + bdinfo::OMBEL_START, bi.place_region ? area : bi.ombel_start);
  put_be32(blk + bdinfo::OMBEL_END, bi.place_region ? desc_.ram_size : bi.ombel_end);
  std::memcpy(ram_ + bver_pa, bi.monitor_version.c_str(),
              std::min<size_t>(bi.monitor_version.size() + 1, 0x1000));
  ram_[bver_pa + 0xfff] = 0;
  put_be32(blk + bdinfo::BVER, bver_pa);
  std::memcpy(ram_ + env_pa, bi.env.data(), std::min<size_t>(bi.env.size(), 0x2000));
  put_be32(blk + bdinfo::ENV, env_pa);
  put_be32(blk + bdinfo::ENV_LEN, bi.env_len ? bi.env_len : (u32)bi.env.size());
  if (bi.console_log) {
    char text[160];
    int n = std::snprintf(text, sizeof text, "ferrik: console log start\nferrik: reset cause: %s\nferrik: DRAM %u MiB ok\n",
                          reset_cause_name((ResetCause)came_up_.cause), desc_.ram_size >> 20);
    std::memcpy(ram_ + log_pa, text, (size_t)n + 1);
    put_be32(blk + bdinfo::CONSOLE_LOG, log_pa);
  }
  if (bi.post_results) {
    static const char text[] = "POST: memory PASS\nPOST: cpld PASS\n";
    std::memcpy(ram_ + post_pa, text, sizeof text);
    put_be32(blk + bdinfo::POST, post_pa);
  }
  put_be32(blk + bdinfo::SPIN_TABLE, spin_pa);
  put_be32(blk + bdinfo::NCPUS, bi.ncpus);
  put_be32(blk + bdinfo::BDVERS, bi.board_word);
  if (bi.board_word) std::memcpy(blk + bdinfo::BDVERS + 4, "RP-BOARD", 8);
  monitor_hardware(spin_pa, bi.ncpus);

  // The flattened device tree, in a buffer sized to what goes in it: the fixed
  // nodes, the CPU nodes and the description's strings.
  const u64 fdt_room = FDT_FIXED + (u64)bi.ncpus * FDT_PER_CPU + desc_.bootargs.size() + desc_.model.size() +
                       desc_.root_compatible.size();
  if (FDT_PHYS + fdt_room > area) {
    std::fprintf(stderr, "hw: boot monitor: a device tree of up to %llu bytes does not fit below its area\n",
                 (unsigned long long)fdt_room);
    std::abort();
  }
  void *fdt = ram_ + FDT_PHYS;
  fdt::check(fdt_create(fdt, (int)fdt_room), "create");
  // The spin table stays the monitor's while the second core spins on it.
  fdt::check(fdt_add_reservemap_entry(fdt, spin_pa & ~0xfffu, 0x1000), "reservemap");
  fdt::check(fdt_finish_reservemap(fdt), "reservemap");
  fdt::check(fdt_begin_node(fdt, ""), "root");
  fdt::str_prop(fdt, "model", desc_.model.c_str());
  fdt::str_prop(fdt, "compatible", desc_.root_compatible.c_str());
  fdt::u32_prop(fdt, "#address-cells", 1);
  fdt::u32_prop(fdt, "#size-cells", 1);

  fdt::check(fdt_begin_node(fdt, "cpus"), "cpus");
  fdt::u32_prop(fdt, "#address-cells", 1);
  fdt::u32_prop(fdt, "#size-cells", 0);
  for (u32 n = 0; n < bi.ncpus; n++) {
    char name[32];
    std::snprintf(name, sizeof name, "PowerPC,P2020@%u", n);
    fdt::check(fdt_begin_node(fdt, name), "cpu");
    fdt::str_prop(fdt, "device_type", "cpu");
    fdt::u32_prop(fdt, "reg", n);
    fdt::u32_prop(fdt, "timebase-frequency", desc_.tb_freq);
    fdt::u32_prop(fdt, "clock-frequency", 1200000000);
    if (n && bi.cpu_release_addr) {
      fdt::str_prop(fdt, "enable-method", "spin-table");
      fdt::cells_prop(fdt, "cpu-release-addr", {0, spin_pa + 0x20 * n});
    }
    fdt::check(fdt_end_node(fdt), "cpu");
  }
  fdt::check(fdt_end_node(fdt), "cpus");

  fdt::check(fdt_begin_node(fdt, "memory"), "memory");
  fdt::str_prop(fdt, "device_type", "memory");
  fdt::cells_prop(fdt, "reg", {0, desc_.ram_size});
  fdt::check(fdt_end_node(fdt), "memory");

  fdt::check(fdt_begin_node(fdt, "chosen"), "chosen");
  if (bi.present) {
    u32 cells[8];
    unsigned n = bi.prop_cells < 1 ? 0 : std::min(bi.prop_cells, 8u);
    for (unsigned i = 0; i < n; i++) put_be32(&cells[i], i + 1 == n ? area : 0xdead0000u + i);
    fdt::check(fdt_property(fdt, "linux,bdinfo", cells, n * 4), "linux,bdinfo");
  }
  fdt::str_prop(fdt, "bootargs", desc_.bootargs.c_str());
  if (desc_.crashkernel_size) {
    fdt::u32_prop(fdt, "linux,crashkernel-base", desc_.crashkernel_base);
    fdt::u32_prop(fdt, "linux,crashkernel-size", desc_.crashkernel_size);
  }
  fdt::check(fdt_end_node(fdt), "chosen");

  char soc[32];
  std::snprintf(soc, sizeof soc, "soc@%x", desc_.ccsrbar);
  fdt::check(fdt_begin_node(fdt, soc), "soc");
  fdt::u32_prop(fdt, "#address-cells", 1);
  fdt::u32_prop(fdt, "#size-cells", 1);
  fdt::str_prop(fdt, "device_type", "soc");
  fdt::str_prop(fdt, "compatible", "fsl,p2020-immr");
  fdt::cells_prop(fdt, "ranges", {0, desc_.ccsrbar, 0x100000});
  for (const BoardBlock &blk : p2020_rp_blocks())
    if (blk.in_ccsr && !blk.node_at_root) add_node(fdt, *this, blk, 0);
  fdt::check(fdt_end_node(fdt), "soc");
  for (const BoardBlock &blk : p2020_rp_blocks())
    if (!blk.in_ccsr || blk.node_at_root) add_node(fdt, *this, blk, blk.in_ccsr ? desc_.ccsrbar : 0);

  fdt::check(fdt_end_node(fdt), "root");
  fdt::check(fdt_finish(fdt), "finish");
  fdt_phys_ = FDT_PHYS;
  if (desc_.handed_over) desc_.handed_over(*this);
  return FDT_PHYS;
}

}  // namespace hw
