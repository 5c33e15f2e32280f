// PCI Express: the host bridge's indirect configuration access and the functions
// behind it. A function model keeps its configuration space (little-endian, as on
// the PCI bus), its BARs and an MSI capability; when memory decoding is on, its
// BARs appear in the machine's physical address map.
#pragma once
#include <array>
#include <memory>
#include <mutex>
#include <vector>
#include "hw/base.h"

namespace hw {

class Machine;

constexpr unsigned PCI_CFG_SIZE = 4096;
constexpr u8 PCI_MSI_CAP = 0x50;
// The inbound window maps bus address b to physical address b - PCI_INBOUND_OFFSET;
// the boot monitor opens it at 0, which the kernel knows as pci_dram_offset.
constexpr u64 PCI_INBOUND_OFFSET = 0;

class PciFunction {
 public:
  PciFunction(u16 vendor, u16 device, u32 class_code, u8 revision);
  virtual ~PciFunction();

  // Config space as the bus sees it.
  u32 config_read(u32 off, unsigned size);
  void config_write(u32 off, u32 val, unsigned size);
  u16 vendor() const { return vendor_; }
  u16 device() const { return device_; }

  // Model set-up.
  // A 64-bit BAR takes the next register for its upper half.
  void declare_bar(unsigned bar, u64 size, bool prefetchable = false, bool is64 = false);
  void add_msi_capability();
  u64 bar_address(unsigned bar) const;
  u64 bar_size(unsigned bar) const { return bars_[bar].size; }
  bool memory_enabled() const;
  bool bus_master() const;
  bool msi_enabled() const;
  // Sends the function's message: a memory write of the MSI data to the MSI address.
  bool raise_msi();
  // The function as a bus master: a block transfer at a bus address, which the
  // host bridge's inbound window turns into a physical one. False when bus
  // mastering is off or the range is not RAM.
  bool dma_read(u64 bus, void *buf, u64 len);
  bool dma_write(u64 bus, const void *buf, u64 len);

  // Accesses to the function's BAR windows.
  virtual u64 bar_read(unsigned bar, u64 off, unsigned size) = 0;
  virtual void bar_write(unsigned bar, u64 off, u64 val, unsigned size) = 0;
  virtual const char *name() const = 0;

  Machine *machine() const { return machine_; }

 protected:
  // Called after every configuration write (after BAR and command handling).
  virtual void config_written(u32 off) {}
  // Set-up of the header by a model: the reset value and the bits the bus may write.
  void init_config(u32 off, u32 val, u32 wmask, unsigned size);

 private:
  friend class PciHost;
  struct Bar;
  void attach(Machine *m) { machine_ = m; }
  void update_windows();
  u32 raw32(u32 off) const { return get_le32(&cfg_[off]); }
  u16 vendor_, device_;
  std::array<u8, PCI_CFG_SIZE> cfg_{};
  std::array<u8, PCI_CFG_SIZE> wmask_{};
  struct BarState {
    u64 size = 0;
    bool prefetch = false;
    bool is64 = false;
    u64 mapped_at = 0;  // 0: not in the address map
    std::unique_ptr<MmioDevice> window;
  };
  std::array<BarState, 6> bars_;
  Machine *machine_ = nullptr;
  std::recursive_mutex lock_;
};

// The PCIe controller's configuration port (CCSR + 0x9000): CFG_ADDR at 0x000
// (bit 31 enable, bits 23-16 bus, 15-11 device, 10-8 function, 7-2 register,
// bits 27-24 extended register) and CFG_DATA at 0x004 (little-endian data).
constexpr u32 PCIE_CTRL_OFFSET = 0x9000;
constexpr u32 PCIE_CTRL_SIZE = 0x1000;

class PciHost : public MmioDevice {
 public:
  explicit PciHost(Machine *m) : machine_(m) {}
  // Plugs a function in; `bars` are the addresses the boot monitor assigns.
  void attach(unsigned bus, unsigned dev, unsigned fn, std::unique_ptr<PciFunction> f,
              std::array<u32, 6> bars = {});
  PciFunction *function(unsigned bus, unsigned devfn) const;
  // Pulls a function out of the tree (a module removed or dead): its
  // configuration reads give all ones from then on and its windows disappear.
  void unplug(unsigned bus, unsigned devfn);
  // The nth function with this identity, in attach order.
  PciFunction *find(u16 vendor, u16 device, unsigned nth = 0) const;
  std::vector<PciFunction *> functions() const;
  // Firmware-side config access (the boot monitor's).
  u32 cfg_read(unsigned bus, unsigned devfn, u32 off, unsigned size);
  void cfg_write(unsigned bus, unsigned devfn, u32 off, u32 val, unsigned size);

  u64 mmio_read(u64 off, unsigned size) override;
  void mmio_write(u64 off, u64 val, unsigned size) override;
  const char *mmio_name() const override { return "pcie"; }

 private:
  struct Slot {
    unsigned bus, devfn;
    std::unique_ptr<PciFunction> fn;
    std::array<u32, 6> bars;
  };
  friend class Machine;
  Machine *machine_;
  std::vector<Slot> slots_;
  mutable std::recursive_mutex lock_;
  u32 cfg_addr_ = 0;
};

}  // namespace hw
