/*
 * Models PCI functions and the host controller through which the guest configures them. The guest
 * puts a target in the address register, and its access to the data register is then routed to the
 * function in that slot. A configuration write goes through per-byte write masks and then moves
 * the BAR windows in the machine's address map, so that accesses there come back as bar_read and
 * bar_write. In the other direction a function reaches memory by DMA or MSI, once it is attached
 * to a machine and the guest has enabled it.
 */
#include "hw/pci.h"

#include <cstdio>

#include "hw/machine.h"

namespace hw {

namespace {
constexpr u32 CMD = 0x04;
// Both bits lie in the low byte of the command register, so testing cfg_[CMD] alone is enough.
constexpr u16 CMD_MEM = 0x2;
constexpr u16 CMD_MASTER = 0x4;
constexpr u32 BAR0 = 0x10;
constexpr u32 CAP_PTR = 0x34;
constexpr u16 STATUS_CAP_LIST = 0x10;
constexpr u16 MSI_CTRL_ENABLE = 0x1;
}  // namespace

// One BAR window in the physical address map.
class BarWindow : public MmioDevice {
 public:
  // The window is owned by the function it points to, through bars_, so the raw pointer does not
  // outlive its target.
  BarWindow(PciFunction *f, unsigned bar) : f_(f), bar_(bar) {}
  u64 mmio_read(u64 off, unsigned size) override { return f_->bar_read(bar_, off, size); }
  void mmio_write(u64 off, u64 val, unsigned size) override { f_->bar_write(bar_, off, val, size); }
  const char *mmio_name() const override { return f_->name(); }

 private:
  PciFunction *f_;
  unsigned bar_;
};

PciFunction::PciFunction(u16 vendor, u16 device, u32 class_code, u8 revision)
    : vendor_(vendor), device_(device) {
  put_le32(&cfg_[0], vendor | ((u32)device << 16));
  // The class code fills the upper three bytes: class 0x060400 with revision 1 is stored as
  // 0x06040001.
  put_le32(&cfg_[8], (class_code << 8) | revision);
  cfg_[0x0e] = 0;  // header type 0
  // Writable: command, cache line, latency, interrupt line.
  wmask_[CMD] = 0xff;
  wmask_[CMD + 1] = 0x07;
  wmask_[0x0c] = 0xff;
  wmask_[0x0d] = 0xff;
  wmask_[0x3c] = 0xff;
}

// The machine's map holds raw pointers to the windows, so they must leave it before bars_ frees
// them.
PciFunction::~PciFunction() {
  for (auto &b : bars_)
    if (b.mapped_at && machine_) machine_->unmap(b.mapped_at, b.window.get());
}

// The size must be a power of two, since the write mask is derived from size - 1. A 64-bit BAR
// also takes the next register for its upper half, so that one must not be declared separately.
void PciFunction::declare_bar(unsigned bar, u64 size, bool prefetchable, bool is64) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  bars_[bar].size = size;
  bars_[bar].prefetch = prefetchable;
  bars_[bar].is64 = is64;
  bars_[bar].window = std::make_unique<BarWindow>(this, bar);
  // For 64 KiB the low word is 0xffff0000: a guest that writes all ones reads back that value plus
  // the type bits, and so learns the size. The low four bits stay read-only.
  u64 mask = ~(size - 1) & ~0xfull;
  put_le32(&wmask_[BAR0 + 4 * bar], (u32)mask);
  put_le32(&cfg_[BAR0 + 4 * bar], (prefetchable ? 0x8 : 0) | (is64 ? 0x4 : 0));
  if (is64) put_le32(&wmask_[BAR0 + 4 * (bar + 1)], (u32)(mask >> 32));
}

// Sets the value and the write mask together, without moving windows or calling config_written.
// Bytes beyond the configuration space are dropped.
void PciFunction::init_config(u32 off, u32 val, u32 wmask, unsigned size) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  for (unsigned i = 0; i < size && off + i < PCI_CFG_SIZE; i++) {
    cfg_[off + i] = (u8)(val >> (8 * i));
    wmask_[off + i] = (u8)(wmask >> (8 * i));
  }
}

void PciFunction::add_msi_capability() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  u16 status = (u16)(cfg_[6] | (cfg_[7] << 8)) | STATUS_CAP_LIST;
  cfg_[6] = (u8)status;
  cfg_[7] = (u8)(status >> 8);
  cfg_[CAP_PTR] = PCI_MSI_CAP;
  cfg_[PCI_MSI_CAP] = 0x05;  // capability id: MSI
  cfg_[PCI_MSI_CAP + 1] = 0;  // last capability
  cfg_[PCI_MSI_CAP + 2] = 0;  // control: one vector, 32-bit address
  // Bits 0 and 4 to 6 of the control word.
  wmask_[PCI_MSI_CAP + 2] = 0x71;  // enable and multiple-message enable
  for (int i = 4; i < 8; i++) wmask_[PCI_MSI_CAP + i] = 0xff;   // address
  // Replaces the 0xff set by the loop, so the low two address bits stay zero and the message
  // address is 4-byte aligned.
  wmask_[PCI_MSI_CAP + 4] = 0xfc;
  for (int i = 8; i < 10; i++) wmask_[PCI_MSI_CAP + i] = 0xff;  // data
}

// Drops the four type bits and joins the halves of a 64-bit BAR: 0x8000000c followed by 0x1 gives
// 0x180000000. The bar < 5 test keeps BAR 5 from reading past the last BAR.
u64 PciFunction::bar_address(unsigned bar) const {
  u64 a = raw32(BAR0 + 4 * bar) & ~0xfu;
  if (bars_[bar].is64 && bar < 5) a |= (u64)raw32(BAR0 + 4 * (bar + 1)) << 32;
  return a;
}

bool PciFunction::memory_enabled() const { return cfg_[CMD] & CMD_MEM; }
bool PciFunction::bus_master() const { return cfg_[CMD] & CMD_MASTER; }

bool PciFunction::msi_enabled() const {
  return cfg_[CAP_PTR] == PCI_MSI_CAP && (cfg_[PCI_MSI_CAP + 2] & MSI_CTRL_ENABLE);
}

// Sends the message as an ordinary bus write. Address and data are copied under the lock and
// written after it is released, so the receiving device does not run with this function's lock
// held. False means that nothing was sent.
bool PciFunction::raise_msi() {
  u32 addr, data;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!msi_enabled() || !machine_) return false;
    addr = raw32(PCI_MSI_CAP + 4);
    data = (u32)(cfg_[PCI_MSI_CAP + 8] | (cfg_[PCI_MSI_CAP + 9] << 8));
  }
  machine_->bus_write(addr, data, 4);
  return true;
}

// Inbound bus addresses are physical ones shifted up by PCI_INBOUND_OFFSET. A lower address is
// refused, because the subtraction would wrap.
bool PciFunction::dma_read(u64 bus, void *buf, u64 len) {
  if (!bus_master() || !machine_ || bus < PCI_INBOUND_OFFSET) return false;
  return machine_->dma_read(bus - PCI_INBOUND_OFFSET, buf, len);
}

bool PciFunction::dma_write(u64 bus, const void *buf, u64 len) {
  if (!bus_master() || !machine_ || bus < PCI_INBOUND_OFFSET) return false;
  return machine_->dma_write(bus - PCI_INBOUND_OFFSET, buf, len);
}

u32 PciFunction::config_read(u32 off, unsigned size) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (off + size > PCI_CFG_SIZE) return 0xffffffff;
  u32 v = 0;
  for (unsigned i = 0; i < size; i++) v |= (u32)cfg_[off + i] << (8 * i);
  return v;
}

void PciFunction::config_write(u32 off, u32 val, unsigned size) {
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (off + size > PCI_CFG_SIZE) return;
    for (unsigned i = 0; i < size; i++) {
      u8 b = (u8)(val >> (8 * i));
      u8 m = wmask_[off + i];
      // Masked bits take the new value, the rest keep the old: 0xff written to the command
      // register's upper byte, mask 0x07, stores 0x07 if it was zero.
      cfg_[off + i] = (u8)((cfg_[off + i] & ~m) | (b & m));
    }
    update_windows();
  }
  // Called after the lock is released and the windows have moved, so the hook sees the final
  // state.
  config_written(off);
}

// Puts each BAR window where its register points while memory decoding is on.
void PciFunction::update_windows() {
  if (!machine_) return;
  for (unsigned i = 0; i < 6; i++) {
    BarState &b = bars_[i];
    if (!b.size) continue;
    u64 want = 0;
    u64 addr = bar_address(i);
    // This is what the BAR holds after a guest writes all ones to size it. It is no real address,
    // so the window stays unmapped then; the comparison of low words also covers a 64-bit BAR with
    // just its lower half written.
    u64 sizing = ~(b.size - 1) & ~0xfull;
    if (!b.is64) sizing &= 0xffffffffull;
    if (memory_enabled() && addr && addr != sizing && (u32)addr != (u32)sizing) want = addr;
    if (want == b.mapped_at) continue;
    // A mapped_at of 0 means unmapped, which is why address 0 is not accepted above. The same
    // window object moves, so it leaves the old place first.
    if (b.mapped_at) machine_->unmap(b.mapped_at, b.window.get());
    b.mapped_at = want;
    if (want) machine_->map(want, b.size, b.window.get());
  }
}

void PciHost::attach(unsigned bus, unsigned dev, unsigned fn, std::unique_ptr<PciFunction> f,
                     std::array<u32, 6> bars) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  f->attach(machine_);
  // Device 2, function 1 becomes devfn 0x11.
  slots_.push_back({.bus = bus, .devfn = (dev << 3) | fn, .fn = std::move(f), .bars = bars});
}

// The lock covers the search alone; the returned pointer is good until the function is unplugged.
PciFunction *PciHost::function(unsigned bus, unsigned devfn) const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  for (auto &s : slots_)
    if (s.bus == bus && s.devfn == devfn) return s.fn.get();
  return nullptr;
}

void PciHost::unplug(unsigned bus, unsigned devfn) {
  // Declared outside the locked block so that the function's destructor, which unmaps its windows,
  // runs after the lock is released.
  std::unique_ptr<PciFunction> gone;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    for (auto it = slots_.begin(); it != slots_.end(); ++it)
      if (it->bus == bus && it->devfn == devfn) {
        gone = std::move(it->fn);
        slots_.erase(it);
        break;
      }
  }
}

PciFunction *PciHost::find(u16 vendor, u16 device, unsigned nth) const {
  // nth counts down on matches only, thanks to the short circuit: 0 gives the first match, 1 the
  // second.
  for (auto &s : slots_)
    if (s.fn->vendor() == vendor && s.fn->device() == device && nth-- == 0) return s.fn.get();
  return nullptr;
}

std::vector<PciFunction *> PciHost::functions() const {
  std::vector<PciFunction *> v;
  for (auto &s : slots_) v.push_back(s.fn.get());
  return v;
}

u32 PciHost::cfg_read(unsigned bus, unsigned devfn, u32 off, unsigned size) {
  PciFunction *f = function(bus, devfn);
  // An empty slot reads as all ones in the access width, 0xffff for two bytes. Four bytes are
  // handled apart because shifting a 32-bit value by 32 is undefined.
  if (!f) return size == 4 ? 0xffffffff : (1u << (8 * size)) - 1;
  return f->config_read(off, size);
}

void PciHost::cfg_write(unsigned bus, unsigned devfn, u32 off, u32 val, unsigned size) {
  if (PciFunction *f = function(bus, devfn)) f->config_write(off, val, size);
}

// CFG_DATA is little-endian on the bus: a big-endian 4-byte load of it returns the
// byte-swapped configuration word, as the real controller does.
u64 PciHost::mmio_read(u64 off, unsigned size) {
  if (off == 0) return cfg_addr_;
  if (off >= 4 && off < 8) {
    if (!(cfg_addr_ & 0x80000000u)) return 0xffffffff;
    unsigned bus = (cfg_addr_ >> 16) & 0xff, devfn = (cfg_addr_ >> 8) & 0xff;
    // Bits 24 to 27 supply register bits 8 to 11. An address of 0x81020844 selects bus 2, devfn
    // 0x08, register 0x144.
    u32 reg = (cfg_addr_ & 0xfc) | (((cfg_addr_ >> 24) & 0xf) << 8);
    u32 lane = (u32)(off - 4);
    u32 v = cfg_read(bus, devfn, reg + lane, size);
    if (size == 4) return swab32(v);
    if (size == 2) return swab16((u16)v);
    return v & 0xff;
  }
  std::fprintf(stderr, "hw: pcie: read of unmodelled register 0x%llx\n", (unsigned long long)off);
  return 0xffffffff;
}

void PciHost::mmio_write(u64 off, u64 val, unsigned size) {
  if (off == 0) {
    cfg_addr_ = (u32)val;
    return;
  }
  if (off >= 4 && off < 8) {
    if (!(cfg_addr_ & 0x80000000u)) return;
    unsigned bus = (cfg_addr_ >> 16) & 0xff, devfn = (cfg_addr_ >> 8) & 0xff;
    u32 reg = (cfg_addr_ & 0xfc) | (((cfg_addr_ >> 24) & 0xf) << 8);
    u32 lane = (u32)(off - 4);
    u32 v = (u32)val;
    // Undoes the swap that mmio_read applies: a 4-byte store of 0x06000000 writes 0x00000006 to
    // the configuration register.
    if (size == 4) v = swab32(v);
    if (size == 2) v = swab16((u16)v);
    cfg_write(bus, devfn, reg + lane, v, size);
    return;
  }
  std::fprintf(stderr, "hw: pcie: write to unmodelled register 0x%llx\n", (unsigned long long)off);
}

}  // namespace hw
