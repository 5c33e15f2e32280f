// The SoC's DMA controller (CCSR + 0x21000): four channels, each a bus master
// that walks a chain of link descriptors in memory and copies each
// descriptor's bytes from its source to its destination address.
//
// Channel registers (channel n at 0x100 + n * 0x80 in the block):
//   0x00 MR      mode: CS (start) starts the chain at CLNDAR; EIE, EOLNIE
//                enable the error and end-of-links interrupts
//   0x04 SR      status: EOLNI end of links, EOSI end of a segment whose link
//                asked for it, CB busy (read only), PE, TE errors; write 1 to clear
//   0x0c CLNDAR  current link descriptor (bus address, 32-byte aligned)
//   0x14 SAR, 0x1c DAR, 0x20 BCR   the link being copied (read only)
// Link descriptor, 32 bytes big-endian: 0 source attributes, 4 source address,
// 8 destination attributes, 12 destination address, 16 next-link extension,
// 20 next link (bit 0 EOL: the last link, bit 3 NDEOSIE: end-of-segment
// interrupt after this link), 24 byte count, 28 reserved.
//
// Channel n drives its interrupt wire (on the board, MPIC internal source
// 20 + n), a level while any enabled status bit is set.
#pragma once
#include <atomic>
#include <mutex>

#include "hw/base.h"
#include "hw/lock.h"
#include "hw/clock.h"
#include "hw/irq_line.h"
#include "hw/regbank.h"

namespace hw {

class Machine;

namespace socdma {
constexpr u32 OFFSET = 0x21000, SIZE = 0x1000;
constexpr unsigned CHANNELS = 4;
constexpr u32 CHAN_BASE = 0x100, CHAN_STRIDE = 0x80;
constexpr unsigned IRQ_SOURCE0 = 20;
constexpr u32 MR = 0x00, SR = 0x04, CLNDAR = 0x0c, SAR = 0x14, DAR = 0x1c, BCR = 0x20;
constexpr u32 MR_CS = 0x1, MR_EIE = 0x40, MR_EOLNIE = 0x100;
constexpr u32 SR_EOLNI = 0x1, SR_EOSI = 0x2, SR_CB = 0x4, SR_PE = 0x10, SR_TE = 0x80;
constexpr u32 LINK_SIZE = 32;
constexpr u32 LINK_EOL = 0x1, LINK_NDEOSIE = 0x8;
constexpr u32 MAX_COUNT = 1u << 26;  // bytes one link may move
}  // namespace socdma

class SocDma : public MmioDevice {
 public:
  explicit SocDma(const Clock *clock);
  // The bus its channels master, and each channel's interrupt wire.
  void attach(Machine *m) { m_ = m; }
  void connect_line(unsigned chan, IrqLine line) {
    std::lock_guard<RecursiveMutex> s(send_lock_);
    if (chan < socdma::CHANNELS) out_[chan] = line;
  }

  u64 mmio_read(u64 off, unsigned size) override;
  void mmio_write(u64 off, u64 val, unsigned size) override;
  const char *mmio_name() const override { return "soc-dma"; }

  // Wires. A held engine takes started chains (the channel shows busy) but
  // copies nothing until it is released; then it runs them in order.
  void hold(bool on);
  // The next n links on any channel end in a transfer error: the channel
  // stops at that link without copying it. With `after`, that many links
  // are copied first.
  void fail_links(unsigned n, unsigned after = 0);

  // Counts since reset: links copied, bytes copied, chains started, errors.
  struct Stats {
    u64 links, bytes, chains, errors;
  };
  Stats stats() const;
  u32 reg(unsigned chan, u32 off);

 private:
  static u32 at(unsigned n, u32 off) { return socdma::CHAN_BASE + n * socdma::CHAN_STRIDE + off; }
  void run_locked(unsigned n);
  bool line_locked(unsigned n) const;
  unsigned lines_locked() const;
  void update_lines();

  Machine *m_ = nullptr;
  mutable Mutex lock_;
  RegBank regs_;
  // Each channel's register cells, resolved once.
  struct Chan {
    u32 *mr, *sr, *clndar, *sar, *dar, *bcr;
  } ch_[socdma::CHANNELS];
  bool started_[socdma::CHANNELS] = {};  // a chain waits for the held engine
  // The channels' lines as the registers stand (a bit each, written under
  // lock_), and as last driven to the MPIC (under send_lock_).
  std::atomic<unsigned> lines_{0};
  RecursiveMutex send_lock_;
  unsigned line_out_ = 0;
  IrqLine out_[socdma::CHANNELS];
  bool held_ = false;
  unsigned fail_ = 0, fail_after_ = 0;
  Stats stats_{};
};

}  // namespace hw
