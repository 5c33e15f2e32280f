// SoC blocks read by the board code: GPIO (CCSR + 0xf000), global utilities
// (CCSR + 0xe0000) with its device-disable and reset-control registers, and the
// e500 core's special-purpose registers that the kernel reads.
#pragma once
#include <atomic>
#include <functional>
#include "hw/base.h"
#include "hw/regbank.h"

namespace hw {

constexpr u32 GPIO_OFFSET = 0xf000;
constexpr u32 GPIO_SIZE = 0x1000;
constexpr u32 GPIO_GPDAT = 0x08;

constexpr u32 GUTS_OFFSET = 0xe0000;
constexpr u32 GUTS_SIZE = 0x1000;
constexpr u32 GUTS_DEVDISR = 0x70;
// DEVDISR's core bits: a set pair holds that core (its time base and itself).
constexpr u32 DEVDISR_CORE0 = 0x0000c000, DEVDISR_CORE1 = 0x00003000;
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
  // The outputs: a hard-reset request (RSTCR), and DEVDISR's bits as written.
  void connect_hard_reset(std::function<void()> fn) { on_hreset_ = std::move(fn); }
  void connect_devdisr(std::function<void(u32 devdisr)> fn) { on_devdisr_ = std::move(fn); }
  u64 mmio_read(u64 off, unsigned size) override;
  void mmio_write(u64 off, u64 val, unsigned size) override;
  const char *mmio_name() const override { return "guts"; }

 private:
  RegBank regs_;
  std::atomic<unsigned> resets_{0};
  std::function<void()> on_hreset_;
  std::function<void(u32)> on_devdisr_;
};

// The e500v2 core's identity and time base.
struct Cpu {
  u32 pvr;
  u32 svr;
  u32 tb_freq;  // time-base ticks per second
};

}  // namespace hw
