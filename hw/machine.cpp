// The machine's composition: the models of the board's blocks, built from
// the board description, mapped at the addresses of the board's table and
// wired to each other (interrupt lines, the CPLD's reset outputs).
#include "hw/machine.h"

#include "hw/board_map.h"
#include "hw/cpld_fpga.h"
#include "hw/peripherals.h"
#include "hw/vatek_asic.h"

namespace hw {

Machine *Machine::instance_;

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
  cores_.set_tb_freq(desc.tb_freq);
  cores_.connect_watchdog_reset([this](unsigned cpu, u32) { request_reset(ResetCause::WATCHDOG, cpu); });
  guts_.connect_hard_reset([this] { request_reset(ResetCause::HARD_RESET_REQUEST, 0); });
  guts_.connect_devdisr([this](u32 v) {
    cores_.set_disabled(0, (v & DEVDISR_CORE0) == DEVDISR_CORE0);
    cores_.set_disabled(1, (v & DEVDISR_CORE1) == DEVDISR_CORE1);
  });
  for (const auto &s : desc_.irq_senses) mpic_.set_reset_sense(s.src, s.level, s.active_high);
  mpic_.reset();
  gpio_.regs().set(GPIO_GPDAT, desc_.gpio_data);
  mpic_.connect_core_reset([](void *ctx, unsigned cpu) { static_cast<Cores *>(ctx)->reset_core(cpu); },
                           &cores_);
  dma_.attach(this);
  for (unsigned n = 0; n < socdma::CHANNELS; n++) dma_.connect_line(n, mpic_.line(socdma::IRQ_SOURCE0 + n));
  build_pcie_tree();
  if (desc_.cpld.present) {
    auto f = std::make_unique<CpldFpga>(desc_.cpld, &clock_);
    cpld_ = f.get();
    pci_.attach(desc_.cpld.bus, desc_.cpld.dev, 0, std::move(f), {CPLD_WINDOW_A});
    cpld_->connect_power_fail(mpic_.line(POWER_FAIL_SOURCE));
    cpld_->connect_phy_irq(mpic_.line(PHY_IRQ_SOURCE));
    cpld_b_ = std::make_unique<CpldWindowB>(&clock_);
  }
  periph_ = std::make_unique<Peripherals>(*this, desc_);
  build_ethernet();
  if (cpld_b_) {
    Peripherals *p = periph_.get();
    cpld_b_->on_write([p](u32 mux_reset) { p->mux_reset_lines(mux_reset); });
  }
  for (const BoardBlock &b : p2020_rp_blocks())
    if (!b.fitted || b.fitted(desc_)) map(b.in_ccsr ? ccsr() + b.base : b.base, b.size, b.model(*this));
  instance_ = this;
  ram_view = {.base = ram_, .size = desc_.ram_size};
  for (unsigned i = 0; i < desc_.asic_bars.size(); i++)
    pci_.attach(3, i, 0, std::make_unique<VatekAsic>(), {desc_.asic_bars[i]});
  if (desc_.populate) desc_.populate(*this);
}

// Nothing has touched the RAM before the monitor runs, so RAM of another size
// is a fresh reservation.
void Machine::refit(const BoardDesc &desc) {
  if (desc.ram_size != desc_.ram_size) {
    release_ram();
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
// wired goes to the CPLD, which passes it on to the MPIC while unmasked.
void Machine::build_ethernet() {
  for (unsigned n = 0; n < 3; n++) etsec_[n] = std::make_unique<Etsec>(n, &clock_, n == 0 ? &mdio_ : nullptr);
  for (const PhyDesc &p : desc_.eth.phys) {
    if (!p.id || p.addr >= 32) continue;
    auto phy = std::make_unique<MarvellPhy>(p.id);
    if (p.irq && cpld_) phy->connect_int(cpld_->phy_int_input());
    mdio_.attach(p.addr, std::move(phy));
  }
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

// The wires between models go first, then the map, then the models.
Machine::~Machine() {
  if (instance_ == this) {
    instance_ = nullptr;
    ram_view = {};
  }
  if (cpld_b_) cpld_b_->on_write(nullptr);
  cores_.connect_halted(nullptr);
  cores_.hard_reset();
  guts_.connect_hard_reset(nullptr);
  guts_.connect_devdisr(nullptr);
  cores_.connect_watchdog_reset(nullptr);
  for (const PhyDesc &p : desc_.eth.phys)
    if (MarvellPhy *phy = p.addr < 32 ? mdio_.phy(p.addr) : nullptr) phy->connect_int({});
  if (cpld_) {
    cpld_->connect_phy_irq({});
    cpld_->connect_power_fail({});
  }
  for (unsigned n = 0; n < socdma::CHANNELS; n++) dma_.connect_line(n, {});
  unmap_all();
  pci_.slots_.clear();
  cpld_ = nullptr;
  periph_.reset();
  release_ram();
}

}  // namespace hw
