// The SoC's eSPI controller (CCSR + 0x7000): mode, event, mask and command
// registers, the transmit and receive FIFOs, and one mode register per chip
// select. Transfers shift the transmit word out to the device on the command's
// chip select and its answer into the receive FIFO.
#pragma once
#include <array>
#include <mutex>
#include <vector>
#include "hw/base.h"
#include "hw/clock.h"
#include "hw/regbank.h"

namespace hw {

namespace espi {
constexpr u32 OFFSET = 0x7000, SIZE = 0x1000;
constexpr u32 SPMODE = 0x00, SPIE = 0x04, SPIM = 0x08, SPCOM = 0x0c, SPITF = 0x10, SPIRF = 0x14;
constexpr u32 SPMODE0 = 0x20;  // SPMODE0-3 at 0x20, 0x24, 0x28, 0x2c
constexpr u32 SPMODE_EN = 0x80000000u;
constexpr u32 SPIE_NE = 0x00000200u;  // receive FIFO not empty
constexpr u32 SPIE_NF = 0x00000100u;  // transmit FIFO not full
}  // namespace espi

// A device on a chip select: one byte in, one byte out per clocked byte.
class SpiDevice {
 public:
  virtual ~SpiDevice() = default;
  virtual void spi_select(bool selected) = 0;
  virtual u8 spi_xfer(u8 out) = 0;
  virtual const char *spi_name() const = 0;
};

// A serial NOR flash that answers the JEDEC identification command (0x9f).
class SpiFlash : public SpiDevice {
 public:
  explicit SpiFlash(u32 jedec_id) : id_(jedec_id) {}
  void spi_select(bool selected) override { pos_ = selected ? 0 : ~0u; }
  u8 spi_xfer(u8 out) override;
  const char *spi_name() const override { return "spi-flash"; }

 private:
  u32 id_;
  u8 cmd_ = 0;
  unsigned pos_ = ~0u;
};

class Espi : public MmioDevice {
 public:
  explicit Espi(const Clock *clock);
  RegBank &regs() { return regs_; }
  void attach(unsigned cs, SpiDevice *dev) { devs_[cs & 3] = dev; }

  u64 mmio_read(u64 off, unsigned size) override;
  void mmio_write(u64 off, u64 val, unsigned size) override;
  const char *mmio_name() const override { return "espi"; }

 private:
  std::mutex lock_;
  RegBank regs_;
  std::array<SpiDevice *, 4> devs_{};
  std::vector<u8> rx_;
  unsigned left_ = 0;  // bytes of the current command still to shift
  unsigned cs_ = 0;
};

}  // namespace hw
