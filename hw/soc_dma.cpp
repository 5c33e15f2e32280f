#include "hw/soc_dma.h"

#include <cstdio>

#include "hw/machine.h"

namespace hw {

using namespace socdma;

namespace {

constexpr u32 SR_W1C = SR_EOLNI | SR_EOSI | SR_PE | SR_TE;

#define SOC_DMA_CHAN_REGS(n)                                                                                  \
  {.name = "MR" #n, .offset = CHAN_BASE + (n) * CHAN_STRIDE + MR, .flags = REG_NOLOG},                        \
  {.name = "SR" #n, .offset = CHAN_BASE + (n) * CHAN_STRIDE + SR, .ro_mask = ~SR_W1C, .w1c_mask = SR_W1C,     \
   .flags = REG_NOLOG},                                                                                       \
  {.name = "CLNDAR" #n, .offset = CHAN_BASE + (n) * CHAN_STRIDE + CLNDAR, .ro_mask = 0x1f, .flags = REG_NOLOG}, \
  {.name = "SAR" #n, .offset = CHAN_BASE + (n) * CHAN_STRIDE + SAR, .ro_mask = ~0u, .flags = REG_NOLOG},      \
  {.name = "DAR" #n, .offset = CHAN_BASE + (n) * CHAN_STRIDE + DAR, .ro_mask = ~0u, .flags = REG_NOLOG},      \
  {.name = "BCR" #n, .offset = CHAN_BASE + (n) * CHAN_STRIDE + BCR, .ro_mask = ~0u, .flags = REG_NOLOG}

constexpr RegDef kDmaRegs[] = {SOC_DMA_CHAN_REGS(0), SOC_DMA_CHAN_REGS(1), SOC_DMA_CHAN_REGS(2),
                               SOC_DMA_CHAN_REGS(3)};

}  // namespace

SocDma::SocDma(const Clock *clock) : regs_("soc-dma", kDmaRegs, clock) {
  for (unsigned n = 0; n < CHANNELS; n++)
    ch_[n] = {.mr = regs_.row(at(n, MR)),
              .sr = regs_.row(at(n, SR)),
              .clndar = regs_.row(at(n, CLNDAR)),
              .sar = regs_.row(at(n, SAR)),
              .dar = regs_.row(at(n, DAR)),
              .bcr = regs_.row(at(n, BCR))};
}

// The channel's interrupt: an end of segment, an end of links while enabled,
// an error while enabled.
bool SocDma::line_locked(unsigned n) const {
  u32 mr = *ch_[n].mr, sr = *ch_[n].sr;
  return (sr & SR_EOSI) || ((sr & SR_EOLNI) && (mr & MR_EOLNIE)) || ((sr & (SR_TE | SR_PE)) && (mr & MR_EIE));
}

// Every channel's line, one bit each.
unsigned SocDma::lines_locked() const {
  unsigned lines = 0;
  for (unsigned n = 0; n < CHANNELS; n++) lines |= (unsigned)line_locked(n) << n;
  return lines;
}

// Drives the lines that changed. The register lock is not held while the
// MPIC takes a line (it may deliver at once, and the handler reads the
// channel); one sender at a time drives them, and each line is read afresh
// as it is driven (a handler's write may have moved it meanwhile), so the
// last line driven is the state's.
void SocDma::update_lines() {
  std::lock_guard<RecursiveMutex> s(send_lock_);
  // Only the channels whose line moved, in channel order, each read afresh.
  constexpr unsigned all = (1u << CHANNELS) - 1;
  for (unsigned from = 0; from < CHANNELS;) {
    unsigned lines = lines_.load(std::memory_order_relaxed);
    unsigned moved = (lines ^ line_out_) & (all & ~((1u << from) - 1));
    if (!moved) break;
    unsigned n = (unsigned)__builtin_ctz(moved), bit = 1u << n;
    line_out_ ^= bit;
    out_[n].set(lines & bit);
    from = n + 1;
  }
}

// Walks the chain from CLNDAR to the link marked EOL. The copy is done as the
// link is reached: the engine takes no time of its own.
void SocDma::run_locked(unsigned n) {
  started_[n] = false;
  stats_.chains++;
  const Chan &c = ch_[n];
  u32 d = *c.clndar;
  for (;;) {
    u8 link[LINK_SIZE];
    bool ok = m_ && (d % LINK_SIZE) == 0 && m_->dma_read(d, link, LINK_SIZE);
    u32 next = ok ? get_be32(link + 20) : 0, count = ok ? get_be32(link + 24) : 0;
    u32 src = ok ? get_be32(link + 4) : 0, dst = ok ? get_be32(link + 12) : 0;
    *c.sar = src;
    *c.dar = dst;
    *c.bcr = count;
    if (ok && count > MAX_COUNT) {
      *c.sr |= SR_PE;
      ok = false;
    } else if (ok && fail_ && !fail_after_) {
      fail_--;
      *c.sr |= SR_TE;
      ok = false;
    } else if (ok && !m_->dma_copy(dst, src, count)) {
      *c.sr |= SR_TE;
      ok = false;
    } else if (!ok) {
      *c.sr |= SR_TE;
    }
    if (!ok) {
      stats_.errors++;
      break;
    }
    if (fail_ && fail_after_) fail_after_--;
    stats_.links++;
    stats_.bytes += count;
    *c.bcr = 0;
    if (next & LINK_NDEOSIE) *c.sr |= SR_EOSI;
    if (next & LINK_EOL) {
      *c.sr |= SR_EOLNI;
      break;
    }
    d = next & ~(LINK_SIZE - 1);
    *c.clndar = d;
  }
  *c.sr &= ~SR_CB;
  *c.mr &= ~MR_CS;
}

u64 SocDma::mmio_read(u64 off, unsigned size) {
  std::lock_guard<Mutex> g(lock_);
  u32 v = 0xffffffff;
  if (size != 4) {
    std::fprintf(stderr, "hw: soc-dma: %u-byte read at 0x%llx\n", size, (unsigned long long)off);
    return v;
  }
  regs_.bus_read((u32)off, &v);
  return v;
}

// A write that leaves every line as it was drives none: a sender that drives
// lines after an earlier write drives what they are after it too.
void SocDma::mmio_write(u64 off, u64 val, unsigned size) {
  {
    std::lock_guard<Mutex> g(lock_);
    if (size != 4) {
      std::fprintf(stderr, "hw: soc-dma: %u-byte write at 0x%llx\n", size, (unsigned long long)off);
      return;
    }
    u32 old = 0;
    if (!regs_.bus_write((u32)off, (u32)val, &old)) return;
    // Every register is a channel's, and a write moves only its channel's line.
    const unsigned n = (unsigned)((off - CHAN_BASE) / CHAN_STRIDE);
    if ((off - CHAN_BASE) % CHAN_STRIDE == MR) {
      bool busy = *ch_[n].sr & SR_CB;
      if ((val & MR_CS) && !(old & MR_CS) && !busy) {
        *ch_[n].sr |= SR_CB;
        if (held_)
          started_[n] = true;
        else
          run_locked(n);
      }
    }
    const unsigned was = lines_.load(std::memory_order_relaxed);
    const unsigned now = (was & ~(1u << n)) | (unsigned)line_locked(n) << n;
    if (now == was) return;
    lines_.store(now, std::memory_order_relaxed);
  }
  update_lines();
}

void SocDma::hold(bool on) {
  {
    std::lock_guard<Mutex> g(lock_);
    held_ = on;
    for (unsigned n = 0; n < CHANNELS; n++)
      if (!on && started_[n]) run_locked(n);
    lines_.store(lines_locked(), std::memory_order_relaxed);
  }
  update_lines();
}

void SocDma::fail_links(unsigned n, unsigned after) {
  std::lock_guard<Mutex> g(lock_);
  fail_ = n;
  fail_after_ = after;
}

SocDma::Stats SocDma::stats() const {
  std::lock_guard<Mutex> g(lock_);
  return stats_;
}

u32 SocDma::reg(unsigned chan, u32 off) {
  std::lock_guard<Mutex> g(lock_);
  return chan < CHANNELS ? regs_.get(at(chan, off)) : 0;
}

}  // namespace hw
