// The eTSEC's MII management interface as an MDIO bus: one bus per
// "fsl,gianfar-mdio" node, with the PHYs its children name.
#include "asm/io.h"
#include "asm/prom.h"
#include "linux/export.h"
#include "linux/init.h"
#include "linux/kernel.h"
#include "linux/of_mdio.h"
#include "linux/slab.h"
#include "linux/compiler.h"
#include "linux/string.h"

#define MIIMCFG_INIT_VALUE 0x00000007
#define MIIMCFG_RESET 0x80000000
#define MIIMIND_BUSY 0x00000001
#define MIIMIND_NOTVALID 0x00000004
#define MII_READ_COMMAND 0x00000001
// A count of polls, not a length of time.
#define MII_TIMEOUT 1000

namespace {

// Laid over the device registers through bus->priv, so the order and width of the fields are fixed
// by the hardware.
struct fsl_pq_mdio {
  u32 miimcfg;
  u32 miimcom;
  u32 miimadd;
  u32 miimcon;
  u32 miimstat;
  u32 miimind;
};
// Six 32-bit registers make 24 bytes; a field added or resized stops the build here.
static_assert(sizeof(struct fsl_pq_mdio) == 0x18, "MII management block");

struct fsl_pq_mdio __iomem *regs_of(struct mii_bus *bus) { return (struct fsl_pq_mdio __iomem *)bus->priv; }

int fsl_pq_mdio_write(struct mii_bus *bus, int mii_id, int regnum, u16 value) {
  struct fsl_pq_mdio __iomem *regs = regs_of(bus);
  // PHY 2, register 4 gives 0x204. The address must be set first, as writing miimcon starts the
  // cycle.
  out_be32(&regs->miimadd, (u32)(mii_id << 8) | (u32)regnum);
  out_be32(&regs->miimcon, value);
  while (in_be32(&regs->miimind) & MIIMIND_BUSY) barrier();
  return 0;
}

int fsl_pq_mdio_read(struct mii_bus *bus, int mii_id, int regnum) {
  struct fsl_pq_mdio __iomem *regs = regs_of(bus);
  out_be32(&regs->miimadd, (u32)(mii_id << 8) | (u32)regnum);
  // The read starts when the command bit goes from 0 to 1, so it is cleared first.
  out_be32(&regs->miimcom, 0);
  out_be32(&regs->miimcom, MII_READ_COMMAND);
  while (in_be32(&regs->miimind) & (MIIMIND_NOTVALID | MIIMIND_BUSY)) barrier();
  // Register data is 16 bits wide, so the result is never negative.
  return (int)(in_be32(&regs->miimstat) & 0xffff);
}

int fsl_pq_mdio_reset(struct mii_bus *bus) {
  struct fsl_pq_mdio __iomem *regs = regs_of(bus);
  // Keeps bus accesses that hold this lock out while the interface is reset.
  mutex_lock(&bus->mdio_lock);
  out_be32(&regs->miimcfg, MIIMCFG_RESET);
  out_be32(&regs->miimcfg, MIIMCFG_INIT_VALUE);
  unsigned timeout = MII_TIMEOUT;
  while ((in_be32(&regs->miimind) & MIIMIND_BUSY) && timeout) {
    barrier();
    timeout--;
  }
  mutex_unlock(&bus->mdio_lock);
  if (!timeout) {
    printk(KERN_ERR "%s: The MII Bus is stuck!\n", bus->name);
    return -EBUSY;
  }
  return 0;
}

// "<node name>@<physical address>", the node name without its unit address.
void fsl_pq_mdio_bus_name(char *name, struct device_node *np, u64 taddr) {
  // For a node mdio@24520 at 0xffe24520 the result is mdio@ffe24520. The name is cut at the '@'
  // first, or both addresses would appear. A result too long for MII_BUS_ID_SIZE is shortened.
  char base[MII_BUS_ID_SIZE];
  strlcpy(base, np->name, sizeof base);
  char *at = strchr(base, '@');
  if (at) *at = 0;
  char full[64];
  snprintf(full, sizeof full, "%s@%llx", base, (unsigned long long)taddr);
  strlcpy(name, full, MII_BUS_ID_SIZE);
}

// The id, callbacks, registers and interrupt table are all set before registration, since
// registering already uses the callbacks to reset the bus and reach the PHYs.
int fsl_pq_mdio_probe(struct device_node *np) {
  int len, err;
  const __be32 *reg = (const __be32 *)of_get_property(np, "reg", &len);
  if (!reg || len < 8) return -EINVAL;
  u64 addr = of_translate_address(np, reg);
  struct mii_bus *new_bus = mdiobus_alloc();
  if (!new_bus) return -ENOMEM;
  new_bus->name = "Freescale PowerQUICC MII Bus";
  new_bus->read = fsl_pq_mdio_read;
  new_bus->write = fsl_pq_mdio_write;
  new_bus->reset = fsl_pq_mdio_reset;
  fsl_pq_mdio_bus_name(new_bus->id, np, addr);
  new_bus->priv = ioremap((phys_addr_t)addr, be32_to_cpu(reg[1]));
  if (!new_bus->priv) {
    err = -ENOMEM;
    goto err_free_bus;
  }
  new_bus->irq = (int *)kcalloc(PHY_MAX_ADDR, sizeof(int), GFP_KERNEL);
  if (!new_bus->irq) {
    err = -ENOMEM;
    goto err_unmap_regs;
  }
  err = of_mdiobus_register(new_bus, np);
  if (err) {
    printk(KERN_ERR "%s: Cannot register as MDIO bus\n", new_bus->name);
    goto err_free_irqs;
  }
  return 0;

// The labels fall through, undoing the steps in reverse order.
err_free_irqs:
  kfree(new_bus->irq);
err_unmap_regs:
  iounmap(new_bus->priv);
err_free_bus:
  mdiobus_free(new_bus);
  return err;
}

int fsl_pq_mdio_init(void) {
  struct device_node *np;
  // Results are ignored, so one failing node does not stop the rest.
  for_each_compatible_node(np, NULL, "fsl,gianfar-mdio") fsl_pq_mdio_probe(np);
  return 0;
}
module_init(fsl_pq_mdio_init);

}  // namespace
