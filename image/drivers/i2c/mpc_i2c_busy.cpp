// The SoC I2C controller's bus stayed busy for a second: a target holds SDA
// low. Clock the bus free (a master start with the module off and on again, a
// data-register read for nine clocks), then end master mode so the controller
// sends a STOP.
#include "asm/io.h"
#include "linux/delay.h"
#include "linux/kernel.h"
#include "tova/devices.h"

#define MPC_I2C_CR 0x08
#define MPC_I2C_SR 0x0c
#define MPC_I2C_DR 0x10
#define CSR_MCF 0x80
#define CSR_MBB 0x20
#define CSR_MAL 0x10
#define CSR_RXAK 0x01

extern "C" int mpc_i2c_busy_timeout(void __iomem *base) {
  char __iomem *b = (char __iomem *)base;
  u8 sr = readb(b + MPC_I2C_SR);
  if (!(sr & (CSR_MCF | CSR_MBB | CSR_RXAK))) return -EIO;
  writeb(sr & ~CSR_MAL, b + MPC_I2C_SR);
  writeb(0x20, b + MPC_I2C_CR);  // MSTA
  writeb(0xa0, b + MPC_I2C_CR);  // MEN | MSTA
  udelay(200);
  readb(b + MPC_I2C_DR);
  udelay(200);
  writeb(0x80, b + MPC_I2C_CR);  // MEN
  udelay(200);
  return -EIO;
}
