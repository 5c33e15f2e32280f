#include "hw/soc.h"

namespace hw {

namespace {
constexpr RegDef kGpioRegs[] = {
    {"GPDIR", 0x00, 0, 0, 0, REG_RW},
    {"GPODR", 0x04, 0, 0, 0, REG_RW},
    {"GPDAT", GPIO_GPDAT, 0, 0, 0, REG_RW},
    {"GPIER", 0x0c, 0, 0, 0xffffffff, REG_RW},
    {"GPIMR", 0x10, 0, 0, 0, REG_RW},
    {"GPICR", 0x14, 0, 0, 0, REG_RW},
};

constexpr RegDef guts_regs[] = {
    {"PORPLLSR", 0x00, 0, 0xffffffff, 0, REG_RW},
    {"PORDEVSR", 0x0c, 0, 0xffffffff, 0, REG_RW},
    {"DEVDISR", GUTS_DEVDISR, 0, 0, 0, REG_RW},
    {"REG98", GUTS_REG98, 0, 0, 0, REG_RW},
    {"PVR", GUTS_PVR, 0, 0xffffffff, 0, REG_RW},
    {"SVR", GUTS_SVR, 0, 0xffffffff, 0, REG_RW},
    {"RSTCR", GUTS_RSTCR, 0, 0, 0, REG_RW},
};
}  // namespace

Gpio::Gpio(const Clock *clock) : regs_("gpio", kGpioRegs, clock) {}

u64 Gpio::mmio_read(u64 off, unsigned size) {
  u32 v;
  regs_.bus_read((u32)off, &v);
  return v;
}

void Gpio::mmio_write(u64 off, u64 val, unsigned size) { regs_.bus_write((u32)off, (u32)val); }

Guts::Guts(const Clock *clock, u32 pvr, u32 svr) : regs_("guts", guts_regs, clock) {
  regs_.set(GUTS_PVR, pvr);
  regs_.set(GUTS_SVR, svr);
}

u64 Guts::mmio_read(u64 off, unsigned size) {
  u32 v;
  regs_.bus_read((u32)off, &v);
  return v;
}

void Guts::mmio_write(u64 off, u64 val, unsigned size) {
  regs_.bus_write((u32)off, (u32)val);
  if (off == GUTS_RSTCR && (val & RSTCR_HRESET_REQ)) resets_++;
}

}  // namespace hw
