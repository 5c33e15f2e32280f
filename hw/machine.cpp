#include "hw/machine.h"

#include "hw/cpld_fpga.h"
#include "hw/fdt_build.h"
#include "hw/peripherals.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "hw/vatek_asic.h"

extern "C" {
#include <libfdt.h>
}

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define RPBOARD_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define RPBOARD_LSAN 1
#endif
#endif

namespace hw {

Machine *Machine::instance_;
RamView ram_view;

Machine::Machine(const BoardDesc &desc)
    : desc_(desc),
      cpu_{.pvr = desc.pvr, .svr = desc.svr, .tb_freq = desc.tb_freq},
      msi_(&mpic_),
      pci_(this),
      gpio_(&clock_),
      guts_(&clock_, desc.pvr, desc.svr),
      dma_(&clock_),
      cores_(this, &clock_),
      mdio_(&clock_) {
  reserve_ram();
#ifdef RPBOARD_LSAN
  static bool hooked = false;
  if (!hooked) {
    hooked = true;
    std::atexit(register_touched_ram);  // runs before the leak checker's own exit handler
  }
#endif
  for (const auto &s : desc_.irq_senses) mpic_.set_reset_sense(s.src, s.level, s.active_high);
  mpic_.reset();
  gpio_.regs().set(GPIO_GPDAT, desc_.gpio_data);
  map(ccsr() + MPIC_OFFSET, MPIC_SIZE, &mpic_);
  map(ccsr() + MSI_OFFSET, MSI_SIZE, &msi_);
  map(ccsr() + PCIE_CTRL_OFFSET, PCIE_CTRL_SIZE, &pci_);
  map(ccsr() + GPIO_OFFSET, GPIO_SIZE, &gpio_);
  map(ccsr() + GUTS_OFFSET, GUTS_SIZE, &guts_);
  dma_.attach(this);
  map(ccsr() + socdma::OFFSET, socdma::SIZE, &dma_);
  map(ccsr() + LAW_BLOCK_OFFSET, 0x1000, cores_.law_block());
  map(ccsr() + ECM_OFFSET, 0x1000, cores_.ecm_block());
  map(ccsr() + DUART_OFFSET[0], DUART_SIZE, &duart0_);
  map(ccsr() + DUART_OFFSET[1], DUART_SIZE, &duart1_);
  mpic_.connect_core_reset([](void *ctx, unsigned cpu) { static_cast<Cores *>(ctx)->reset_core(cpu); },
                           &cores_);
  build_pcie_tree();
  if (desc_.cpld.present) {
    auto f = std::make_unique<CpldFpga>(desc_.cpld, &clock_);
    cpld_ = f.get();
    pci_.attach(desc_.cpld.bus, desc_.cpld.dev, 0, std::move(f), {CPLD_WINDOW_A});
    cpld_b_ = std::make_unique<CpldWindowB>(&clock_);
    map(CPLD_WINDOW_B, CPLD_WINDOW_B_SIZE, cpld_b_.get());
  }
  periph_ = std::make_unique<Peripherals>(*this, desc_);
  build_ethernet();
  if (cpld_b_) {
    Peripherals *p = periph_.get();
    cpld_b_->on_write([p](u32 mux_reset) { p->mux_reset_lines(mux_reset); });
  }
  instance_ = this;
  ram_view = {.base = ram_, .size = desc_.ram_size};
  for (unsigned i = 0; i < desc_.asic_bars.size(); i++)
    pci_.attach(3, i, 0, std::make_unique<VatekAsic>(), {desc_.asic_bars[i]});
  if (desc_.populate) desc_.populate(*this);
}

void Machine::reserve_ram() {
  void *p = mmap(nullptr, desc_.ram_size, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    std::fprintf(stderr, "hw: cannot reserve %u bytes of physical memory\n", desc_.ram_size);
    std::abort();
  }
  ram_ = static_cast<u8 *>(p);
}

// Nothing has touched the RAM before the monitor runs, so RAM of another size
// is a fresh reservation.
void Machine::refit(const BoardDesc &desc) {
  if (desc.ram_size != desc_.ram_size) {
    munmap(ram_, desc_.ram_size);
    desc_.ram_size = desc.ram_size;
    reserve_ram();
    if (instance_ == this) ram_view = {.base = ram_, .size = desc_.ram_size};
  }
  desc_.bdinfo = desc.bdinfo;
  desc_.bootargs = desc.bootargs;
  desc_.crashkernel_base = desc.crashkernel_base;
  desc_.crashkernel_size = desc.crashkernel_size;
  desc_.handed_over = desc.handed_over;
}

// The PCIe tree: the SoC's root port (bus 0) leads to the switch's upstream
// port (bus 1), whose downstream ports on bus 2 lead to the forwarding ASICs
// (bus 3), the CPLD's FPGA (bus 4), a spare slot (bus 5) and the six interface-
// module slots (buses 6-11). The boot monitor numbers the buses; the windows it
// leaves are those of the root port and the module slots.
void Machine::build_pcie_tree() {
  auto rp = std::make_unique<PciBridge>(0x1957, 0x0070, "pcie-root-port");
  root_port_ = rp.get();
  rp->set_buses(0, 1, 11);
  rp->set_memory_window(0xc0000000, 0xffffffff);
  rp->set_prefetch_window(0x400000000ull, 0x6ffffffffull);
  pci_.attach(0, 0, 0, std::move(rp));
  auto up = std::make_unique<PciBridge>(0x10b5, 0x8624, "pcie-switch-up");
  up->set_buses(1, 2, 11);
  pci_.attach(1, 0, 0, std::move(up));
  auto port = [&](unsigned devfn, unsigned bus) {
    auto d = std::make_unique<PciBridge>(0x10b5, 0x8624, "pcie-switch-down");
    d->set_buses(2, bus, bus);
    PciBridge *p = d.get();
    pci_.attach(2, devfn >> 3, devfn & 7, std::move(d));
    return p;
  };
  port(pcitree::ASIC_PORT_DEVFN, 3);
  port(pcitree::CPLD_PORT_DEVFN, 4);
  port(pcitree::SPARE_PORT_DEVFN, 5);
  for (unsigned s = 0; s < pcitree::IM_SLOTS; s++) {
    PciBridge *p = port(pcitree::im_port_devfn(s), pcitree::IM_FIRST_BUS + s);
    p->set_prefetch_window(pcitree::IM_WINDOW[s], pcitree::IM_WINDOW[s] + InterfaceModule::BAR_SIZE - 1);
    if (desc_.im_slots & (1u << s)) plug_interface_module(s);
  }
}

// The three eTSECs; the first decodes the MDIO bus. A PHY whose interrupt is
// wired goes to the CPLD, which passes it on to MPIC source 3 while unmasked.
void Machine::build_ethernet() {
  for (unsigned n = 0; n < 3; n++) {
    etsec_[n] = std::make_unique<Etsec>(n, &clock_, n == 0 ? &mdio_ : nullptr);
    map(ccsr() + ETSEC_OFFSET[n], ETSEC_SIZE, etsec_[n].get());
  }
  for (const PhyDesc &p : desc_.eth.phys) {
    if (!p.id || p.addr >= 32) continue;
    auto phy = std::make_unique<MarvellPhy>(p.id);
    if (p.irq && cpld_) {
      CpldFpga *cpld = cpld_;
      phy->on_int([cpld](bool asserted) { cpld->set_phy_int(asserted); });
    }
    mdio_.attach(p.addr, std::move(phy));
  }
  if (cpld_) cpld_->on_phy_irq([this](bool asserted) { mpic_.set_line(PHY_IRQ_SOURCE, asserted); });
}

PciBridge *Machine::switch_port(unsigned devfn) const {
  return static_cast<PciBridge *>(pci_.function(2, devfn));
}

InterfaceModule *Machine::plug_interface_module(unsigned slot) {
  if (slot >= pcitree::IM_SLOTS) return nullptr;
  auto im = std::make_unique<InterfaceModule>();
  InterfaceModule *p = im.get();
  pci_.attach(pcitree::IM_FIRST_BUS + slot, 0, 0, std::move(im));
  return p;
}

Machine::~Machine() {
  if (instance_ == this) {
    instance_ = nullptr;
    ram_view = {};
  }
  pci_.slots_.clear();
  if (cpld_b_) cpld_b_->on_write(nullptr);
  if (cpld_) cpld_->on_phy_irq(nullptr);
  periph_.reset();
  if (cpld_b_) unmap(CPLD_WINDOW_B, cpld_b_.get());
#ifdef RPBOARD_LSAN
  for (const auto &r : ram_roots_) __lsan_unregister_root_region(r.first, r.second);
#endif
  munmap(ram_, desc_.ram_size);
}

// Kernel objects live in board memory and point at host objects (names,
// callbacks' state): the leak check at exit must follow those pointers as it
// follows the heap's. Most of the board's memory is never touched, and reading
// it all would fault in every page, so only the runs of pages the host has
// backed (in memory or swapped out) are given to it, just before it runs.
void Machine::register_touched_ram() {
#ifdef RPBOARD_LSAN
  Machine *m = instance_;
  if (!m || !m->ram_ || !m->ram_roots_.empty()) return;
  const size_t page = (size_t)sysconf(_SC_PAGESIZE), pages = m->desc_.ram_size / page;
  std::vector<u64> entries(pages);
  bool known = false;
  if (FILE *f = std::fopen("/proc/self/pagemap", "rb")) {
    known = std::fseek(f, (long)((uintptr_t)m->ram_ / page * sizeof(u64)), SEEK_SET) == 0 &&
            std::fread(entries.data(), sizeof(u64), pages, f) == pages;
    std::fclose(f);
  }
  const u64 backed = 3ull << 62;  // present or swapped
  if (!known) {
    m->ram_roots_.emplace_back(m->ram_, m->desc_.ram_size);
  } else {
    for (size_t i = 0; i < pages;) {
      if (!(entries[i] & backed)) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < pages && (entries[j] & backed)) ++j;
      m->ram_roots_.emplace_back(m->ram_ + i * page, (j - i) * page);
      i = j;
    }
  }
  for (const auto &r : m->ram_roots_) __lsan_register_root_region(r.first, r.second);
#endif
}

template <typename Edit>
void Machine::remap(Edit edit) {
  std::lock_guard<std::mutex> g(map_lock_);
  const RegionMap *cur = map_.load(std::memory_order_relaxed);
  static std::atomic<u64> serials{0};
  auto next = std::make_unique<RegionMap>();
  if (cur) next->regions = cur->regions;
  edit(next->regions);
  next->serial = ++serials;
  map_.store(next.get(), std::memory_order_release);
  map_versions_.push_back(std::move(next));
}

void Machine::map(u64 base, u64 size, MmioDevice *dev) {
  remap([&](std::vector<Region> &regions) {
    regions.push_back({.base = base, .size = size, .dev = dev});
    std::sort(regions.begin(), regions.end(), [](const Region &a, const Region &b) { return a.base < b.base; });
  });
}

void Machine::unmap(u64 base, MmioDevice *dev) {
  remap([&](std::vector<Region> &regions) {
    regions.erase(std::remove_if(regions.begin(), regions.end(),
                                 [&](const Region &r) { return r.base == base && r.dev == dev; }),
                  regions.end());
  });
}

namespace {

constexpr unsigned MEMO_PAGE_SHIFT = 12;
constexpr unsigned MEMO_ENTRIES = 16;

// Whether r answers for every address of the page: it holds the whole page,
// and every other window that touches the page holds r (so none is nested
// inside r there).
template <typename Region>
bool answers_page(const std::vector<Region> &regions, const Region *r, u64 page) {
  const u64 lo = page << MEMO_PAGE_SHIFT, len = 1ull << MEMO_PAGE_SHIFT;
  if (lo < r->base || lo - r->base > r->size - len || r->size < len) return false;
  for (const Region &o : regions) {
    if (&o == r || o.base >= lo + len || o.base + o.size <= lo) continue;
    if (o.base > r->base || r->base + r->size > o.base + o.size) return false;
  }
  return true;
}

}  // namespace

// Each thread remembers, for a few pages, the window that answers the whole
// page, with the serial of the map version it came from: a driver's cycles to
// the devices it works with find them without a search while the map stays.
namespace {
struct Memo {
  u64 serial, page;
  const void *r;
};
// The library is loaded with the program: its thread-local block is static.
__attribute__((tls_model("initial-exec"))) thread_local Memo memo[MEMO_ENTRIES];
}  // namespace

// The window this thread remembers for pa's page in the current map, or
// nullptr.
inline const Machine::Region *Machine::remembered(u64 pa) const {
  const RegionMap *m = map_.load(std::memory_order_acquire);
  if (!m) return nullptr;
  const u64 page = pa >> MEMO_PAGE_SHIFT;
  const Memo &e = memo[(page ^ (page >> 4) ^ (page >> 8)) % MEMO_ENTRIES];
  if (e.serial == m->serial && e.page == page) return static_cast<const Region *>(e.r);
  return nullptr;
}

const Machine::Region *Machine::find(u64 pa) const {
  if (const Region *r = remembered(pa)) return r;
  const RegionMap *m = map_.load(std::memory_order_acquire);
  return m ? search(m, pa) : nullptr;
}

// The search, off the common path, remembering a window that answers the page.
const Machine::Region *Machine::search(const RegionMap *m, u64 pa) const {
  const u64 page = pa >> MEMO_PAGE_SHIFT;
  Memo &e = memo[(page ^ (page >> 4) ^ (page >> 8)) % MEMO_ENTRIES];
  const std::vector<Region> &regions = m->regions;
  auto it = std::upper_bound(regions.begin(), regions.end(), pa,
                             [](u64 a, const Region &r) { return a < r.base; });
  // Windows may nest (the MSI bank sits inside the MPIC's block): the innermost
  // window that holds the address answers.
  while (it != regions.begin()) {
    --it;
    if (pa - it->base < it->size) {
      if (answers_page(regions, &*it, page)) e = {.serial = m->serial, .page = page, .r = &*it};
      return &*it;
    }
  }
  return nullptr;
}

MmioDevice *Machine::device_at(u64 pa) const {
  const Region *r = find(pa);
  return r ? r->dev : nullptr;
}

// The device answering at pa and the offset into its window; counts and
// reports an access that nothing claims.
bool Machine::claim(u64 pa, const char *what, MmioDevice **dev, u64 *off) {
  const Region *r = find(pa);
  if (!r) {
    unclaimed_++;
    std::fprintf(stderr, "hw: bus %s of unclaimed address 0x%llx\n", what, (unsigned long long)pa);
    return false;
  }
  *dev = r->dev;
  *off = pa - r->base;
  return true;
}

// A cycle to a window this thread remembers goes straight to its device;
// RAM and the rest go the long way, which the common case saves nothing for.
u64 Machine::bus_read(u64 pa, unsigned size) {
  if (!is_ram(pa, size))
    if (const Region *r = remembered(pa)) return r->dev->mmio_read(pa - r->base, size);
  return bus_read_long(pa, size);
}

u64 Machine::bus_read_long(u64 pa, unsigned size) {
  if (is_ram(pa, size)) {
    const u8 *b = ram_ + pa;
    u64 v = 0;
    for (unsigned i = 0; i < size; i++) v = (v << 8) | b[i];
    return v;
  }
  MmioDevice *dev;
  u64 off;
  if (!claim(pa, "read", &dev, &off)) return size == 8 ? ~0ull : (1ull << (8 * size)) - 1;
  return dev->mmio_read(off, size);
}

void Machine::bus_write(u64 pa, u64 val, unsigned size) {
  if (!is_ram(pa, size))
    if (const Region *r = remembered(pa)) return r->dev->mmio_write(pa - r->base, val, size);
  bus_write_long(pa, val, size);
}

void Machine::bus_write_long(u64 pa, u64 val, unsigned size) {
  if (is_ram(pa, size)) {
    u8 *b = ram_ + pa;
    for (unsigned i = 0; i < size; i++) b[i] = (u8)(val >> (8 * (size - 1 - i)));
    cores_.ram_written(pa, size);
    return;
  }
  MmioDevice *dev;
  u64 off;
  if (claim(pa, "write", &dev, &off)) dev->mmio_write(off, val, size);
}

bool Machine::dma_read(u64 pa, void *buf, u64 len) {
  if (!is_ram(pa, len)) return false;
  std::memcpy(buf, ram_ + pa, len);
  return true;
}

bool Machine::dma_write(u64 pa, const void *buf, u64 len) {
  if (!is_ram(pa, len)) return false;
  std::memcpy(ram_ + pa, buf, len);
  return true;
}

bool Machine::dma_copy(u64 dst, u64 src, u64 len) {
  if (!is_ram(dst, len) || !is_ram(src, len)) return false;
  std::memmove(ram_ + dst, ram_ + src, len);
  return true;
}

// ---- boot monitor ----

namespace {

constexpr u32 FDT_PHYS = 0x00c00000;
constexpr u32 FDT_FIXED = 0x10000;  // room for the nodes whose size does not depend on the description
constexpr u32 FDT_PER_CPU = 0x100;
constexpr u32 MONITOR_AREA = 16u << 20;  // the monitor keeps the top 16 MiB

}  // namespace

void Machine::add_ethernet_nodes(void *fdt) const {
  for (unsigned n = 0; n < 3; n++) {
    const PhyDesc *phy = nullptr;
    for (const PhyDesc &p : desc_.eth.phys)
      if (p.mac == (int)n) phy = &p;
    if (!phy && n) continue;
    char name[32];
    std::snprintf(name, sizeof name, "ethernet@%x", ETSEC_OFFSET[n]);
    fdt::check(fdt_begin_node(fdt, name), "ethernet");
    fdt::u32_prop(fdt, "#address-cells", 1);
    fdt::u32_prop(fdt, "#size-cells", 1);
    fdt::str_prop(fdt, "device_type", "network");
    fdt::str_prop(fdt, "model", "eTSEC");
    fdt::str_prop(fdt, "compatible", "gianfar");
    fdt::cells_prop(fdt, "reg", {ETSEC_OFFSET[n], ETSEC_SIZE});
    fdt::u32_prop(fdt, "cell-index", n);
    if (phy) fdt::u32_prop(fdt, "phy-handle", 0x100 + phy->addr);
    if (n == 0) {
      std::snprintf(name, sizeof name, "mdio@%x", ETSEC_OFFSET[0] + ETSEC_MDIO);
      fdt::check(fdt_begin_node(fdt, name), "mdio");
      fdt::u32_prop(fdt, "#address-cells", 1);
      fdt::u32_prop(fdt, "#size-cells", 0);
      fdt::str_prop(fdt, "compatible", "fsl,gianfar-mdio");
      fdt::cells_prop(fdt, "reg", {ETSEC_OFFSET[0] + ETSEC_MDIO, ETSEC_MDIO_SIZE});
      for (const PhyDesc &p : desc_.eth.phys) {
        std::snprintf(name, sizeof name, "ethernet-phy@%x", p.addr);
        fdt::check(fdt_begin_node(fdt, name), "phy");
        fdt::u32_prop(fdt, "linux,phandle", 0x100 + p.addr);
        fdt::u32_prop(fdt, "reg", p.addr);
        fdt::str_prop(fdt, "device_type", "ethernet-phy");
        if (p.irq) fdt::cells_prop(fdt, "interrupts", {PHY_IRQ_SOURCE, 1});
        fdt::check(fdt_end_node(fdt), "phy");
      }
      fdt::check(fdt_end_node(fdt), "mdio");
    }
    fdt::check(fdt_end_node(fdt), "ethernet");
  }
}

u32 Machine::boot_monitor() {
  const BoardInfoDesc &bi = desc_.bdinfo;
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
    static const char text[] = "ferrik: console log start\nferrik: DRAM 512 MiB ok\n";
    std::memcpy(ram_ + log_pa, text, sizeof text);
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
  for (u32 n = 0; n < bi.ncpus; n++) {
    put_be32(ram_ + spin_pa + 0x20 * n + 4, 1);  // not released
    put_be32(ram_ + spin_pa + 0x20 * n + 0x14, n);
    if (n) cores_.spin_on(n, spin_pa + 0x20 * n);
  }

  // PCI: the monitor assigns the BARs and turns memory decoding on.
  for (auto &s : pci_.slots_) {
    for (unsigned b = 0; b < 6; b++)
      if (s.bars[b]) s.fn->config_write(0x10 + 4 * b, s.bars[b], 4);
    s.fn->config_write(0x04, s.fn->config_read(0x04, 2) | 0x2, 2);
  }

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
  fdt::check(fdt_begin_node(fdt, "pic@40000"), "pic");
  fdt::check(fdt_property(fdt, "interrupt-controller", nullptr, 0), "pic");
  fdt::u32_prop(fdt, "#interrupt-cells", 2);
  fdt::cells_prop(fdt, "reg", {MPIC_OFFSET, MPIC_SIZE});
  fdt::str_prop(fdt, "compatible", "chrp,open-pic");
  fdt::str_prop(fdt, "device_type", "open-pic");
  fdt::check(fdt_end_node(fdt), "pic");
  fdt::check(fdt_begin_node(fdt, "msi@41600"), "msi");
  fdt::str_prop(fdt, "compatible", "fsl,mpic-msi");
  fdt::cells_prop(fdt, "reg", {MSI_OFFSET, 0x80});
  fdt::cells_prop(fdt, "msi-available-ranges", {0, 0x100});
  fdt::check(fdt_end_node(fdt), "msi");
  // The DMA controller: its four channels with their interrupts.
  fdt::check(fdt_begin_node(fdt, "dma@21300"), "dma");
  fdt::u32_prop(fdt, "#address-cells", 1);
  fdt::u32_prop(fdt, "#size-cells", 1);
  fdt::str_prop(fdt, "compatible", "fsl,eloplus-dma");
  fdt::cells_prop(fdt, "reg", {socdma::OFFSET + 0x300, 4});
  fdt::cells_prop(fdt, "ranges", {0, socdma::OFFSET + socdma::CHAN_BASE, socdma::CHANNELS * socdma::CHAN_STRIDE});
  fdt::u32_prop(fdt, "cell-index", 0);
  for (u32 n = 0; n < socdma::CHANNELS; n++) {
    char name[32];
    std::snprintf(name, sizeof name, "dma-channel@%x", n * socdma::CHAN_STRIDE);
    fdt::check(fdt_begin_node(fdt, name), "dma-channel");
    fdt::str_prop(fdt, "compatible", "fsl,eloplus-dma-channel");
    fdt::cells_prop(fdt, "reg", {n * socdma::CHAN_STRIDE, socdma::CHAN_STRIDE});
    fdt::u32_prop(fdt, "cell-index", n);
    fdt::cells_prop(fdt, "interrupts", {socdma::IRQ_SOURCE0 + n, 2});
    fdt::check(fdt_end_node(fdt), "dma-channel");
  }
  fdt::check(fdt_end_node(fdt), "dma");
  periph_->add_fdt_nodes(fdt);
  add_ethernet_nodes(fdt);
  fdt::check(fdt_end_node(fdt), "soc");

  char pcie[32];
  std::snprintf(pcie, sizeof pcie, "pcie@%x", desc_.ccsrbar + PCIE_CTRL_OFFSET);
  fdt::check(fdt_begin_node(fdt, pcie), "pcie");
  fdt::str_prop(fdt, "compatible", "fsl,p2020-pcie");
  fdt::str_prop(fdt, "device_type", "pci");
  fdt::cells_prop(fdt, "reg", {desc_.ccsrbar + PCIE_CTRL_OFFSET, PCIE_CTRL_SIZE});
  fdt::cells_prop(fdt, "bus-range", {0, 255});
  fdt::check(fdt_end_node(fdt), "pcie");

  fdt::check(fdt_end_node(fdt), "root");
  fdt::check(fdt_finish(fdt), "finish");
  fdt_phys_ = FDT_PHYS;
  if (desc_.handed_over) desc_.handed_over(*this);
  return FDT_PHYS;
}

}  // namespace hw
