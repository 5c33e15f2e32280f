// The SoC's enhanced three-speed Ethernet controllers (eTSEC): the MAC
// registers the Ethernet driver sets per link (ECNTRL, MACCFG1, MACCFG2), and
// in the first controller's block the MII management interface (MDIO) that
// reaches the board's PHYs.
//
// MII management (offsets from the block at +0x520): MIIMCFG 0x00 (bit 31
// resets the interface), MIIMCOM 0x04 (a rising bit 0 runs a read cycle),
// MIIMADD 0x08 (PHY address << 8 | register), MIIMCON 0x0c (a write runs a write
// cycle), MIIMSTAT 0x10 (the value read), MIIMIND 0x14 (busy bits; cycles end
// at once here, so it reads 0). An address with no PHY reads 0xffff.
#pragma once
#include <array>
#include <memory>
#include <mutex>
#include <vector>
#include "hw/base.h"
#include "hw/clock.h"
#include "hw/marvell_phy.h"
#include "hw/regbank.h"

namespace hw {

constexpr u32 ETSEC_OFFSET[3] = {0x24000, 0x25000, 0x26000};
constexpr u32 ETSEC_SIZE = 0x1000;
constexpr u32 ETSEC_MDIO = 0x520;  // the MII management block in the first controller
constexpr u32 ETSEC_MDIO_SIZE = 0x20;

namespace etsec {
constexpr u32 ECNTRL = 0x020;
constexpr u32 MACCFG1 = 0x500;
constexpr u32 MACCFG2 = 0x504;
constexpr u32 MIIMCFG = 0x00, MIIMCOM = 0x04, MIIMADD = 0x08, MIIMCON = 0x0c, MIIMSTAT = 0x10, MIIMIND = 0x14;
constexpr u32 MIIMCFG_RESET = 0x80000000u;
constexpr u32 MIIMCOM_READ = 0x1;
}  // namespace etsec

// The MDIO bus: up to 32 PHYs by address.
class MdioBus {
 public:
  explicit MdioBus(const Clock *clock);
  void attach(unsigned addr, std::unique_ptr<MarvellPhy> phy);
  MarvellPhy *phy(unsigned addr) const { return addr < 32 ? phys_[addr].get() : nullptr; }
  // Management frames seen, per PHY address (reads and writes).
  unsigned frames(unsigned addr) const;
  u32 read(u32 off);
  void write(u32 off, u32 val);

 private:
  mutable std::mutex lock_;
  RegBank regs_;
  std::array<std::unique_ptr<MarvellPhy>, 32> phys_;
  std::array<unsigned, 32> frames_ = {};
};

class Etsec : public MmioDevice {
 public:
  Etsec(unsigned index, const Clock *clock, MdioBus *mdio);
  RegBank &regs() { return regs_; }
  u64 mmio_read(u64 off, unsigned size) override;
  void mmio_write(u64 off, u64 val, unsigned size) override;
  const char *mmio_name() const override { return name_; }

 private:
  char name_[8];
  RegBank regs_;
  MdioBus *mdio_;  // the first controller's block decodes the MDIO registers
};

}  // namespace hw
