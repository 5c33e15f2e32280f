// The MPC85xx I2C controller driver: one numbered adapter per "fsl-i2c" node of
// the device tree (bus number = its "cell-index"), polled transfers. The board
// replaces what mpc_xfer does when the bus stays busy for a second.
#include "asm/io.h"
#include "linux/delay.h"
#include "linux/export.h"
#include "linux/i2c.h"
#include "linux/init.h"
#include "linux/jiffies.h"
#include "linux/kernel.h"
#include "linux/of.h"
#include "linux/sched.h"
#include "linux/slab.h"
#include "tova/devices.h"

#define MPC_I2C_ADDR 0x00
#define MPC_I2C_FDR 0x04
#define MPC_I2C_CR 0x08
#define MPC_I2C_SR 0x0c
#define MPC_I2C_DR 0x10
#define MPC_I2C_DFSRR 0x14

// Writing 0 switches the controller off; MEN alone leaves it on but idle. Raising MSTA sends START
// and dropping it sends STOP.
#define CCR_MEN 0x80
#define CCR_MIEN 0x40
#define CCR_MSTA 0x20
#define CCR_MTX 0x10
#define CCR_TXAK 0x08
#define CCR_RSTA 0x04

#define CSR_MCF 0x80
#define CSR_MAAS 0x40
#define CSR_MBB 0x20
#define CSR_MAL 0x10
#define CSR_SRW 0x04
#define CSR_MIF 0x02
#define CSR_RXAK 0x01

namespace {

// One per controller. The adapter's data pointer leads back here, which is how mpc_xfer finds the
// registers.
struct mpc_i2c {
  void __iomem *base;
  struct i2c_adapter adap;
};

void writeccr(struct mpc_i2c *i2c, u32 x) { writeb(x, (char __iomem *)i2c->base + MPC_I2C_CR); }
u8 readsr(struct mpc_i2c *i2c) { return readb((char __iomem *)i2c->base + MPC_I2C_SR); }

// Waits (polling) for the byte transfer to complete.
int i2c_wait(struct mpc_i2c *i2c, unsigned timeout, int writing) {
  unsigned long orig_jiffies = jiffies;
  int result = 0;
  while (!(readsr(i2c) & CSR_MIF)) {
    // The limit, in jiffies, is for one byte, not a message. Expiry switches the controller off;
    // the closing write in mpc_xfer enables it again.
    if (time_after(jiffies, orig_jiffies + timeout)) {
      writeccr(i2c, 0);
      result = -EIO;
      break;
    }
    schedule_timeout_uninterruptible(1);
  }
  // Sampled before the clear, as the checks below need the bits and the next wait needs MIF to
  // start from 0.
  u8 x = readsr(i2c);
  writeb(0, (char __iomem *)i2c->base + MPC_I2C_SR);
  if (result < 0) return result;
  if (!(x & CSR_MCF)) return -EIO;
  if (x & CSR_MAL) return -EIO;
  // Only a sender expects an acknowledge; when receiving, this side gives it. The address byte of
  // a read is sent, so mpc_read passes 1 for it.
  if (writing && (x & CSR_RXAK)) {
    // No acknowledge: generate STOP.
    writeccr(i2c, CCR_MEN);
    return -EIO;
  }
  return 0;
}

// Sends the address byte, then the data, waiting after each byte. Target 0x50 goes out as 0xa0,
// its low bit 0 for write; length 0 sends the address alone.
int mpc_write(struct mpc_i2c *i2c, int target, const u8 *data, int length, int restart) {
  unsigned timeout = i2c->adap.timeout;
  u32 flags = restart ? CCR_RSTA : 0;
  writeccr(i2c, CCR_MIEN | CCR_MEN | CCR_MSTA | CCR_MTX | flags);
  writeb((u8)(target << 1), (char __iomem *)i2c->base + MPC_I2C_DR);
  int result = i2c_wait(i2c, timeout, 1);
  if (result < 0) return result;
  for (int i = 0; i < length; i++) {
    writeb(data[i], (char __iomem *)i2c->base + MPC_I2C_DR);
    result = i2c_wait(i2c, timeout, 1);
    if (result < 0) return result;
  }
  return 0;
}

// Sends the address with the low bit set (0x50 becomes 0xa1), then receives. Each read of the data
// register also starts the next byte, so a byte's control bits must be set before the read of the
// one before it.
int mpc_read(struct mpc_i2c *i2c, int target, u8 *data, int length, int restart) {
  unsigned timeout = i2c->adap.timeout;
  u32 flags = restart ? CCR_RSTA : 0;
  writeccr(i2c, CCR_MIEN | CCR_MEN | CCR_MSTA | CCR_MTX | flags);
  writeb((u8)((target << 1) | 1), (char __iomem *)i2c->base + MPC_I2C_DR);
  int result = i2c_wait(i2c, timeout, 1);
  if (result < 0) return result;
  if (length) {
    // Without MTX the controller receives. A single byte must be refused its acknowledge already
    // here, since the length - 2 step below does not occur for it.
    writeccr(i2c, CCR_MIEN | CCR_MEN | CCR_MSTA | (length == 1 ? CCR_TXAK : 0));
    readb((char __iomem *)i2c->base + MPC_I2C_DR);  // dummy read starts the first byte
  }
  for (int i = 0; i < length; i++) {
    result = i2c_wait(i2c, timeout, 0);
    if (result < 0) return result;
    // For length 3, TXAK is set before byte 1 is read, so byte 2 goes unacknowledged and the
    // target stops sending. Before byte 2 is read, MSTA is dropped and MTX set, so that no fourth
    // byte is clocked in.
    if (i == length - 2) writeccr(i2c, CCR_MIEN | CCR_MEN | CCR_MSTA | CCR_TXAK);
    if (i == length - 1) writeccr(i2c, CCR_MIEN | CCR_MEN | CCR_MTX);  // STOP before the last read
    data[i] = readb((char __iomem *)i2c->base + MPC_I2C_DR);
  }
  return length;
}

// Returns num, or the first error, after which no further message is sent. The message index
// serves as the restart flag: 0 for the first, nonzero for the rest.
int mpc_xfer(struct i2c_adapter *adap, struct i2c_msg *msgs, int num) {
  struct mpc_i2c *i2c = (struct mpc_i2c *)i2c_get_adapdata(adap);
  int ret = 0;
  unsigned long orig_jiffies = jiffies;

  writeb(0, (char __iomem *)i2c->base + MPC_I2C_SR);
  writeccr(i2c, CCR_MEN);
  // Allow the bus up to 1 s to become not busy.
  while (readsr(i2c) & CSR_MBB) {
    if (signal_pending(current)) {
      writeccr(i2c, 0);
      return -EINTR;
    }
    if (time_after(jiffies, orig_jiffies + HZ)) return mpc_i2c_busy_timeout(i2c->base);
    schedule_timeout_interruptible(1);
  }
  for (int i = 0; ret >= 0 && i < num; i++) {
    struct i2c_msg *p = &msgs[i];
    if (p->flags & I2C_M_RD) ret = mpc_read(i2c, p->addr, p->buf, p->len, i);
    else ret = mpc_write(i2c, p->addr, p->buf, p->len, i);
  }
  writeccr(i2c, CCR_MEN);  // STOP
  return ret < 0 ? ret : num;
}

u32 mpc_functionality(struct i2c_adapter *) { return I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL; }

const struct i2c_algorithm mpc_algo = {
    .master_xfer = mpc_xfer,
    .smbus_xfer = NULL,
    .functionality = mpc_functionality,
};

int fsl_i2c_probe(struct device_node *np) {
  int len;
  const __be32 *reg = (const __be32 *)of_get_property(np, "reg", &len);
  const __be32 *idx = (const __be32 *)of_get_property(np, "cell-index", NULL);
  // One address cell and one size cell make 8 bytes; reg[1] is the size.
  if (!reg || len < 8) return -EINVAL;
  u64 pa = of_translate_address(np, reg);
  struct mpc_i2c *i2c = (struct mpc_i2c *)kzalloc(sizeof *i2c, GFP_KERNEL);
  if (!i2c) return -ENOMEM;
  i2c->base = ioremap((phys_addr_t)pa, be32_to_cpu(reg[1]));
  if (!i2c->base) {
    printk(KERN_ERR "i2c-mpc: failed to map controller\n");
    kfree(i2c);
    return -ENOMEM;
  }
  // Clock: the divider the boot monitor uses, digital filter on.
  writeb(0x31, (char __iomem *)i2c->base + MPC_I2C_FDR);
  writeb(0x10, (char __iomem *)i2c->base + MPC_I2C_DFSRR);
  strlcpy(i2c->adap.name, "MPC adapter", sizeof i2c->adap.name);
  i2c->adap.algo = &mpc_algo;
  i2c->adap.class_ = I2C_CLASS_HWMON | I2C_CLASS_SPD;
  i2c->adap.timeout = HZ;
  i2c->adap.nr = idx ? (int)be32_to_cpup(idx) : -1;
  // Set before registration, which can already lead to transfers through mpc_xfer.
  i2c_set_adapdata(&i2c->adap, i2c);
  int result = i2c_add_numbered_adapter(&i2c->adap);
  if (result < 0) {
    printk(KERN_ERR "i2c-mpc: failed to add adapter\n");
    iounmap(i2c->base);
    kfree(i2c);
    return result;
  }
  return 0;
}

int fsl_i2c_init(void) {
  struct device_node *np;
  // The result is ignored, so a node that fails does not keep the others from being set up.
  for_each_compatible_node(np, NULL, "fsl-i2c") fsl_i2c_probe(np);
  return 0;
}
device_initcall(fsl_i2c_init);

}  // namespace
