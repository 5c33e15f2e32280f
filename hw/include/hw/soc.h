// SoC blocks read by the board code: GPIO (CCSR + 0xf000), global utilities
// (CCSR + 0xe0000) with its device-disable and reset-control registers, and the
// e500 core's special-purpose registers that the kernel reads.
#pragma once
#include <atomic>
#include "hw/base.h"
#include "hw/regbank.h"

namespace hw {

constexpr u32 GPIO_OFFSET = 0xf000;
constexpr u32 GPIO_SIZE = 0x1000;
constexpr u32 GPIO_GPDAT = 0x08;

constexpr u32 GUTS_OFFSET = 0xe0000;
constexpr u32 GUTS_SIZE = 0x1000;
constexpr u32 GUTS_DEVDISR = 0x70;
constexpr u32 GUTS_REG98 = 0x98;
constexpr u32 GUTS_PVR = 0xa0;
constexpr u32 GUTS_SVR = 0xa4;
constexpr u32 GUTS_RSTCR = 0xb0;
constexpr u32 RSTCR_HRESET_REQ = 0x2;

class Gpio : public MmioDevice {
 public:
  explicit Gpio(const Clock *clock);
  RegBank &regs() { return regs_; }
  u64 mmio_read(u64 off, unsigned size) override;
  void mmio_write(u64 off, u64 val, unsigned size) override;
  const char *mmio_name() const override { return "gpio"; }

 private:
  RegBank regs_;
};

class Guts : public MmioDevice {
 public:
  Guts(const Clock *clock, u32 pvr, u32 svr);
  RegBank &regs() { return regs_; }
  unsigned hard_reset_requests() const { return resets_.load(); }
  u64 mmio_read(u64 off, unsigned size) override;
  void mmio_write(u64 off, u64 val, unsigned size) override;
  const char *mmio_name() const override { return "guts"; }

 private:
  RegBank regs_;
  std::atomic<unsigned> resets_{0};
};

// The e500v2 core's identity and time base.
struct Cpu {
  u32 pvr;
  u32 svr;
  u32 tb_freq;  // time-base ticks per second
};

}  // namespace hw
