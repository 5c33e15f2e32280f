/*
 * Models two small register blocks, GPIO and global utilities, as register tables behind thin MMIO
 * handlers. Reads come straight from the table. Writes go to the table first, and a Guts write may
 * then call a device-disable or reset hook, so a hook sees the registers already updated.
 */
#include "hw/soc.h"

namespace hw {

namespace {
constexpr RegDef kGpioRegs[] = {
    {.name = "GPDIR", .offset = 0x00},
    {.name = "GPODR", .offset = 0x04},
    {.name = "GPDAT", .offset = GPIO_GPDAT},
    {.name = "GPIER", .offset = 0x0c, .w1c_mask = 0xffffffff},
    {.name = "GPIMR", .offset = 0x10},
    {.name = "GPICR", .offset = 0x14},
};

constexpr RegDef guts_regs[] = {
    {.name = "PORPLLSR", .offset = 0x00, .ro_mask = 0xffffffff},
    {.name = "PORDEVSR", .offset = 0x0c, .ro_mask = 0xffffffff},
    {.name = "DEVDISR", .offset = GUTS_DEVDISR},
    {.name = "REG98", .offset = GUTS_REG98},
    {.name = "PVR", .offset = GUTS_PVR, .ro_mask = 0xffffffff},
    {.name = "SVR", .offset = GUTS_SVR, .ro_mask = 0xffffffff},
    {.name = "RSTCR", .offset = GUTS_RSTCR},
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
  // The table makes PVR and SVR read-only to the bus, so their values are put in here.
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
  // The hook gets the value the table now holds, not the raw bus value.
  if (off == GUTS_DEVDISR && on_devdisr_) on_devdisr_(regs_.get(GUTS_DEVDISR));
  // Tests the written value, so each write with the request bit counts as another reset.
  if (off == GUTS_RSTCR && (val & RSTCR_HRESET_REQ)) {
    resets_++;
    if (on_hreset_) on_hreset_();
  }
}

}  // namespace hw
