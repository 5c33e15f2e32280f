/*
 * Models an interrupt controller for two CPUs, plus a bank that turns message writes into
 * interrupts. Device lines, pulses and IPIs mark work as pending, and present_locked then signals
 * a CPU that has something deliverable and is serving nothing. The CPU reads IACK to claim one
 * interrupt and writes EOI to finish it, upon which the next is presented. present_locked may
 * release the caller's lock, so it has to be the last step of whatever calls it.
 */
#include "hw/mpic.h"

#include <cstdio>

namespace hw {

namespace {
constexpr u32 FRR = 0x1000;
constexpr u32 GCR = 0x1020;
constexpr u32 PIR = 0x1090;
constexpr u32 SRC_BASE = 0x10000;
constexpr u32 CPU_BASE = 0x20000;
constexpr u32 CPU_IACK = 0xa0;
constexpr u32 CPU_EOI = 0xb0;
constexpr u32 CPU_WHOAMI = 0x90;
constexpr u32 CPU_CTPR = 0x80;
constexpr u32 IPI_DISPATCH = 0x40;  // + n * 0x10, global and per CPU
constexpr u32 IPI_VPR = 0x10a0;     // + n * 0x10
}  // namespace

Mpic::Mpic() { reset(); }

// Puts each source back to its reset_vecpri, which is carried over the wipe so that senses given
// to set_reset_sense survive. IPIs start masked, and -1 marks a CPU that serves nothing.
void Mpic::reset() {
  std::unique_lock<RecursiveMutex> l(lock_);
  for (auto &s : src_) {
    u32 r = s.reset_vecpri;
    s = Source{};
    s.reset_vecpri = r;
    s.vecpri = r;
  }
  pend_ = {};
  in_service_ = {-1, -1};
  ipi_vpr_.fill(MPIC_VECPRI_MASK);
  ipi_pend_ = {};
}

unsigned Mpic::ipis_sent(unsigned cpu, unsigned n) const {
  std::unique_lock<RecursiveMutex> l(lock_);
  return cpu < 2 && n < MPIC_IPIS ? ipi_sent_[cpu][n] : 0;
}

unsigned Mpic::ipis_taken(unsigned cpu, unsigned n) const {
  std::unique_lock<RecursiveMutex> l(lock_);
  return cpu < 2 && n < MPIC_IPIS ? ipi_taken_[cpu][n] : 0;
}

// An IPI is latched per CPU, as an edge: one more sent while one waits merges.
void Mpic::send_ipi(unsigned n, u32 cpus, std::unique_lock<RecursiveMutex> &l) {
  for (unsigned cpu = 0; cpu < 2; cpu++)
    if (cpus & (1u << cpu)) {
      ipi_pend_[cpu] |= 1u << n;
      ipi_sent_[cpu][n]++;
    }
  present_locked(l);
}

void Mpic::set_reset_sense(unsigned src, bool level, bool active_high) {
  std::unique_lock<RecursiveMutex> l(lock_);
  if (src >= MPIC_SOURCES) return;
  u32 v = MPIC_VECPRI_MASK;
  if (level) v |= MPIC_VECPRI_SENSE;
  if (active_high) v |= MPIC_VECPRI_POLARITY;
  src_[src].reset_vecpri = v;
  // v includes the mask bit, so the source ends up masked whatever its earlier state.
  src_[src].vecpri = (src_[src].vecpri & ~(MPIC_VECPRI_SENSE | MPIC_VECPRI_POLARITY)) | v;
}

u32 Mpic::vecpri(unsigned src) const {
  std::unique_lock<RecursiveMutex> l(lock_);
  return src < MPIC_SOURCES ? src_[src].vecpri : 0;
}

bool Mpic::pending(unsigned src) const {
  std::unique_lock<RecursiveMutex> l(lock_);
  return src < MPIC_SOURCES && src_[src].pending;
}

unsigned Mpic::delivered(unsigned src) const {
  std::unique_lock<RecursiveMutex> l(lock_);
  return src < MPIC_SOURCES ? src_[src].delivered : 0;
}

void Mpic::set_line(unsigned src, bool asserted) {
  std::unique_lock<RecursiveMutex> l(lock_);
  if (src >= MPIC_SOURCES) return;
  Source &s = src_[src];
  bool was = s.line;
  s.line = asserted;
  // A level source is pending just as long as its line is asserted. An edge source latches on the
  // rise, and the fall does not withdraw it.
  if (s.vecpri & MPIC_VECPRI_SENSE)
    set_pending(src, asserted);
  else if (asserted && !was)
    set_pending(src, true);
  present_locked(l);
}

void Mpic::pulse(unsigned src) {
  std::unique_lock<RecursiveMutex> l(lock_);
  if (src >= MPIC_SOURCES) return;
  Source &s = src_[src];
  if (s.vecpri & MPIC_VECPRI_SENSE) {
    // A level source sees the line go high and low again.
    set_line(src, true);
    set_line(src, false);
    return;
  }
  set_pending(src, true);
  present_locked(l);
}

// Keeps the flag in the source and the bitmap that next_for_locked scans in step; change both
// through here. Source 70 is bit 6 of word 1.
void Mpic::set_pending(unsigned src, bool on) {
  src_[src].pending = on;
  if (on)
    pend_[src / 64] |= 1ull << (src % 64);
  else
    pend_[src / 64] &= ~(1ull << (src % 64));
}

// The lowest-numbered pending source that is unmasked and routed to cpu, or -1.
// Only the pending ones are looked at: there are few at any time.
int Mpic::next_for_locked(int cpu) const {
  // IPIs first: they carry the highest priority the kernel gives.
  for (unsigned n = 0; n < MPIC_IPIS; n++)
    if ((ipi_pend_[cpu] & (1u << n)) && !(ipi_vpr_[n] & MPIC_VECPRI_MASK)) return (int)(MPIC_SOURCES + n);
  for (unsigned w = 0; w < pend_.size(); w++)
    for (u64 bits = pend_[w]; bits; bits &= bits - 1) {
      // The lowest set bit gives the source, and bits &= bits - 1 drops it for the next round:
      // 0b1100 yields 2, then 3.
      unsigned i = w * 64 + (unsigned)__builtin_ctzll(bits);
      const Source &s = src_[i];
      if (!(s.vecpri & MPIC_VECPRI_MASK) && (s.dest & (1u << cpu))) return (int)i;
    }
  return -1;
}

// Signals the CPU when an unmasked source is pending and it is not serving one.
// The CPU answers by reading IACK; the call happens on the caller's thread,
// with the lock let go (the callers have nothing left to do under it).
void Mpic::present_locked(std::unique_lock<RecursiveMutex> &l) {
  // The decision and the callback are copied to locals while the lock is held, as the members may
  // change once it is released.
  bool signal[2] = {};
  for (int cpu = 0; cpu < 2; cpu++) signal[cpu] = in_service_[cpu] < 0 && next_for_locked(cpu) >= 0;
  CpuInput fn = cpu_input_;
  void *ctx = cpu_ctx_;
  if (!fn || (!signal[0] && !signal[1])) return;
  l.unlock();
  for (int cpu = 0; cpu < 2; cpu++)
    if (signal[cpu]) fn(ctx, cpu);
}

// Claims the next interrupt for cpu and returns its vector, the low 16 bits of its vecpri. Needs
// lock_ held. With nothing deliverable it returns the spurious vector and leaves in_service_ as it
// was.
u32 Mpic::iack(int cpu) {
  int i = next_for_locked(cpu);
  if (i < 0) return MPIC_SPURIOUS;
  if (i >= (int)MPIC_SOURCES) {
    // next_for_locked numbers IPI n as MPIC_SOURCES + n, after the ordinary sources.
    unsigned n = (unsigned)i - MPIC_SOURCES;
    ipi_pend_[cpu] &= ~(1u << n);
    ipi_taken_[cpu][n]++;
    in_service_[cpu] = i;
    return ipi_vpr_[n] & 0xffff;
  }
  Source &s = src_[i];
  // Claiming uses up an edge. A level source stays pending while its line is asserted, so it is
  // presented again after EOI unless the device has let go.
  if (!(s.vecpri & MPIC_VECPRI_SENSE)) set_pending(i, false);
  s.in_service = true;
  s.delivered++;
  in_service_[cpu] = i;
  return s.vecpri & 0xffff;
}

// Ends whatever iack last gave this CPU. An IPI has no Source entry, so its number must not index
// src_. The caller presents afterwards, since work may have queued up meanwhile.
void Mpic::eoi(int cpu) {
  int i = in_service_[cpu];
  if (i >= 0 && i < (int)MPIC_SOURCES) src_[i].in_service = false;
  in_service_[cpu] = -1;
}

u64 Mpic::mmio_read(u64 off, unsigned size) {
  std::unique_lock<RecursiveMutex> l(lock_);
  // The source field holds the highest source number, not the count, and the CPU field likewise
  // reads 1 for two CPUs.
  if (off == FRR) return ((MPIC_SOURCES - 1) << 16) | (1 << 8) | 2;
  if (off == GCR) return gcr_;
  if (off == PIR) return pir_;
  if (off >= IPI_VPR && off < IPI_VPR + MPIC_IPIS * 0x10 && off % 0x10 == 0) {
    unsigned n = (unsigned)(off - IPI_VPR) / 0x10;
    u32 v = ipi_vpr_[n];
    // The activity bit is worked out on reads and stripped from writes, so it is not kept in
    // ipi_vpr_.
    if (ipi_pend_[0] & (1u << n) || ipi_pend_[1] & (1u << n)) v |= MPIC_VECPRI_ACTIVITY;
    return v;
  }
  if (off >= SRC_BASE && off < SRC_BASE + MPIC_SOURCES * 0x20) {
    // Each source takes 0x20 bytes, vecpri at 0 and destination at 0x10: offset 0x10050 is the
    // destination of source 2.
    unsigned src = (unsigned)((off - SRC_BASE) / 0x20);
    u32 reg = (u32)((off - SRC_BASE) % 0x20);
    if (reg == 0) {
      u32 v = src_[src].vecpri & ~MPIC_VECPRI_ACTIVITY;
      if (src_[src].pending || src_[src].in_service) v |= MPIC_VECPRI_ACTIVITY;
      return v;
    }
    if (reg == 0x10) return src_[src].dest;
  }
  if (off >= CPU_BASE && off < CPU_BASE + 0x2000) {
    int cpu = (int)((off - CPU_BASE) / 0x1000);
    u32 reg = (u32)((off - CPU_BASE) % 0x1000);
    // This read changes state: it claims the interrupt. Offset 0x210a0 is IACK of CPU 1.
    if (reg == CPU_IACK) return iack(cpu);
    if (reg == CPU_WHOAMI) return (u32)cpu;
    if (reg == CPU_CTPR) return 0;
  }
  std::fprintf(stderr, "hw: mpic: read of unmodelled register 0x%llx\n", (unsigned long long)off);
  return 0xffffffff;
}

void Mpic::mmio_write(u64 off, u64 val, unsigned size) {
  std::unique_lock<RecursiveMutex> l(lock_);
  u32 v = (u32)val;
  if (off == GCR) {
    gcr_ = v & ~0x80000000u;  // the reset bit self-clears
    return;
  }
  if (off >= IPI_VPR && off < IPI_VPR + MPIC_IPIS * 0x10 && off % 0x10 == 0) {
    ipi_vpr_[(off - IPI_VPR) / 0x10] = v & ~MPIC_VECPRI_ACTIVITY;
    present_locked(l);
    return;
  }
  if (off >= IPI_DISPATCH && off < IPI_DISPATCH + MPIC_IPIS * 0x10 && off % 0x10 == 0) {
    send_ipi((unsigned)(off - IPI_DISPATCH) / 0x10, v & 3, l);
    return;
  }
  if (off == PIR) {
    // A core is reset when its bit goes from 0 to 1: with pir_ at 1, writing 3 gives rising = 2
    // and resets just CPU 1.
    u32 rising = v & ~pir_ & 3;
    pir_ = v & 3;
    for (unsigned cpu = 0; cpu < 2; cpu++)
      if ((rising & (1u << cpu)) && core_reset_) core_reset_(core_reset_ctx_, cpu);
    return;
  }
  if (off >= SRC_BASE && off < SRC_BASE + MPIC_SOURCES * 0x20) {
    unsigned src = (unsigned)((off - SRC_BASE) / 0x20);
    u32 reg = (u32)((off - SRC_BASE) % 0x20);
    Source &s = src_[src];
    if (reg == 0) {
      s.vecpri = v & ~MPIC_VECPRI_ACTIVITY;
      // A source that is now level-sensitive takes its pending state from the line, dropping any
      // latched edge; one that is edge-sensitive keeps its latch.
      if (s.vecpri & MPIC_VECPRI_SENSE) set_pending(src, s.line);
      // The write may have unmasked a source that was already waiting.
      present_locked(l);
      return;
    }
    if (reg == 0x10) {
      s.dest = v & 3;
      present_locked(l);
      return;
    }
  }
  if (off >= CPU_BASE && off < CPU_BASE + 0x2000) {
    int cpu = (int)((off - CPU_BASE) / 0x1000);
    u32 reg = (u32)((off - CPU_BASE) % 0x1000);
    if (reg >= IPI_DISPATCH && reg < IPI_DISPATCH + MPIC_IPIS * 0x10 && reg % 0x10 == 0) {
      // The targets come from the value written, not from the CPU whose block is used.
      send_ipi((reg - IPI_DISPATCH) / 0x10, v & 3, l);
      return;
    }
    if (reg == CPU_EOI) {
      eoi(cpu);
      present_locked(l);
      return;
    }
    if (reg == CPU_CTPR) return;
  }
  std::fprintf(stderr, "hw: mpic: write 0x%x to unmodelled register 0x%llx\n", v,
               (unsigned long long)off);
}

void MsiBank::reset() {
  std::lock_guard<std::mutex> g(lock_);
  msir_ = {};
}

u64 MsiBank::mmio_read(u64 off, unsigned size) {
  std::lock_guard<std::mutex> g(lock_);
  if (off < 0x80 && off % 0x10 == 0) {
    unsigned n = (unsigned)(off / 0x10);
    // Reading takes the waiting messages and clears them under one lock, so a message arriving
    // meanwhile is kept for the next read.
    u32 v = msir_[n];
    msir_[n] = 0;
    return v;
  }
  if (off == 0x120) {
    u32 v = 0;
    // Bit n tells that register n holds messages; unlike reading the register, this clears
    // nothing.
    for (unsigned n = 0; n < 8; n++)
      if (msir_[n]) v |= 1u << n;
    return v;
  }
  std::fprintf(stderr, "hw: msi: read of unmodelled register 0x%llx\n", (unsigned long long)off);
  return 0xffffffff;
}

void MsiBank::mmio_write(u64 off, u64 val, unsigned size) {
  if (off != MSIIR_OFFSET) {
    std::fprintf(stderr, "hw: msi: write to unmodelled register 0x%llx\n", (unsigned long long)off);
    return;
  }
  // Bits 5 to 7 choose the register and bits 0 to 4 the bit in it: 0x47 sets bit 7 of register 2.
  unsigned srs = (unsigned)(val >> 5) & 7, ibs = (unsigned)val & 31;
  {
    std::lock_guard<std::mutex> g(lock_);
    msir_[srs] |= 1u << ibs;
    messages_++;
  }
  // The bit is set first so that the handler finds it, and the lock is released because pulse may
  // call the CPU, which may read this bank at once.
  mpic_->pulse(MPIC_MSI_SOURCE0 + srs);
}

}  // namespace hw
