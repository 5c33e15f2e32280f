/*
 * Models an SPI controller at register level, with a flash that answers its ID command. A write to
 * SPCOM picks the chip select and the byte count, each SPITF write then exchanges one byte with
 * the selected device, and the bytes received queue up until SPIRF reads take them. One lock
 * covers the registers, the queue and the transfer state, and it stays held during calls into the
 * device.
 */
#include "hw/espi.h"

#include <cstdio>

namespace hw {

using namespace espi;

// Position 0 takes the command; after 0x9f, positions 1 to 3 send the ID from its high byte down,
// so an id_ of 0x123456 answers 0x12, 0x34, 0x56.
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
    {.name = "SPMODE", .offset = SPMODE, .reset = 0x0000100f},
    {.name = "SPIE", .offset = SPIE, .reset = 0x00200000 | SPIE_NF, .ro_mask = 0xffffffff},
    {.name = "SPIM", .offset = SPIM},
    {.name = "SPCOM", .offset = SPCOM},
    {.name = "SPITF", .offset = SPITF, .flags = REG_NOLOG},
    {.name = "SPIRF", .offset = SPIRF, .ro_mask = 0xffffffff, .flags = REG_NOLOG},
    {.name = "SPMODE0", .offset = SPMODE0, .reset = 0x00100000},
    {.name = "SPMODE1", .offset = SPMODE0 + 4, .reset = 0x00100000},
    {.name = "SPMODE2", .offset = SPMODE0 + 8, .reset = 0x00100000},
    {.name = "SPMODE3", .offset = SPMODE0 + 12, .reset = 0x00100000},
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
    // The field holds the length less one: 3 means four bytes, and 0 still transfers one.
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
