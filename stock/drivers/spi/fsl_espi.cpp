// The SoC's eSPI controllers from the device tree: one SPI master per node
// compatible with "fsl,espi", its bus number the first cell of the node's
// "reg". The controller is reset to CPU mode with its events cleared.
#include "asm/io.h"
#include "linux/export.h"
#include "linux/kernel.h"
#include "linux/of.h"
#include "linux/slab.h"
#include "linux/spi/spi.h"

#define ESPI_SPMODE 0x00
#define ESPI_SPIE 0x04
#define ESPI_SPIM 0x08
#define ESPI_SPMODE0 0x20
#define SPMODE_ENABLE 0x80000000u
#define SPMODE_TXTHR(x) ((u32)(x) << 8)
#define SPMODE_RXTHR(x) ((u32)(x) << 0)
#define CSMODE_INIT_VAL 0x00100000u  // 8-bit characters, CS active low
#define ESPI_NUM_CS 4

namespace {

struct fsl_espi {
  void __iomem *base;
};

u32 __iomem *reg(struct fsl_espi *e, unsigned off) { return (u32 __iomem *)((char __iomem *)e->base + off); }

int fsl_espi_probe(struct device_node *np) {
  int len;
  const __be32 *r = (const __be32 *)of_get_property(np, "reg", &len);
  if (!r || len < 8) return -EINVAL;
  struct spi_master *master = spi_alloc_master(NULL, sizeof(struct fsl_espi));
  if (!master) return -ENOMEM;
  struct fsl_espi *e = (struct fsl_espi *)spi_master_get_devdata(master);
  u32 addr[1] = {r[0]};
  e->base = ioremap((phys_addr_t)of_translate_address(np, addr), be32_to_cpu(r[1]));
  if (!e->base) {
    put_device(&master->dev);
    return -ENOMEM;
  }
  master->bus_num = (s16)be32_to_cpup(r);
  master->num_chipselect = ESPI_NUM_CS;
  out_be32(reg(e, ESPI_SPMODE), 0);
  out_be32(reg(e, ESPI_SPIM), 0);
  out_be32(reg(e, ESPI_SPIE), 0xffffffff);
  for (unsigned cs = 0; cs < ESPI_NUM_CS; cs++) out_be32(reg(e, ESPI_SPMODE0 + 4 * cs), CSMODE_INIT_VAL);
  out_be32(reg(e, ESPI_SPMODE), SPMODE_ENABLE | SPMODE_TXTHR(4) | SPMODE_RXTHR(3));
  int ret = spi_register_master(master);
  if (ret) {
    iounmap(e->base);
    put_device(&master->dev);
  }
  return ret;
}

}  // namespace

extern "C" {

int fsl_spi_init(struct spi_board_info *board_infos, unsigned int num_board_infos,
                 void (*)(struct spi_device *spi, bool on)) {
  struct device_node *np;
  for_each_compatible_node(np, NULL, "fsl,espi") fsl_espi_probe(np);
  return spi_register_board_info(board_infos, num_board_infos);
}

}  // extern "C"
