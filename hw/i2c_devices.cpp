/*
 * Implements the targets on an I2C bus: a multiplexer, an EEPROM, a generic register device and a
 * real-time clock. Apart from the multiplexer, they share one protocol: after a write START the
 * first byte sets a pointer and the rest are data, while a read START keeps the pointer. Software
 * therefore writes the pointer and then restarts to read. The multiplexer has a single control
 * byte instead, and its channels are buses that the parent bus searches through downstream().
 */
#include "hw/i2c_devices.h"

#include <cstdio>

namespace hw {

// ---- PCA9548 ----

Pca9548::Pca9548(const std::string &name, const Clock *clock) {
  for (unsigned n = 0; n < channels_.size(); n++)
    channels_[n] = std::make_unique<I2cBus>(name + ".ch" + std::to_string(n), clock);
}

// Just the step into reset acts, so asserting it again while held changes nothing. Each such step
// closes all channels and takes one off hang_; the chip acknowledges again once hang_ is 0 and
// reset is released.
void Pca9548::set_reset(bool asserted) {
  std::lock_guard<std::mutex> g(lock_);
  if (asserted && !in_reset_) {
    resets_++;
    control_ = 0;
    if (hang_) hang_--;
  }
  in_reset_ = asserted;
}

std::vector<u8> Pca9548::control_writes() const {
  std::lock_guard<std::mutex> g(lock_);
  return writes_;
}

bool Pca9548::i2c_start(bool) {
  std::lock_guard<std::mutex> g(lock_);
  if (in_reset_ || hang_) return false;
  // Each refused START uses up one NAK. Those refused above, in reset or while hung, do not.
  if (naks_) {
    naks_--;
    return false;
  }
  return true;
}

bool Pca9548::i2c_write(u8 byte) {
  std::lock_guard<std::mutex> g(lock_);
  control_ = byte;
  writes_.push_back(byte);
  return true;
}

u8 Pca9548::i2c_read() {
  std::lock_guard<std::mutex> g(lock_);
  return control_;
}

// Bit n of the control byte opens channel n, so 0x05 opens channels 0 and 2, and the lowest open
// channel that has the address wins. The byte is copied first so that the channels are searched
// without this lock.
I2cDevice *Pca9548::downstream(u8 addr) {
  u8 en;
  {
    std::lock_guard<std::mutex> g(lock_);
    en = in_reset_ ? 0 : control_;
  }
  for (unsigned n = 0; n < channels_.size(); n++)
    if (en & (1u << n))
      if (I2cDevice *d = channels_[n]->find(addr)) return d;
  return nullptr;
}

// ---- EEPROM ----

Eeprom::Eeprom(std::span<const u8> contents) {
  // Bytes that the contents do not cover read as 0xff, like erased memory; contents beyond the
  // size are dropped.
  mem_.fill(0xff);
  for (size_t i = 0; i < contents.size() && i < mem_.size(); i++) mem_[i] = contents[i];
}

bool Eeprom::i2c_start(bool read) {
  addr_next_ = !read;
  return true;
}

bool Eeprom::i2c_write(u8 byte) {
  if (addr_next_) {
    ptr_ = byte;
    addr_next_ = false;
  } else {
    mem_[ptr_++] = byte;
  }
  return true;
}

u8 Eeprom::i2c_read() { return mem_[ptr_++]; }

// ---- register-file targets ----

I2cRegDevice::I2cRegDevice(const char *name, std::span<const RegDef> regs, const Clock *clock)
    : name_(name), regs_(name, regs, clock) {}

bool I2cRegDevice::i2c_start(bool read) {
  ptr_next_ = !read;
  idx_ = 0;
  wval_ = 0;
  return true;
}

// Word registers take the low byte first and are written once both bytes are in: 0x02 then 0xd3
// stores 0xd302. A START or stop in between drops the half word. The pointer does not advance, so
// further data goes to the same register.
bool I2cRegDevice::i2c_write(u8 byte) {
  if (ptr_next_) {
    ptr_ = byte;
    ptr_next_ = false;
    return true;
  }
  const RegDef *d = regs_.find(ptr_);
  unsigned width = d && (d->flags & REG_I2C_WORD) ? 2 : 1;
  wval_ |= (u32)byte << (8 * idx_);
  if (++idx_ == width) {
    regs_.bus_write(ptr_, wval_);
    idx_ = 0;
    wval_ = 0;
  }
  return true;
}

u8 I2cRegDevice::i2c_read() {
  const RegDef *d = regs_.find(ptr_);
  unsigned width = d && (d->flags & REG_I2C_WORD) ? 2 : 1;
  // The bank is read at the first byte and kept in wval_, so both halves of a word come from one
  // sample.
  if (idx_ == 0) regs_.bus_read(ptr_, &wval_);
  u8 b = (u8)(wval_ >> (8 * idx_));
  if (++idx_ == width) idx_ = 0;
  return b;
}

void I2cRegDevice::i2c_stop() {
  idx_ = 0;
  wval_ = 0;
}

namespace {

// MAX6654: read registers 0x00-0x08; the limits and configuration are written
// at 0x09-0x0e and read back at 0x03-0x08 (the model keeps both addresses).
constexpr RegDef kMax6654Regs[] = {
    {.name = "RLTS", .offset = 0x00, .ro_mask = 0xff},
    {.name = "RRTE", .offset = 0x01, .ro_mask = 0xff},
    {.name = "RSL", .offset = 0x02, .ro_mask = 0xff},
    {.name = "RCL", .offset = 0x03, .ro_mask = 0xff},
    {.name = "RCRA", .offset = 0x04, .reset = 0x02, .ro_mask = 0xff},
    {.name = "RLHN", .offset = 0x05, .reset = 0x46, .ro_mask = 0xff},
    {.name = "RLLI", .offset = 0x06, .reset = 0xc9, .ro_mask = 0xff},
    {.name = "RRHI", .offset = 0x07, .reset = 0x64, .ro_mask = 0xff},
    {.name = "RRLS", .offset = 0x08, .reset = 0xc9, .ro_mask = 0xff},
    {.name = "WCA", .offset = 0x09},
    {.name = "WCRW", .offset = 0x0a, .reset = 0x02},
    {.name = "WLHO", .offset = 0x0b, .reset = 0x46},
    {.name = "WLLM", .offset = 0x0c, .reset = 0xc9},
    {.name = "WRHA", .offset = 0x0d, .reset = 0x64},
    {.name = "WRLN", .offset = 0x0e, .reset = 0xc9},
    {.name = "OSHT", .offset = 0x0f, .flags = REG_WO},
    {.name = "RRET", .offset = 0x10, .ro_mask = 0xff},
    {.name = "RLET", .offset = 0x11, .ro_mask = 0xff},
    {.name = "MFGID", .offset = 0xfe, .reset = 0x4d, .ro_mask = 0xff},
    {.name = "DEVID", .offset = 0xff, .reset = 0x08, .ro_mask = 0xff},
};

// The hot-swap controller's PMBus commands (words in linear format).
constexpr RegDef kHotswapRegs[] = {
    {.name = "OPERATION", .offset = 0x01, .reset = 0x80},
    {.name = "CLEAR_FAULTS", .offset = 0x03, .flags = REG_WO},
    {.name = "CAPABILITY", .offset = 0x19, .reset = 0x20, .ro_mask = 0xff},
    {.name = "STATUS_BYTE", .offset = 0x78, .ro_mask = 0xff},
    {.name = "STATUS_WORD", .offset = 0x79, .ro_mask = 0xffff, .flags = REG_I2C_WORD},
    {.name = "READ_VIN", .offset = 0x88, .reset = 0xd302, .ro_mask = 0xffff, .flags = REG_I2C_WORD},   // 12.0 V
    {.name = "READ_VOUT", .offset = 0x8b, .reset = 0xd2ff, .ro_mask = 0xffff, .flags = REG_I2C_WORD},
    {.name = "READ_IOUT", .offset = 0x8c, .reset = 0xc260, .ro_mask = 0xffff, .flags = REG_I2C_WORD},  // 9.5 A
    {.name = "READ_TEMPERATURE_1", .offset = 0x8d, .reset = 0xe260, .ro_mask = 0xffff, .flags = REG_I2C_WORD},
    {.name = "READ_PIN", .offset = 0x97, .reset = 0x0b40, .ro_mask = 0xffff, .flags = REG_I2C_WORD},
    {.name = "PMBUS_REVISION", .offset = 0x98, .reset = 0x22, .ro_mask = 0xff},
};

}  // namespace

std::unique_ptr<I2cRegDevice> make_max6654(const Clock *clock, int local_c, int remote_c) {
  auto d = std::make_unique<I2cRegDevice>("max6654", kMax6654Regs, clock);
  // Masking keeps the two's complement byte: -5 is stored as 0xfb.
  d->regs().set(0x00, (u32)(local_c & 0xff));
  d->regs().set(0x01, (u32)(remote_c & 0xff));
  return d;
}

std::unique_ptr<I2cRegDevice> make_hotswap(const Clock *clock) {
  return std::make_unique<I2cRegDevice>("hotswap", kHotswapRegs, clock);
}

// ---- DS1307 ----

namespace {
// Holds for 0 to 99: 59 becomes 0x59.
constexpr u8 bcd(unsigned v) { return (u8)(((v / 10) << 4) | (v % 10)); }
constexpr unsigned unbcd(u8 v) { return (v >> 4) * 10 + (v & 0xf); }

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
s64 days_from_civil(s64 y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last. For 1970-01-01 this gives year
  // 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  s64 era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = (unsigned)(y - era * 400);
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + (s64)doe - 719468;
}

void civil_from_days(s64 z, s64 *y, unsigned *m, unsigned *d) {
  // Runs the same steps backwards: day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10,
  // hence January 1, and the year goes up by one to 1970.
  z += 719468;
  s64 era = (z >= 0 ? z : z - 146096) / 146097;
  unsigned doe = (unsigned)(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = (s64)yoe + era * 400 + (*m <= 2);
}
}  // namespace

Ds1307::Ds1307(const Clock *clock) : clock_(clock) {
  set_time(946684800);  // 2000-01-01 00:00:00, running
}

// The time is not ticked but derived: base_ is the time in seconds at clock reading base_ns_, and
// whole seconds elapsed since are added. Bit 7 of register 0 stops the count. The caller holds the
// lock.
s64 Ds1307::now_locked() const {
  if (regs_[0] & 0x80) return base_;  // clock halted
  return base_ + (s64)((clock_->now_ns() - base_ns_) / 1000000000u);
}

// The time registers take the running time (the chip's user buffer is
// refreshed at every START).
void Ds1307::latch_locked() {
  s64 t = now_locked();
  // Rounds down for times before 1970, so that secs stays within 0 to 86399: t = -1 gives day -1
  // and 23:59:59.
  s64 days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  s64 secs = t - days * 86400, y;
  unsigned m, d;
  civil_from_days(days, &y, &m, &d);
  // The halt bit shares this register with the seconds and has to survive the refresh.
  regs_[0] = (u8)((regs_[0] & 0x80) | bcd((unsigned)(secs % 60)));
  regs_[1] = bcd((unsigned)(secs / 60 % 60));
  regs_[2] = bcd((unsigned)(secs / 3600));
  regs_[3] = (u8)((days + 4) % 7 + 1);  // 1970-01-01 was a Thursday: day 5 with Sunday = 1
  regs_[4] = bcd(d);
  regs_[5] = bcd(m);
  regs_[6] = bcd((unsigned)(y % 100));
}

s64 Ds1307::time() const {
  std::lock_guard<std::mutex> g(lock_);
  return now_locked();
}

void Ds1307::set_time(s64 t) {
  std::lock_guard<std::mutex> g(lock_);
  base_ = t;
  base_ns_ = clock_->now_ns();
  regs_[0] &= 0x7f;
  latch_locked();
}

u8 Ds1307::reg(unsigned n) const {
  std::lock_guard<std::mutex> g(lock_);
  return regs_[n & 0x3f];
}

bool Ds1307::i2c_start(bool read) {
  std::lock_guard<std::mutex> g(lock_);
  ptr_next_ = !read;
  // With time bytes written but not yet applied, a repeated START must not refresh the registers,
  // or it would overwrite them.
  if (!time_dirty_) latch_locked();
  return true;
}

bool Ds1307::i2c_write(u8 byte) {
  std::lock_guard<std::mutex> g(lock_);
  if (ptr_next_) {
    ptr_ = byte & 0x3f;
    ptr_next_ = false;
    return true;
  }
  // Registers 0 to 6 hold the time, and a write there takes effect at the stop. The pointer wraps
  // from 63 to 0.
  if (ptr_ < 7) time_dirty_ = true;
  regs_[ptr_] = byte;
  ptr_ = (ptr_ + 1) & 0x3f;
  return true;
}

u8 Ds1307::i2c_read() {
  std::lock_guard<std::mutex> g(lock_);
  u8 b = regs_[ptr_];
  ptr_ = (ptr_ + 1) & 0x3f;
  return b;
}

// Turns the written registers into a new base time, once per transfer, so a time set byte by byte
// is never applied half done. In 12-hour mode (0x40) bit 0x20 means PM, and the remainder by 12
// handles twelve o'clock: 0x72 is hour 12 and 0x52 is hour 0.
void Ds1307::i2c_stop() {
  std::lock_guard<std::mutex> g(lock_);
  if (!time_dirty_) return;
  time_dirty_ = false;
  writes_++;
  // Registers hold a 24-hour time in the years 2000-2099.
  unsigned hour = regs_[2] & 0x40 ? unbcd(regs_[2] & 0x1f) % 12 + (regs_[2] & 0x20 ? 12 : 0)
                                  : unbcd(regs_[2] & 0x3f);
  s64 days = days_from_civil(2000 + unbcd(regs_[6]), unbcd(regs_[5] & 0x1f), unbcd(regs_[4] & 0x3f));
  base_ = days * 86400 + hour * 3600 + unbcd(regs_[1] & 0x7f) * 60 + unbcd(regs_[0] & 0x7f);
  base_ns_ = clock_->now_ns();
}

}  // namespace hw
