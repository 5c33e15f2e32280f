/*
 * Carries I2C transfers from a controller's registers to the device addressed. Raising MSTA in CR
 * makes the controller master, and the next DR write is then the address byte that starts the
 * transfer on the bus. Later DR accesses move data to or from the device that acknowledged, which
 * the bus remembers until the stop. The controller keeps its own lock throughout, while the bus
 * drops its lock before calling a device's transfer methods.
 */
#include "hw/i2c.h"

#include <cstdio>

namespace hw {

// ---- the bus ----

void I2cBus::attach(u8 addr, I2cDevice *dev) {
  std::lock_guard<std::mutex> g(lock_);
  devices_[addr] = dev;
}

void I2cBus::detach(u8 addr) {
  std::lock_guard<std::mutex> g(lock_);
  devices_.erase(addr);
}

void I2cBus::add_bridge(I2cBridge *b) {
  std::lock_guard<std::mutex> g(lock_);
  bridges_.push_back(b);
}

// A device attached directly wins over one behind a bridge, and bridges are asked in the order
// they were added. The bus lock is held while a bridge searches its own side.
I2cDevice *I2cBus::find(u8 addr) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = devices_.find(addr);
  if (it != devices_.end()) return it->second;
  for (I2cBridge *b : bridges_)
    if (I2cDevice *d = b->downstream(addr)) return d;
  return nullptr;
}

// find() takes the lock itself, so it must run before the guard below. A START that gets no ACK
// leaves no active device: later writes are not acknowledged and reads give 0xff. The attempt is
// logged either way.
bool I2cBus::start(u8 addr, bool read) {
  I2cDevice *dev = stuck_pulses_ ? nullptr : find(addr);
  bool ack = dev && dev->i2c_start(read);
  std::lock_guard<std::mutex> g(lock_);
  active_ = ack ? dev : nullptr;
  log_.push_back({.t_ns = clock_ ? clock_->now_ns() : 0, .addr = addr, .read = read, .acked = ack, .data = {}});
  return ack;
}

bool I2cBus::write(u8 byte) {
  I2cDevice *dev;
  {
    std::lock_guard<std::mutex> g(lock_);
    dev = active_;
    if (!log_.empty()) log_.back().data.push_back(byte);
  }
  return dev && dev->i2c_write(byte);
}

u8 I2cBus::read() {
  I2cDevice *dev;
  {
    std::lock_guard<std::mutex> g(lock_);
    dev = active_;
  }
  u8 b = dev ? dev->i2c_read() : 0xff;  // nobody drives SDA: the pull-up reads as ones
  std::lock_guard<std::mutex> g(lock_);
  if (!log_.empty()) log_.back().data.push_back(b);
  return b;
}

void I2cBus::stop() {
  I2cDevice *dev;
  {
    std::lock_guard<std::mutex> g(lock_);
    dev = active_;
    active_ = nullptr;
  }
  if (dev) dev->i2c_stop();
}

// Works off a stuck SDA without wrapping below zero: 20 held pulses clocked 9 at a time leave 11,
// 2, then 0.
void I2cBus::clock(unsigned pulses) {
  std::lock_guard<std::mutex> g(lock_);
  stuck_pulses_ = pulses >= stuck_pulses_ ? 0 : stuck_pulses_ - pulses;
}

void I2cBus::hold_sda_low(unsigned pulses) {
  std::lock_guard<std::mutex> g(lock_);
  stuck_pulses_ = pulses;
}

bool I2cBus::sda_low() const {
  std::lock_guard<std::mutex> g(lock_);
  return stuck_pulses_ != 0;
}

std::vector<I2cXfer> I2cBus::log() const {
  std::lock_guard<std::mutex> g(lock_);
  return log_;
}

void I2cBus::clear_log() {
  std::lock_guard<std::mutex> g(lock_);
  log_.clear();
}

// ---- the controller ----

namespace {
using namespace i2c_mpc;
constexpr RegDef kI2cRegs[] = {
    {.name = "I2CADR", .offset = ADR, .ro_mask = 0x01},
    {.name = "I2CFDR", .offset = FDR, .ro_mask = 0xc0},
    {.name = "I2CCR", .offset = CR, .ro_mask = 0x03},
    // MIF and MAL are cleared by writing 0; the rest is status.
    {.name = "I2CSR", .offset = SR, .reset = SR_MCF | SR_RXAK, .ro_mask = (u32) ~(SR_MAL | SR_MIF), .flags = REG_NOLOG},
    {.name = "I2CDR", .offset = DR, .flags = REG_NOLOG},
    {.name = "I2CDFSRR", .offset = DFSRR, .reset = 0x10, .ro_mask = 0xc0},
};
}  // namespace

I2cController::I2cController(const char *name, I2cBus *bus, const Clock *clock)
    : name_(name), bus_(bus), regs_(name, kI2cRegs, clock) {}

void I2cController::update_busy() {
  if (master_ || bus_->sda_low()) regs_.set_bits(SR, SR_MBB);
  else regs_.clear_bits(SR, SR_MBB);
}

// MCF and MIF are set with or without an ACK; RXAK alone carries the outcome, and it is set when
// nobody acknowledged.
void I2cController::transfer_done(bool ack) {
  u32 sr = regs_.get(SR) | SR_MCF | SR_MIF;
  sr = ack ? sr & ~SR_RXAK : sr | SR_RXAK;
  regs_.set(SR, sr);
}

// Acts on the change between old and cr, since the bank already holds the new value. Disabling the
// module or dropping MSTA ends a running transfer. RSTA makes the next DR write an address again,
// with no stop in between.
void I2cController::write_cr(u8 old, u8 cr) {
  if (!(cr & CR_MEN)) {
    if (master_) bus_->stop();
    master_ = false;
    return;
  }
  if (!(old & CR_MSTA) && (cr & CR_MSTA)) {
    if (bus_->sda_low()) {
      // SDA is held low: the START is lost and the module drops out of master mode.
      starts_lost_++;
      regs_.set(CR, cr & ~CR_MSTA);
      regs_.set_bits(SR, SR_MAL | SR_MIF);
      return;
    }
    master_ = true;
    addr_next_ = true;
  } else if ((old & CR_MSTA) && !(cr & CR_MSTA)) {
    if (master_) bus_->stop();
    master_ = false;
  } else if ((cr & CR_RSTA) && master_) {
    addr_next_ = true;
  }
  regs_.set(CR, cr & ~CR_RSTA);  // RSTA reads as 0
}

u64 I2cController::mmio_read(u64 off, unsigned size) {
  std::lock_guard<std::mutex> g(lock_);
  if (size != 1) {
    std::fprintf(stderr, "hw: %s: %u-byte read at 0x%llx\n", name_, size, (unsigned long long)off);
    return 0xff;
  }
  u32 v;
  if (!regs_.bus_read((u32)off, &v)) return 0xff;
  u8 cr = (u8)regs_.get(CR);
  if (off == DR && (cr & CR_MEN)) {
    if (master_ && reading_ && !(cr & CR_MTX)) {
      // The read hands back the byte received and clocks in the next one.
      regs_.set(DR, bus_->read());
      transfer_done(true);
    } else {
      // A DR read outside a master receive clocks nine pulses, one byte and its ACK bit, which is
      // how software frees a stuck SDA.
      bus_->clock(9);
    }
  }
  if (off == SR) {
    // SDA may have been held or released since the last register access, so MBB is worked out
    // afresh for each status read.
    update_busy();
    v = regs_.get(SR);
  }
  return v & 0xff;
}

void I2cController::mmio_write(u64 off, u64 val, unsigned size) {
  std::lock_guard<std::mutex> g(lock_);
  if (size != 1) {
    std::fprintf(stderr, "hw: %s: %u-byte write at 0x%llx\n", name_, size, (unsigned long long)off);
    return;
  }
  u32 old;
  if (!regs_.bus_write((u32)off, (u32)val & 0xff, &old)) return;
  u8 cr = (u8)regs_.get(CR);
  if (off == CR) {
    write_cr((u8)old, (u8)val);
  } else if (off == DR && (cr & CR_MEN) && master_ && (cr & CR_MTX)) {
    bool ack;
    if (addr_next_) {
      addr_next_ = false;
      // The low bit is the direction and the rest the address: 0xa1 reads from device 0x50.
      reading_ = val & 1;
      ack = bus_->start((u8)(val >> 1), reading_);
    } else {
      ack = bus_->write((u8)val);
    }
    transfer_done(ack);
  }
  update_busy();
}

}  // namespace hw
