#include "hw/espi.h"

#include <cstdio>

namespace hw {

using namespace espi;

u8 SpiFlash::spi_xfer(u8 out) {
  if (pos_ == ~0u) return 0xff;
  u8 in = 0xff;
  if (pos_ == 0) cmd_ = out;
  else if (cmd_ == 0x9f && pos_ <= 3) in = (u8)(id_ >> (8 * (3 - pos_)));
  pos_++;
  return in;
}

namespace {
constexpr RegDef kEspiRegs[] = {
    {"SPMODE", SPMODE, 0x0000100f, 0, 0, REG_RW},
    {"SPIE", SPIE, 0x00200000 | SPIE_NF, 0xffffffff, 0, REG_RW},
    {"SPIM", SPIM, 0, 0, 0, REG_RW},
    {"SPCOM", SPCOM, 0, 0, 0, REG_RW},
    {"SPITF", SPITF, 0, 0, 0, REG_NOLOG},
    {"SPIRF", SPIRF, 0, 0xffffffff, 0, REG_NOLOG},
    {"SPMODE0", SPMODE0, 0x00100000, 0, 0, REG_RW},
    {"SPMODE1", SPMODE0 + 4, 0x00100000, 0, 0, REG_RW},
    {"SPMODE2", SPMODE0 + 8, 0x00100000, 0, 0, REG_RW},
    {"SPMODE3", SPMODE0 + 12, 0x00100000, 0, 0, REG_RW},
};
}  // namespace

Espi::Espi(const Clock *clock) : regs_("espi", kEspiRegs, clock) {}

u64 Espi::mmio_read(u64 off, unsigned size) {
  std::lock_guard<std::mutex> g(lock_);
  u32 v = 0xffffffff;
  if (size != 4) {
    std::fprintf(stderr, "hw: espi: %u-byte read at 0x%llx\n", size, (unsigned long long)off);
    return v;
  }
  if (off == SPIRF) {
    v = rx_.empty() ? 0 : rx_.front();
    if (!rx_.empty()) rx_.erase(rx_.begin());
    if (rx_.empty()) regs_.clear_bits(SPIE, SPIE_NE);
    return v;
  }
  regs_.bus_read((u32)off, &v);
  return v;
}

void Espi::mmio_write(u64 off, u64 val, unsigned size) {
  std::lock_guard<std::mutex> g(lock_);
  if (size != 4) {
    std::fprintf(stderr, "hw: espi: %u-byte write at 0x%llx\n", size, (unsigned long long)off);
    return;
  }
  if (!regs_.bus_write((u32)off, (u32)val)) return;
  if (off == SPIE) {
    // Events are cleared by writing 1.
    regs_.set(SPIE, regs_.get(SPIE) & ~((u32)val & ~(SPIE_NF | SPIE_NE)));
  } else if (off == SPCOM) {
    cs_ = ((u32)val >> 30) & 3;
    left_ = ((u32)val & 0xffff) + 1;
    if (devs_[cs_]) devs_[cs_]->spi_select(true);
  } else if (off == SPITF && (regs_.get(SPMODE) & SPMODE_EN) && left_) {
    u8 in = devs_[cs_] ? devs_[cs_]->spi_xfer((u8)val) : 0xff;
    rx_.push_back(in);
    regs_.set_bits(SPIE, SPIE_NE);
    if (--left_ == 0 && devs_[cs_]) devs_[cs_]->spi_select(false);
  }
}

}  // namespace hw
