// I2C on the board: the wires (a bus with its target devices), and the SoC's
// I2C controllers (the MPC85xx register set at CCSR + 0x3000 and 0x3100).
//
// A bus carries transactions at the level the controller sees them: START with
// an address byte, data bytes each acknowledged or not, STOP. A mux is a device
// on its upstream bus that also answers, through its enabled channels, for the
// devices of its downstream buses.
//
// Stuck bus: a target can hold SDA low until SCL has been clocked a number of
// times (a device that lost a STOP in the middle of a read). While SDA is low
// the controller sees the bus busy (SR.MBB) and cannot win a START; clocking the
// bus (a data-register read while the module is enabled clocks nine bits)
// releases it.
#pragma once
#include <map>
#include <mutex>
#include <string>
#include <vector>
#include "hw/base.h"
#include "hw/clock.h"
#include "hw/regbank.h"

namespace hw {

class I2cDevice {
 public:
  virtual ~I2cDevice() = default;
  // START (or repeated START) addressed to this device; true to acknowledge.
  virtual bool i2c_start(bool read) = 0;
  // A byte from the controller; true to acknowledge.
  virtual bool i2c_write(u8 byte) = 0;
  // A byte to the controller.
  virtual u8 i2c_read() = 0;
  virtual void i2c_stop() {}
  virtual const char *i2c_name() const = 0;
};

class I2cBus;

// A device that forwards addresses it does not own to downstream buses (a mux).
class I2cBridge {
 public:
  virtual ~I2cBridge() = default;
  virtual I2cDevice *downstream(u8 addr) = 0;
};

// One transaction as it crossed the bus, for tests.
struct I2cXfer {
  u64 t_ns;
  u8 addr;
  bool read;
  bool acked;           // the address byte was acknowledged
  std::vector<u8> data;
};

class I2cBus {
 public:
  I2cBus(std::string name, const Clock *clock) : name_(std::move(name)), clock_(clock) {}
  const std::string &name() const { return name_; }

  void attach(u8 addr, I2cDevice *dev);
  void detach(u8 addr);
  void add_bridge(I2cBridge *b);
  I2cDevice *find(u8 addr);

  // ---- the wires (the controller side) ----
  bool start(u8 addr, bool read);
  bool write(u8 byte);
  u8 read();
  void stop();
  // SCL pulses without a transfer (recovery).
  void clock(unsigned pulses);

  // ---- wire calls (the test as the hardware) ----
  // A target holds SDA low until the bus has been clocked `pulses` times.
  void hold_sda_low(unsigned pulses);
  bool sda_low() const;
  std::vector<I2cXfer> log() const;
  void clear_log();

 private:
  std::string name_;
  const Clock *clock_;
  mutable std::mutex lock_;
  std::map<u8, I2cDevice *> devices_;
  std::vector<I2cBridge *> bridges_;
  I2cDevice *active_ = nullptr;  // addressed by the last START
  unsigned stuck_pulses_ = 0;
  std::vector<I2cXfer> log_;
};

// MPC85xx I2C controller registers (8 bits wide, 4 bytes apart).
namespace i2c_mpc {
constexpr u32 ADR = 0x00, FDR = 0x04, CR = 0x08, SR = 0x0c, DR = 0x10, DFSRR = 0x14;
constexpr u8 CR_MEN = 0x80, CR_MIEN = 0x40, CR_MSTA = 0x20, CR_MTX = 0x10, CR_TXAK = 0x08,
             CR_RSTA = 0x04;
constexpr u8 SR_MCF = 0x80, SR_MAAS = 0x40, SR_MBB = 0x20, SR_MAL = 0x10, SR_SRW = 0x04,
             SR_MIF = 0x02, SR_RXAK = 0x01;
constexpr u32 BLOCK_SIZE = 0x100;
}  // namespace i2c_mpc

class I2cController : public MmioDevice {
 public:
  I2cController(const char *name, I2cBus *bus, const Clock *clock);
  I2cBus &bus() { return *bus_; }
  RegBank &regs() { return regs_; }
  unsigned starts_lost() const { return starts_lost_; }

  u64 mmio_read(u64 off, unsigned size) override;
  void mmio_write(u64 off, u64 val, unsigned size) override;
  const char *mmio_name() const override { return name_; }

 private:
  void write_cr(u8 old, u8 cr);
  void transfer_done(bool ack);
  void update_busy();
  const char *name_;
  I2cBus *bus_;
  std::mutex lock_;
  RegBank regs_;
  bool master_ = false;     // we hold the bus (START sent, no STOP yet)
  bool addr_next_ = false;  // the next data-register write is an address byte
  bool reading_ = false;    // the addressed target sends
  unsigned starts_lost_ = 0;
};

}  // namespace hw
