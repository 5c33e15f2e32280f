// The SoC's DUART: two 16550-compatible channels at CCSR + 0x4500 and
// CCSR + 0x4600, byte registers. Only the modem-control side and a transmit
// log are modelled beyond the register file; the board leaves the console's
// DTR, DSR and RI pins unconnected (they go through the CPLD instead).
#pragma once
#include <mutex>
#include <string>
#include "hw/base.h"

namespace hw {

constexpr u32 DUART_OFFSET[2] = {0x4500, 0x4600};
constexpr u32 DUART_SIZE = 0x100;

namespace uart {
constexpr u32 RBR = 0, THR = 0, DLL = 0, IER = 1, DLM = 1, IIR = 2, FCR = 2, LCR = 3, MCR = 4, LSR = 5,
              MSR = 6, SCR = 7;
constexpr u8 LCR_DLAB = 0x80;
constexpr u8 MCR_DTR = 0x01, MCR_RTS = 0x02, MCR_OUT2 = 0x08, MCR_LOOP = 0x10;
constexpr u8 LSR_DR = 0x01, LSR_THRE = 0x20, LSR_TEMT = 0x40;
// Modem status bits.
constexpr u8 DCTS = 0x01, DDSR = 0x02, TERI = 0x04, DDCD = 0x08;
constexpr u8 CTS = 0x10, DSR = 0x20, RI = 0x40, DCD = 0x80;
}  // namespace uart

class Uart16550 : public MmioDevice {
 public:
  explicit Uart16550(const char *name) : name_(name) {}
  // Wire: the levels of the modem inputs at the chip's pins (MSR bits 4-7).
  void set_modem_inputs(u8 lines);
  u8 mcr() const;
  std::string transmitted() const;
  u64 mmio_read(u64 off, unsigned size) override;
  void mmio_write(u64 off, u64 val, unsigned size) override;
  const char *mmio_name() const override { return name_; }

 private:
  const char *name_;
  mutable std::mutex lock_;
  u8 ier_ = 0, lcr_ = 0, mcr_ = 0, scr_ = 0, dll_ = 0, dlm_ = 0, msr_ = 0;
  std::string tx_;
};

}  // namespace hw
