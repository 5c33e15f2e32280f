/*
 * Models a 16550 serial port without timing, interrupts or received data. Bytes written to the
 * transmit register are appended to a string at once, and the modem status changes only through
 * set_modem_inputs and reads of MSR. One mutex guards it all.
 */
#include "hw/uart.h"

#include <cstdio>

namespace hw {

using namespace uart;

void Uart16550::set_modem_inputs(u8 lines) {
  std::lock_guard<std::mutex> g(lock_);
  // The high nibble holds line levels, the low nibble deltas that pile up until MSR is read. From
  // 0x00, raising CTS gives 0x11; dropping it before a read gives 0x01.
  u8 now = lines & 0xf0, old = msr_ & 0xf0, changed = now ^ old;
  u8 delta = msr_ & 0x0f;
  if (changed & CTS) delta |= DCTS;
  if (changed & DSR) delta |= DDSR;
  if ((old & RI) && !(now & RI)) delta |= TERI;  // trailing edge of ring
  if (changed & DCD) delta |= DDCD;
  msr_ = now | delta;
}

u8 Uart16550::mcr() const {
  std::lock_guard<std::mutex> g(lock_);
  return mcr_;
}

std::string Uart16550::transmitted() const {
  std::lock_guard<std::mutex> g(lock_);
  return tx_;
}

u64 Uart16550::mmio_read(u64 off, unsigned size) {
  std::lock_guard<std::mutex> g(lock_);
  if (size != 1 || off > SCR) {
    std::fprintf(stderr, "hw: %s: %u-byte read of unmodelled offset 0x%llx\n", name_, size, (unsigned long long)off);
    return ~0ull >> (64 - 8 * size);
  }
  // With DLAB set, offsets 0 and 1 reach the divisor latch instead of data and IER.
  bool dlab = lcr_ & LCR_DLAB;
  switch (off) {
    case RBR: return dlab ? dll_ : 0;
    case IER: return dlab ? dlm_ : ier_;
    case IIR: return 0xc1;  // FIFOs on, no interrupt pending
    case LCR: return lcr_;
    case MCR: return mcr_;
    // Transmission is instant, so software polling for room never waits.
    case LSR: return LSR_THRE | LSR_TEMT;
    case MSR: {
      u8 v = msr_;
      msr_ &= 0xf0;  // reading clears the deltas
      return v;
    }
    default: return scr_;
  }
}

void Uart16550::mmio_write(u64 off, u64 val, unsigned size) {
  std::lock_guard<std::mutex> g(lock_);
  if (size != 1 || off > SCR || off == LSR || off == MSR) {
    std::fprintf(stderr, "hw: %s: %u-byte write 0x%llx to unmodelled offset 0x%llx\n", name_, size,
                 (unsigned long long)val, (unsigned long long)off);
    return;
  }
  u8 v = (u8)val;
  bool dlab = lcr_ & LCR_DLAB;
  switch (off) {
    case THR:
      if (dlab) dll_ = v;
      else tx_.push_back((char)v);
      break;
    case IER:
      if (dlab) dlm_ = v;
      else ier_ = v & 0x0f;
      break;
    case FCR: break;
    case LCR: lcr_ = v; break;
    case MCR: mcr_ = v & 0x1f; break;
    default: scr_ = v; break;
  }
}

}  // namespace hw
