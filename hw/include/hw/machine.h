// The machine: physical memory, the physical address map with its MMIO windows,
// the SoC blocks, the PCI host and the boot monitor. One machine per process.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include "hw/base.h"
#include "hw/board.h"
#include "hw/clock.h"
#include "hw/e500.h"
#include "hw/etsec.h"
#include "hw/events.h"
#include "hw/mpic.h"
#include "hw/pci.h"
#include "hw/pci_bridge.h"
#include "hw/ram_view.h"
#include "hw/restart.h"
#include "hw/soc.h"
#include "hw/soc_dma.h"
#include "hw/uart.h"

namespace hw {

class CpldFpga;
class CpldWindowB;
class Peripherals;

class Machine {
 public:
  explicit Machine(const BoardDesc &desc);
  ~Machine();
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  const BoardDesc &desc() const { return desc_; }
  Clock &clock() { return clock_; }
  // The event queue in board time that device models schedule on.
  EventQueue &events() { return events_; }
  const Cpu &cpu() const { return cpu_; }

  // Physical memory: one arena, reserved lazily, whose offsets are physical addresses.
  u8 *ram() const { return ram_; }
  u64 ram_size() const { return desc_.ram_size; }
  bool is_ram(u64 pa, u64 len) const { return pa < ram_size() && len <= ram_size() - pa; }

  // Bus cycles (big-endian view). Unclaimed addresses read as all ones.
  u64 bus_read(u64 pa, unsigned size);
  void bus_write(u64 pa, u64 val, unsigned size);
  // Block transfers of bus masters (DMA): RAM only; false when the range is not RAM.
  bool dma_read(u64 pa, void *buf, u64 len);
  bool dma_write(u64 pa, const void *buf, u64 len);
  // A copy from RAM to RAM (the ranges may overlap).
  bool dma_copy(u64 dst, u64 src, u64 len);

  void map(u64 base, u64 size, MmioDevice *dev);
  void unmap(u64 base, MmioDevice *dev);
  MmioDevice *device_at(u64 pa) const;
  unsigned unclaimed_accesses() const { return unclaimed_; }

  Mpic &mpic() { return mpic_; }
  MsiBank &msi() { return msi_; }
  PciHost &pci() { return pci_; }
  Gpio &gpio() { return gpio_; }
  Cores &cores() { return cores_; }
  Uart16550 &duart(unsigned ch) { return ch ? duart1_ : duart0_; }
  // The PCIe tree's bridges: the root port, the switch's upstream port, and the
  // switch's downstream port at devfn on bus 2 (null where there is none).
  PciBridge *root_port() const { return root_port_; }
  PciBridge *switch_port(unsigned devfn) const;
  // Wire: an interface module is plugged into slot 0-5 (before boot or later).
  InterfaceModule *plug_interface_module(unsigned slot);
  Guts &guts() { return guts_; }
  SocDma &soc_dma() { return dma_; }
  // The system CPLD's FPGA (null on a board without one) and the second CPLD window.
  CpldFpga *cpld() const { return cpld_; }
  CpldWindowB *cpld_window_b() const { return cpld_b_.get(); }
  u64 ccsr() const { return desc_.ccsrbar; }
  // The eTSEC MACs (0-2) and the MDIO bus of the first, with the board's PHYs.
  Etsec &etsec(unsigned n) { return *etsec_[n % 3]; }
  MdioBus &mdio() { return mdio_; }
  MarvellPhy *phy(unsigned addr) const { return mdio_.phy(addr); }
  // The boot flash, the I2C controllers and their devices, the eSPI controller.
  Peripherals &peripherals() const { return *periph_; }

  // What a machine's power-on does not fix: the RAM fitted and the boot
  // monitor's settings (the board-information block's fields and texts, the
  // command line, the crash-kernel region, the hand-over hook), taken from
  // desc before the monitor runs. A machine built once may so start as many
  // boards as there are settings (a fork server builds it, each child boots
  // it its own way); every other part of desc must be the one it was built from.
  void refit(const BoardDesc &desc);

  // The boot monitor: lays out the board-information block and the flattened
  // device tree, programs the PCI functions, and returns the device tree's
  // physical address to hand to the kernel.
  u32 boot_monitor();
  u32 fdt_phys() const { return fdt_phys_; }
  u32 bdinfo_phys() const { return bdinfo_phys_; }
  u32 spin_table_phys() const { return spin_phys_; }

  // ---- reset ----
  // Stops the machine for a reset: the cores are held, the record is filled
  // and the hook (the kernel stand-in's) told, once; later requests are
  // ignored until the next power-on.
  void request_reset(ResetCause cause, unsigned cpu);
  // The crash kernel's entry: the relocation stub's registers, then the reset.
  void enter_crash_kernel(unsigned cpu, u32 entry, u32 r3, u32 r4, u32 r5, u32 r6);
  bool in_reset() const { return in_reset_.load(); }
  ResetRecord reset_record() const;
  void set_reset_hook(std::function<void(const ResetRecord &)> fn) { reset_hook_ = std::move(fn); }
  // The state file of a reset machine: the record, then RAM's written pages
  // (the rest is a hole). 0 or -errno.
  int save_state(int fd) const;
  // Power-on after a reset: RAM as the file holds it (mapped copy-on-write),
  // the cores' TSR[WRS], and the record the boot reads (what_reset()).
  // Before the boot monitor runs. 0 or -errno.
  int restore_state(int fd);
  // Why this machine last came up (POWER_ON for a fresh machine).
  const ResetRecord &what_reset() const { return came_up_; }

  // The one machine of this process (not named current(): the kernel has a macro of that name).
  static Machine *instance() { return instance_; }

 private:
  struct Region {
    u64 base, size;
    MmioDevice *dev;
  };
  // The map as one immutable version: a bus cycle reads the current one
  // without a lock; map and unmap publish a new one. Every version stays
  // until the machine goes, as a cycle may still be walking an older one.
  struct RegionMap {
    std::vector<Region> regions;
    u64 serial;  // unique in the process: names the version in the bus cycles' memo
  };
  static Machine *instance_;
  const Region *find(u64 pa) const;
  const Region *remembered(u64 pa) const;
  __attribute__((noinline)) const Region *search(const RegionMap *m, u64 pa) const;
  __attribute__((noinline)) u64 bus_read_long(u64 pa, unsigned size);
  __attribute__((noinline)) void bus_write_long(u64 pa, u64 val, unsigned size);
  template <typename Edit>
  void remap(Edit edit);
  void build_pcie_tree();
  void monitor_hardware(u32 spin_pa, u32 ncpus);
  void build_ethernet();
  bool claim(u64 pa, const char *what, MmioDevice **dev, u64 *off);
  static void register_touched_ram();
  void reserve_ram();
  void release_ram();
  void unmap_all();
  BoardDesc desc_;
  Clock clock_;
  EventQueue events_{&clock_};
  Cpu cpu_;
  u8 *ram_ = nullptr;
  std::vector<std::pair<u8 *, size_t>> ram_roots_;  // touched runs given to the leak checker
  std::mutex map_lock_;  // map and unmap
  std::vector<std::unique_ptr<RegionMap>> map_versions_;
  std::atomic<const RegionMap *> map_{nullptr};
  std::atomic<unsigned> unclaimed_{0};
  Mpic mpic_;
  MsiBank msi_;
  PciHost pci_;
  Gpio gpio_;
  Guts guts_;
  SocDma dma_;
  Cores cores_;
  Uart16550 duart0_{"duart0"}, duart1_{"duart1"};
  PciBridge *root_port_ = nullptr;  // owned by the PCI host
  CpldFpga *cpld_ = nullptr;  // owned by the PCI host
  std::unique_ptr<CpldWindowB> cpld_b_;
  std::unique_ptr<Peripherals> periph_;
  MdioBus mdio_;
  std::unique_ptr<Etsec> etsec_[3];
  u32 fdt_phys_ = 0, bdinfo_phys_ = 0, spin_phys_ = 0;
  std::atomic<bool> in_reset_{false};
  mutable std::mutex reset_lock_;
  ResetRecord reset_;    // the reset that stopped this machine
  ResetRecord came_up_;  // the reset this machine came up from
  std::function<void(const ResetRecord &)> reset_hook_;
};

// Board-information block layout (big endian, 0x638 bytes).
namespace bdinfo {
constexpr u32 SIZE = 0x638;
constexpr u32 CCSRBAR = 0x1c;
constexpr u32 VERSION = 0x4e;
constexpr u32 OMBEL_START = 0x54;
constexpr u32 OMBEL_END = 0x58;
constexpr u32 BVER = 0x8c;
constexpr u32 ENV = 0x98;
constexpr u32 ENV_LEN = 0x9c;
constexpr u32 CONSOLE_LOG = 0xa0;
constexpr u32 POST = 0xa4;
constexpr u32 SPIN_TABLE = 0xac;
constexpr u32 NCPUS = 0xb0;
constexpr u32 BDVERS = 0xb4;
constexpr u32 CONSOLE_LOG_SIZE = 0x14000;
constexpr u32 POST_SIZE = 0x400;
constexpr u32 BDVERS_SIZE = 0x200;
}  // namespace bdinfo

}  // namespace hw
