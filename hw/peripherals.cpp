/*
 * Builds the board's I2C buses and eSPI flashes from the board description and gives access to the
 * devices on them. The constructor creates both buses with their controllers, fills bus 0 with a
 * fixed set of devices, and adds the mux, the hot-swap device and the flashes where the
 * description has them. Buses are handed raw pointers, while the devices themselves are owned by
 * this object.
 */
#include "hw/peripherals.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hw/machine.h"

namespace hw {

namespace {

// What the PROMs hold at delivery: a text tag and the board's serial number.
std::vector<u8> prom_image(const char *tag, const char *serial) {
  // Unused bytes stay 0xff. The tag must be shorter than 32 characters, or the serial at 0x20
  // overwrites its terminator.
  std::vector<u8> b(256, 0xff);
  size_t n = std::strlen(tag), s = std::strlen(serial);
  std::memcpy(b.data(), tag, n);
  b[n] = 0;
  std::memcpy(b.data() + 0x20, serial, s);
  b[0x20 + s] = 0;
  return b;
}

}  // namespace

Peripherals::Peripherals(Machine &m, const BoardDesc &desc) : espi_(&m.clock()) {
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
    // The pointer stays valid when devices_ grows, because the vector moves the owning pointers
    // and not the devices.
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
    // The mux is a device with its own address and also the way to the buses behind it, so it is
    // registered as both.
    buses_[1]->add_bridge(mux_.get());
    auto psu = prom_image("PSU-AC-1200", "PSU0000001");
    // Both PROMs answer at 0x52; being on separate channels keeps them apart.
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
    // A child without a JEDEC id or a chip select gets no flash model.
    if (!c.jedec_id || !c.has_reg) continue;
    spi_devs_.push_back(std::make_unique<SpiFlash>(c.jedec_id));
    espi_.attach(c.cs, spi_devs_.back().get());
  }
}

Peripherals::~Peripherals() = default;

I2cDevice *Peripherals::device(unsigned bus, u8 addr) {
  if (bus < 2) return buses_[bus]->find(addr);
  // Buses 10 to 17 stand for mux channels 0 to 7, so bus 15 is channel 5.
  if (mux_ && bus >= 10 && bus < 18) return mux_->channel(bus - 10).find(addr);
  return nullptr;
}

void Peripherals::mux_reset_lines(u32 value) {
  if (mux_) mux_->set_reset(value & MUX_RESET_BUS1);
}

}  // namespace hw
