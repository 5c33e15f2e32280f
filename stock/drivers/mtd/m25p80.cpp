// Serial NOR flash on SPI ("m25p80"): the chip is identified by its JEDEC id
// and registered as an MTD device under the name of its platform data, split
// into the partitions the platform gives.
#include "linux/export.h"
#include "linux/init.h"
#include "linux/kernel.h"
#include "linux/mtd/partitions.h"
#include "linux/slab.h"
#include "linux/spi/flash.h"
#include "linux/spi/spi.h"

#define OPCODE_RDID 0x9f

namespace {

// One known chip; its capacity is sector_size times n_sectors, so 64 KiB * 128 = 8 MiB for m25p64.
struct flash_info {
  const char *name;
  u32 jedec_id;
  unsigned sector_size;
  unsigned n_sectors;
};

const struct flash_info m25p_data[] = {
    {.name = "s25sl064a", .jedec_id = 0x010216, .sector_size = 64 * 1024, .n_sectors = 128},
    {.name = "s25fl128", .jedec_id = 0x012018, .sector_size = 64 * 1024, .n_sectors = 256},
    {.name = "m25p64", .jedec_id = 0x202017, .sector_size = 64 * 1024, .n_sectors = 128},
    {.name = "m25p128", .jedec_id = 0x202018, .sector_size = 256 * 1024, .n_sectors = 64},
};

// Allocated per chip in m25p80_probe. The mtd is embedded, so the struct must stay allocated while
// mtd or its partitions are registered.
struct m25p {
  struct spi_device *spi;
  struct mtd_info mtd;
};

// Identifies the chip before allocating anything. A failed read and an unknown id both end as
// -ENODEV, whatever error the SPI call gave.
int m25p80_probe(struct spi_device *spi) {
  struct flash_platform_data *data = (struct flash_platform_data *)spi->dev.platform_data;
  u8 code = OPCODE_RDID, id[3];
  int ret = spi_write_then_read(spi, &code, 1, id, 3);
  if (ret < 0) {
    dev_err(&spi->dev, "error %d reading JEDEC ID\n", ret);
    return -ENODEV;
  }
  // First byte highest: 0x20, 0x20, 0x17 gives 0x202017, the m25p64 entry.
  u32 jedec = (u32)id[0] << 16 | (u32)id[1] << 8 | id[2];
  const struct flash_info *info = NULL;
  for (const auto &f : m25p_data)
    if (f.jedec_id == jedec) info = &f;
  if (!info) {
    dev_err(&spi->dev, "unrecognized JEDEC id %06x\n", jedec);
    return -ENODEV;
  }
  struct m25p *flash = (struct m25p *)kzalloc(sizeof *flash, GFP_KERNEL);
  if (!flash) return -ENOMEM;
  flash->spi = spi;
  dev_set_drvdata(&spi->dev, flash);
  // Platform data is optional, hence the fallback to the device name.
  flash->mtd.name = data && data->name ? data->name : dev_name(&spi->dev);
  flash->mtd.type = MTD_NORFLASH;
  flash->mtd.writesize = 1;
  flash->mtd.flags = MTD_CAP_NORFLASH;
  // Widened to 64 bits before the multiplication, so a large chip cannot overflow 32 bits.
  flash->mtd.size = (u64)info->sector_size * info->n_sectors;
  flash->mtd.erasesize = info->sector_size;
  dev_info(&spi->dev, "%s (%lld Kbytes)\n", info->name, (long long)(flash->mtd.size >> 10));
  // With partitions, only they are registered, not the whole chip.
  if (data && data->nr_parts) return add_mtd_partitions(&flash->mtd, data->parts, (int)data->nr_parts);
  // add_mtd_device reports a full table as 1, not as a negative error, so it is translated here.
  return add_mtd_device(&flash->mtd) == 1 ? -ENODEV : 0;
}

struct spi_driver m25p80_driver = {
    .probe = m25p80_probe,
    .remove = NULL,
    .driver = {.name = "m25p80"},
};

int m25p80_init(void) { return spi_register_driver(&m25p80_driver); }
subsys_initcall(m25p80_init);

}  // namespace
