// The SoC's interrupt controller (MPIC) and its shared-message (MSI) bank.
//
// MPIC register window (offsets from CCSR + 0x40000):
//   0x01000 FRR, 0x01020 GCR
//   0x10000 + hwirq * 0x20  VECPRI: bit 31 mask, bit 30 activity, bit 23 polarity
//                           (1 = active high / rising), bit 22 sense (1 = level),
//                           bits 19-16 priority, bits 15-0 vector
//   0x10010 + hwirq * 0x20  DEST: one bit per CPU
//   0x20000 + cpu * 0x1000  per-CPU: 0x80 CTPR, 0x90 WHOAMI, 0xa0 IACK, 0xb0 EOI
//   0x00040 + n * 0x10      IPI dispatch n (also at 0x20040 + cpu * 0x1000 + n * 0x10):
//                           writing a CPU mask sends interprocessor interrupt n
//   0x010a0 + n * 0x10      IPI n vector/priority: bit 31 mask, bits 15-0 vector
// Hardware sources: 0-11 external lines, 16-79 internal, 224-231 MSI banks.
#pragma once
#include <array>
#include <mutex>
#include "hw/base.h"
#include "hw/irq_line.h"
#include "hw/lock.h"

namespace hw {

constexpr u32 MPIC_OFFSET = 0x40000;
constexpr u32 MPIC_SIZE = 0x40000;
constexpr unsigned MPIC_SOURCES = 256;
constexpr unsigned MPIC_MSI_SOURCE0 = 224;
constexpr u32 MPIC_VECPRI_MASK = 1u << 31;
constexpr u32 MPIC_VECPRI_ACTIVITY = 1u << 30;
constexpr u32 MPIC_VECPRI_POLARITY = 1u << 23;
constexpr u32 MPIC_VECPRI_SENSE = 1u << 22;
constexpr u32 MPIC_SPURIOUS = 0xffff;
constexpr unsigned MPIC_IPIS = 4;

class Mpic : public MmioDevice {
 public:
  using CpuInput = void (*)(void *ctx, int cpu);
  Mpic();
  void reset();
  void connect_cpu(CpuInput fn, void *ctx) { cpu_input_ = fn; cpu_ctx_ = ctx; }
  // The processor-initialisation register's outputs: a core whose bit rises is reset.
  using CoreReset = void (*)(void *ctx, unsigned cpu);
  void connect_core_reset(CoreReset fn, void *ctx) { core_reset_ = fn; core_reset_ctx_ = ctx; }
  // An interrupt line of a source: level sources follow the line, edge
  // sources latch a request on an active edge.
  void set_line(unsigned src, bool asserted);
  // The wire into a source's input.
  IrqLine line(unsigned src) {
    return IrqLine([](void *mpic, unsigned s, bool a) { static_cast<Mpic *>(mpic)->set_line(s, a); }, this, src);
  }
  // One edge, as a message is: an edge source latches a request even while
  // an earlier one is being served (the line does not have to fall first).
  void pulse(unsigned src);
  // Board wiring: the reset sense and polarity of a source (what the device tree says).
  void set_reset_sense(unsigned src, bool level, bool active_high);
  u32 vecpri(unsigned src) const;
  bool pending(unsigned src) const;
  unsigned delivered(unsigned src) const;
  // Interprocessor interrupts n sent to cpu so far, and taken (IACK) by it.
  unsigned ipis_sent(unsigned cpu, unsigned n) const;
  unsigned ipis_taken(unsigned cpu, unsigned n) const;

  u64 mmio_read(u64 off, unsigned size) override;
  void mmio_write(u64 off, u64 val, unsigned size) override;
  const char *mmio_name() const override { return "mpic"; }

 private:
  struct Source {
    u32 vecpri = MPIC_VECPRI_MASK;
    u32 reset_vecpri = MPIC_VECPRI_MASK;
    u32 dest = 1;
    bool line = false;
    bool pending = false;
    bool in_service = false;
    unsigned delivered = 0;
  };
  void set_pending(unsigned src, bool on);
  void send_ipi(unsigned n, u32 cpus, std::unique_lock<RecursiveMutex> &l);
  int next_for_locked(int cpu) const;
  void present_locked(std::unique_lock<RecursiveMutex> &l);
  u32 iack(int cpu);
  void eoi(int cpu);
  mutable RecursiveMutex lock_;
  std::array<Source, MPIC_SOURCES> src_{};
  std::array<u64, MPIC_SOURCES / 64> pend_{};  // a bit per source whose request is pending
  std::array<int, 2> in_service_{{-1, -1}};  // a source, or MPIC_SOURCES + n for IPI n
  std::array<u32, MPIC_IPIS> ipi_vpr_{};
  std::array<u32, 2> ipi_pend_{};  // per CPU, a bit per IPI
  std::array<std::array<unsigned, MPIC_IPIS>, 2> ipi_sent_{}, ipi_taken_{};
  u32 gcr_ = 0;
  u32 pir_ = 0;
  CoreReset core_reset_ = nullptr;
  void *core_reset_ctx_ = nullptr;
  CpuInput cpu_input_ = nullptr;
  void *cpu_ctx_ = nullptr;
};

// Shared-message interrupt bank (CCSR + 0x41600): eight 32-bit registers MSIR0-7
// (read to clear), MSISR at 0x120, and MSIIR at 0x140, where a PCI device's
// message write lands: bits 7-5 select the register, bits 4-0 the bit.
constexpr u32 MSI_OFFSET = 0x41600;
constexpr u32 MSI_SIZE = 0x200;
constexpr u32 MSIIR_OFFSET = 0x140;

class MsiBank : public MmioDevice {
 public:
  explicit MsiBank(Mpic *mpic) : mpic_(mpic) {}
  void reset();
  u64 mmio_read(u64 off, unsigned size) override;
  void mmio_write(u64 off, u64 val, unsigned size) override;
  const char *mmio_name() const override { return "msi"; }
  unsigned messages() const { return messages_; }

 private:
  Mpic *mpic_;
  std::mutex lock_;
  std::array<u32, 8> msir_{};
  unsigned messages_ = 0;
};

}  // namespace hw
