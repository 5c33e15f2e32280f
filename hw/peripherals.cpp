#include "hw/peripherals.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hw/fdt_build.h"
#include "hw/machine.h"

extern "C" {
#include <libfdt.h>
}

namespace hw {

namespace {

// What the PROMs hold at delivery: a text tag and the board's serial number.
std::vector<u8> prom_image(const char *tag, const char *serial) {
  std::vector<u8> b(256, 0xff);
  size_t n = std::strlen(tag), s = std::strlen(serial);
  std::memcpy(b.data(), tag, n);
  b[n] = 0;
  std::memcpy(b.data() + 0x20, serial, s);
  b[0x20 + s] = 0;
  return b;
}

}  // namespace

Peripherals::Peripherals(Machine &m, const BoardDesc &desc) : m_(m), desc_(desc), espi_(&m.clock()) {
  const Clock *clk = &m.clock();
  static const char *const names[2] = {"i2c0", "i2c1"};
  for (unsigned n = 0; n < 2; n++) {
    buses_[n] = std::make_unique<I2cBus>(names[n], clk);
    ctrl_[n] = std::make_unique<I2cController>(names[n], buses_[n].get(), clk);
  }
  // Bus 0: the temperature sensors, the board's ID PROM and the clock.
  static const u8 sensors[] = {0x18, 0x19, 0x4c, 0x29};
  for (u8 a : sensors) {
    devices_.push_back(make_max6654(clk, 38, 52));
    buses_[0]->attach(a, devices_.back().get());
  }
  auto id = prom_image("TOVA-RP", "FOC1234X0AB");
  devices_.push_back(std::make_unique<Eeprom>(id));
  buses_[0]->attach(0x50, devices_.back().get());
  rtc_ = std::make_unique<Ds1307>(clk);
  buses_[0]->attach(0x68, rtc_.get());

  // Bus 1.
  if (desc.i2c.mux) {
    mux_ = std::make_unique<Pca9548>("mux", clk);
    buses_[1]->attach(0x77, mux_.get());
    buses_[1]->add_bridge(mux_.get());
    auto psu = prom_image("PSU-AC-1200", "PSU0000001");
    for (unsigned ch : {1u, 2u}) {
      devices_.push_back(std::make_unique<Eeprom>(psu));
      mux_->channel(ch).attach(0x52, devices_.back().get());
    }
    auto im = prom_image("TOVA-IM", "FOC9876Y1CD");
    devices_.push_back(std::make_unique<Eeprom>(im));
    mux_->channel(5).attach(0x50, devices_.back().get());
  }
  if (desc.i2c.hotswap) {
    devices_.push_back(make_hotswap(clk));
    buses_[1]->attach(0x15, devices_.back().get());
  }

  for (const SpiNodeDesc &c : desc.espi.children) {
    if (!c.jedec_id || !c.has_reg) continue;
    spi_devs_.push_back(std::make_unique<SpiFlash>(c.jedec_id));
    espi_.attach(c.cs, spi_devs_.back().get());
  }

  m.map(BOOT_FLASH_BASE, BOOT_FLASH_SIZE, &flash_);
  m.map(m.ccsr() + I2C0_OFFSET, i2c_mpc::BLOCK_SIZE, ctrl_[0].get());
  m.map(m.ccsr() + I2C1_OFFSET, i2c_mpc::BLOCK_SIZE, ctrl_[1].get());
  if (desc.espi.present) m.map(m.ccsr() + espi::OFFSET, espi::SIZE, &espi_);
}

Peripherals::~Peripherals() {
  if (desc_.espi.present) m_.unmap(m_.ccsr() + espi::OFFSET, &espi_);
  m_.unmap(m_.ccsr() + I2C1_OFFSET, ctrl_[1].get());
  m_.unmap(m_.ccsr() + I2C0_OFFSET, ctrl_[0].get());
  m_.unmap(BOOT_FLASH_BASE, &flash_);
}

I2cDevice *Peripherals::device(unsigned bus, u8 addr) {
  if (bus < 2) return buses_[bus]->find(addr);
  if (mux_ && bus >= 10 && bus < 18) return mux_->channel(bus - 10).find(addr);
  return nullptr;
}

void Peripherals::mux_reset_lines(u32 value) {
  if (mux_) mux_->set_reset(value & MUX_RESET_BUS1);
}

void Peripherals::add_fdt_nodes(void *fdt) const {
  static const struct {
    const char *node;
    u32 off, index, irq;
  } ctrls[] = {
      {.node = "i2c@3000", .off = I2C0_OFFSET, .index = 0, .irq = 43},
      {.node = "i2c@3100", .off = I2C1_OFFSET, .index = 1, .irq = 43},
  };
  for (const auto &c : ctrls) {
    fdt::check(fdt_begin_node(fdt, c.node), c.node);
    fdt::cells_prop(fdt, "#address-cells", {1});
    fdt::cells_prop(fdt, "#size-cells", {0});
    fdt::cells_prop(fdt, "cell-index", {c.index});
    fdt::str_prop(fdt, "compatible", "fsl-i2c");
    fdt::cells_prop(fdt, "reg", {c.off, i2c_mpc::BLOCK_SIZE});
    fdt::cells_prop(fdt, "interrupts", {c.irq, 2});
    fdt::flag_prop(fdt, "dfsrr");
    fdt::check(fdt_end_node(fdt), c.node);
  }
  if (!desc_.espi.present) return;
  fdt::check(fdt_begin_node(fdt, "spi@7000"), "spi");
  fdt::cells_prop(fdt, "#address-cells", {1});
  fdt::cells_prop(fdt, "#size-cells", {0});
  fdt::str_prop(fdt, "compatible", "fsl,espi");
  fdt::cells_prop(fdt, "reg", {espi::OFFSET, espi::SIZE});
  fdt::cells_prop(fdt, "interrupts", {59, 2});
  fdt::str_prop(fdt, "mode", "cpu");
  for (const SpiNodeDesc &c : desc_.espi.children) {
    fdt::check(fdt_begin_node(fdt, c.node.c_str()), "spi child");
    if (!c.parts.empty()) {
      fdt::cells_prop(fdt, "#address-cells", {1});
      fdt::cells_prop(fdt, "#size-cells", {1});
    }
    fdt::str_prop(fdt, "compatible", c.compatible);
    if (c.has_reg) fdt::cells_prop(fdt, "reg", {c.cs});
    if (c.max_hz) fdt::cells_prop(fdt, "spi-max-frequency", {c.max_hz});
    if (!c.modalias.empty()) fdt::str_prop(fdt, "linux,modalias", c.modalias);
    if (c.cpha) fdt::flag_prop(fdt, "spi,cpha");
    if (c.cpol) fdt::flag_prop(fdt, "spi,cpol");
    for (const SpiPartDesc &p : c.parts) {
      fdt::check(fdt_begin_node(fdt, p.node.c_str()), "partition");
      u32 reg[4];
      put_be32(&reg[0], p.offset);
      put_be32(&reg[1], p.size);
      put_be32(&reg[2], 0);
      put_be32(&reg[3], 0);
      if (p.reg_bytes) fdt::check(fdt_property(fdt, "reg", reg, std::min(p.reg_bytes, 16u)), "reg");
      if (!p.label.empty()) fdt::str_prop(fdt, "label", p.label);
      if (p.read_only) fdt::flag_prop(fdt, "read-only");
      fdt::check(fdt_end_node(fdt), "partition");
    }
    fdt::check(fdt_end_node(fdt), "spi child");
  }
  fdt::check(fdt_end_node(fdt), "spi");
}

}  // namespace hw
