// The board's low-speed peripherals: the boot flash, the SoC's two I2C
// controllers with the devices on their buses (the PCA9548 mux on bus 1 with
// the module and power-supply PROMs behind it, or the hot-swap controller on
// boards without a mux), and the eSPI controller with its devices.
#pragma once
#include <memory>
#include <vector>
#include "hw/espi.h"
#include "hw/i2c.h"
#include "hw/i2c_devices.h"
#include "hw/nor_flash.h"

namespace hw {

class Machine;
struct BoardDesc;

// CPLD window B, cp_i2c_mux_reset: the reset lines of the muxes on I2C buses 0 and 1.
constexpr u32 MUX_RESET_BUS0 = 0x00100000u;
constexpr u32 MUX_RESET_BUS1 = 0x00200000u;

constexpr u32 I2C0_OFFSET = 0x3000, I2C1_OFFSET = 0x3100;

class Peripherals {
 public:
  Peripherals(Machine &m, const BoardDesc &desc);
  ~Peripherals();

  NorFlash &boot_flash() { return flash_; }
  I2cBus &i2c_bus(unsigned n) { return *buses_[n & 1]; }
  I2cController &i2c(unsigned n) { return *ctrl_[n & 1]; }
  // The mux on bus 1 (null on boards without one).
  Pca9548 *mux() { return mux_.get(); }
  Ds1307 &rtc() { return *rtc_; }
  Espi &espi() { return espi_; }
  // The device answering at addr on bus n; buses 10-17 are the mux's channels.
  I2cDevice *device(unsigned bus, u8 addr);
  // cp_i2c_mux_reset as the CPLD drives it.
  void mux_reset_lines(u32 value);

 private:
  NorFlash flash_;
  std::unique_ptr<I2cBus> buses_[2];
  std::unique_ptr<I2cController> ctrl_[2];
  std::unique_ptr<Pca9548> mux_;
  std::unique_ptr<Ds1307> rtc_;
  std::vector<std::unique_ptr<I2cDevice>> devices_;
  Espi espi_;
  std::vector<std::unique_ptr<SpiDevice>> spi_devs_;
};

}  // namespace hw
