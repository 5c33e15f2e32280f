/*
 * Models an Ethernet controller's registers and the MDIO management bus to its PHYs. An Etsec
 * built with an MdioBus hands 4-byte accesses in the MDIO window to it; other accesses go to its
 * own bank. A management frame completes inside the register write that starts it, so a read's
 * result is in MIIMSTAT as soon as that write returns. MIIMADD has to be written first, because it
 * names the PHY and register for both directions.
 */
#include "hw/etsec.h"

#include <cstdio>

namespace hw {

using namespace etsec;

namespace {
constexpr RegDef kMdioRegs[] = {
    {.name = "MIIMCFG", .offset = MIIMCFG, .reset = 0x00000007, .ro_mask = 0, .w1c_mask = 0, .flags = REG_RW},
    {.name = "MIIMCOM", .offset = MIIMCOM, .reset = 0, .ro_mask = 0, .w1c_mask = 0, .flags = REG_RW},
    {.name = "MIIMADD", .offset = MIIMADD, .reset = 0, .ro_mask = 0, .w1c_mask = 0, .flags = REG_RW},
    {.name = "MIIMCON", .offset = MIIMCON, .reset = 0, .ro_mask = 0, .w1c_mask = 0, .flags = REG_RW},
    {.name = "MIIMSTAT", .offset = MIIMSTAT, .reset = 0, .ro_mask = 0xffffffff, .w1c_mask = 0, .flags = REG_RW},
    {.name = "MIIMIND", .offset = MIIMIND, .reset = 0, .ro_mask = 0xffffffff, .w1c_mask = 0, .flags = REG_RW},
};

constexpr RegDef kMacRegs[] = {
    {.name = "ECNTRL", .offset = ECNTRL, .reset = 0x00001000, .ro_mask = 0, .w1c_mask = 0, .flags = REG_RW},
    {.name = "MACCFG1", .offset = MACCFG1, .reset = 0, .ro_mask = 0, .w1c_mask = 0, .flags = REG_RW},
    {.name = "MACCFG2", .offset = MACCFG2, .reset = 0x00007000, .ro_mask = 0, .w1c_mask = 0, .flags = REG_RW},
};
}  // namespace

MdioBus::MdioBus(const Clock *clock) : regs_("mdio", kMdioRegs, clock) {}

// The bus takes ownership. A PHY given with an address of 32 or more is destroyed on return.
void MdioBus::attach(unsigned addr, std::unique_ptr<MarvellPhy> phy) {
  std::lock_guard<std::mutex> g(lock_);
  if (addr < 32) phys_[addr] = std::move(phy);
}

unsigned MdioBus::frames(unsigned addr) const {
  std::lock_guard<std::mutex> g(lock_);
  return addr < 32 ? frames_[addr] : 0;
}

u32 MdioBus::read(u32 off) {
  std::lock_guard<std::mutex> g(lock_);
  u32 v;
  regs_.bus_read(off, &v);
  return v;
}

// MIIMADD 0x0102 means PHY 1, register 2. A read frame starts when MIIMCOM_READ goes from 0 to 1,
// so software must clear the bit before the next read; a write to MIIMCON starts a write frame
// each time. Frames to an empty address are counted too, and reads there give 0xffff.
void MdioBus::write(u32 off, u32 val) {
  MarvellPhy *changed = nullptr;
  {
    std::lock_guard<std::mutex> g(lock_);
    u32 old = 0;
    if (!regs_.bus_write(off, val, &old)) return;
    u32 add = regs_.get(MIIMADD);
    unsigned addr = (add >> 8) & 31;
    u8 reg = add & 31;
    MarvellPhy *phy = phys_[addr].get();
    bool int_changed = false;
    if (off == MIIMCFG && (val & MIIMCFG_RESET)) {
      // The reset bit clears itself, so software polling for the end of reset sees it at once.
      regs_.set(MIIMCFG, val & ~MIIMCFG_RESET);
    } else if (off == MIIMCOM && (val & MIIMCOM_READ) && !(old & MIIMCOM_READ)) {
      frames_[addr]++;
      regs_.set(MIIMSTAT, phy ? phy->mdio_read(reg, &int_changed) : 0xffff);
    } else if (off == MIIMCON) {
      frames_[addr]++;
      if (phy) phy->mdio_write(reg, (u16)val, &int_changed);
    }
    if (int_changed) changed = phy;
  }
  // The PHY's interrupt output goes on without the bus lock held.
  if (changed) changed->drive_int();
}

Etsec::Etsec(unsigned index, const Clock *clock, MdioBus *mdio) : regs_("etsec", kMacRegs, clock), mdio_(mdio) {
  std::snprintf(name_, sizeof name_, "etsec%u", index + 1);
}

u64 Etsec::mmio_read(u64 off, unsigned size) {
  if (mdio_ && off >= ETSEC_MDIO && off < ETSEC_MDIO + ETSEC_MDIO_SIZE && size == 4)
    return mdio_->read((u32)(off - ETSEC_MDIO));
  u32 v;
  regs_.bus_read((u32)off, &v);
  return v;
}

void Etsec::mmio_write(u64 off, u64 val, unsigned size) {
  if (mdio_ && off >= ETSEC_MDIO && off < ETSEC_MDIO + ETSEC_MDIO_SIZE && size == 4) {
    mdio_->write((u32)(off - ETSEC_MDIO), (u32)val);
    return;
  }
  regs_.bus_write((u32)off, (u32)val);
}

}  // namespace hw
