// The board's I2C targets: the PCA9548 mux (with its reset input from the
// CPLD), the DS1307 clock, the 24C02-class ID PROMs, and the register-file
// devices (MAX6654 temperature sensors, the hot-swap controller).
#pragma once
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include "hw/i2c.h"

namespace hw {

// PCA9548: an 8-channel switch. One control byte: bit n enables channel n.
// Reset (the RST input low) clears the control byte.
class Pca9548 : public I2cDevice, public I2cBridge {
 public:
  Pca9548(const std::string &name, const Clock *clock);
  I2cBus &channel(unsigned n) { return *channels_[n]; }

  // ---- wires ----
  // The reset input (asserted = held in reset). A mux held in reset NAKs.
  void set_reset(bool asserted);
  // The next n accesses are not acknowledged.
  void nak_next(unsigned n) { naks_ = n; }
  // The mux hangs (NAKs everything) until it has seen `pulses` reset pulses.
  void hang_until_resets(unsigned pulses) { hang_ = pulses; }
  u8 control() const { return control_; }
  unsigned reset_pulses() const { return resets_; }
  // Every control byte written to the mux, in order.
  std::vector<u8> control_writes() const;

  bool i2c_start(bool read) override;
  bool i2c_write(u8 byte) override;
  u8 i2c_read() override;
  const char *i2c_name() const override { return "pca9548"; }
  I2cDevice *downstream(u8 addr) override;

 private:
  mutable std::mutex lock_;
  std::array<std::unique_ptr<I2cBus>, 8> channels_;
  u8 control_ = 0;
  bool in_reset_ = false;
  unsigned naks_ = 0, hang_ = 0, resets_ = 0;
  std::vector<u8> writes_;
};

// A 256-byte serial EEPROM (word address, then sequential bytes).
class Eeprom : public I2cDevice {
 public:
  explicit Eeprom(std::span<const u8> contents = {});
  std::array<u8, 256> &bytes() { return mem_; }
  bool i2c_start(bool read) override;
  bool i2c_write(u8 byte) override;
  u8 i2c_read() override;
  const char *i2c_name() const override { return "24c02"; }

 private:
  std::array<u8, 256> mem_{};
  u8 ptr_ = 0;
  bool addr_next_ = false;
};

// A register-file target: the first byte written selects a register of the
// table; reads return it (one byte, or two least significant first for
// registers flagged REG_I2C_WORD, as PMBus words are sent). Unmodelled
// registers are reported and read as ones.
class I2cRegDevice : public I2cDevice {
 public:
  I2cRegDevice(const char *name, std::span<const RegDef> regs, const Clock *clock);
  RegBank &regs() { return regs_; }
  bool i2c_start(bool read) override;
  bool i2c_write(u8 byte) override;
  u8 i2c_read() override;
  void i2c_stop() override;
  const char *i2c_name() const override { return name_; }

 private:
  const char *name_;
  RegBank regs_;
  u8 ptr_ = 0;
  unsigned idx_ = 0;  // byte index within the register
  bool ptr_next_ = false;
  u32 wval_ = 0;
};

// MAX6654 remote/local temperature sensor.
std::unique_ptr<I2cRegDevice> make_max6654(const Clock *clock, int local_c, int remote_c);
// The hot-swap controller (PMBus).
std::unique_ptr<I2cRegDevice> make_hotswap(const Clock *clock);

// DS1307 real-time clock: registers 0-7 (BCD time, control), 56 bytes of RAM
// at 8-0x3f. The time runs with the machine's clock from the value last
// written, unless the clock-halt bit (bit 7 of register 0) is set.
class Ds1307 : public I2cDevice {
 public:
  explicit Ds1307(const Clock *clock);

  // ---- wires ----
  // Seconds since 1970-01-01 00:00:00 as the registers read now (UTC).
  s64 time() const;
  void set_time(s64 t);
  unsigned time_writes() const { return writes_; }
  u8 reg(unsigned n) const;

  bool i2c_start(bool read) override;
  bool i2c_write(u8 byte) override;
  u8 i2c_read() override;
  void i2c_stop() override;
  const char *i2c_name() const override { return "ds1307"; }

 private:
  s64 now_locked() const;
  void latch_locked();
  const Clock *clock_;
  mutable std::mutex lock_;
  std::array<u8, 64> regs_{};
  s64 base_ = 0;      // time at base_ns_
  u64 base_ns_ = 0;
  u8 ptr_ = 0;
  bool ptr_next_ = false, time_dirty_ = false;
  unsigned writes_ = 0;
};

}  // namespace hw
