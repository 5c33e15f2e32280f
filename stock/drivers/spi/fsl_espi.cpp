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
#define ESPI_SPCOM 0x0c
#define ESPI_SPITF 0x10
#define ESPI_SPIRF 0x14
#define ESPI_SPMODE0 0x20
#define SPIE_NE 0x00000200u
#define SPCOM_CS(x) ((u32)(x) << 30)
#define SPCOM_TRANLEN_MAX 0x10000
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

// One command per message: the chip select is held for its whole length, each
// byte shifted out through the transmit FIFO and its answer taken from the
// receive FIFO.
int fsl_espi_transfer(struct spi_device *spi, struct spi_message *m) {
  struct fsl_espi *e = (struct fsl_espi *)spi_master_get_devdata(spi->master);
  struct spi_transfer *t;
  unsigned total = 0;
  list_for_each_entry(t, &m->transfers, transfer_list) total += t->len;
  if (total == 0 || total > SPCOM_TRANLEN_MAX) {
    m->status = -EINVAL;
    return 0;
  }
  out_be32(reg(e, ESPI_SPCOM), SPCOM_CS(spi->chip_select) | (total - 1));
  list_for_each_entry(t, &m->transfers, transfer_list) {
    for (unsigned i = 0; i < t->len; i++) {
      u8 out = t->tx_buf ? ((const u8 *)t->tx_buf)[i] : 0;
      out_be32(reg(e, ESPI_SPITF), out);
      if (!(in_be32(reg(e, ESPI_SPIE)) & SPIE_NE)) {
        m->status = -EIO;
        return 0;
      }
      u8 in = (u8)in_be32(reg(e, ESPI_SPIRF));
      if (t->rx_buf) ((u8 *)t->rx_buf)[i] = in;
    }
    m->actual_length += t->len;
  }
  m->status = 0;
  return 0;
}

int fsl_espi_probe(struct device_node *np) {
  int len;
  const __be32 *r = (const __be32 *)of_get_property(np, "reg", &len);
  if (!r || len < 8) return -EINVAL;
  struct spi_master *master = spi_alloc_master(NULL, sizeof(struct fsl_espi));
  if (!master) return -ENOMEM;
  struct fsl_espi *e = (struct fsl_espi *)spi_master_get_devdata(master);
  e->base = ioremap((phys_addr_t)of_translate_address(np, r), be32_to_cpu(r[1]));
  if (!e->base) {
    put_device(&master->dev);
    return -ENOMEM;
  }
  master->bus_num = (s16)be32_to_cpup(r);
  master->num_chipselect = ESPI_NUM_CS;
  master->transfer = fsl_espi_transfer;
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
