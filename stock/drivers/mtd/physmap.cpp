// "physmap-flash": a flash bank at a fixed physical address, configured by the
// board (physmap_configure, physmap_set_partitions) and probed as a CFI chip.
#include "asm/io.h"
#include "linux/export.h"
#include "linux/init.h"
#include "linux/kernel.h"
#include "linux/mtd/physmap.h"
#include "linux/platform_device.h"
#include "linux/slab.h"

namespace {

// Defaults until the board calls physmap_configure and physmap_set_partitions, which must happen
// before physmap_init runs.
struct physmap_flash_data flash_data = {.width = 2, .set_vpp = NULL, .nr_parts = 0, .pfow_base = 0, .parts = NULL};
// An end of 0 means no flash was configured; physmap_init and the probe both test it.
struct resource physmap_flash_resource = {.start = 0, .end = 0, .name = NULL, .flags = IORESOURCE_MEM};
struct platform_device physmap_flash = {
    .name = "physmap-flash",
    .id = 0,
    .dev = {},
    .num_resources = 1,
    .resource = &physmap_flash_resource,
};

u8 map_read8(struct map_info *map, unsigned long ofs) { return readb((char __iomem *)map->virt + ofs); }
void map_write8(struct map_info *map, u8 v, unsigned long ofs) { writeb(v, (char __iomem *)map->virt + ofs); }

// A plain memory copy, so the chip must be in read-array mode, where cfi_probe leaves it. A
// request running past the end is shortened, and retlen reports the real count.
int map_copy_read(struct mtd_info *mtd, loff_t from, size_t len, size_t *retlen, u_char *buf) {
  struct map_info *map = (struct map_info *)mtd->priv;
  if (from < 0 || (u64)from >= mtd->size) return -EINVAL;
  if (len > mtd->size - from) len = mtd->size - from;
  memcpy_fromio(buf, (char __iomem *)map->virt + from, len);
  *retlen = len;
  return 0;
}

// CFI query of one x8 chip: "QRY" at 0x10 after 0x98 is written at 0x55.
struct mtd_info *cfi_probe(struct map_info *map) {
  if (map->bankwidth != 1) return NULL;  // the board's banks are 8 bits wide
  // 0xf0 returns the chip to read-array mode, so the query starts from a known state.
  map_write8(map, 0xf0, 0);
  map_write8(map, 0x98, 0x55);
  if (map_read8(map, 0x10) != 'Q' || map_read8(map, 0x11) != 'R' || map_read8(map, 0x12) != 'Y') {
    map_write8(map, 0xf0, 0);
    return NULL;
  }
  unsigned cmdset = map_read8(map, 0x13) | map_read8(map, 0x14) << 8;
  unsigned ext = map_read8(map, 0x15) | map_read8(map, 0x16) << 8;
  // The query holds the size as a power of two: 0x17 gives 1 << 23, or 8 MiB.
  u64 size = 1ull << map_read8(map, 0x27);
  unsigned regions = map_read8(map, 0x2c);
  u32 erasesize = 0;
  // Each erase region takes four bytes from 0x2d on, the last two being the block size in units of
  // 256 bytes: 0x00, 0x01 gives 0x100 * 256 = 64 KiB. With several regions the largest block size
  // wins.
  for (unsigned r = 0; r < regions; r++) {
    unsigned b = 0x2d + 4 * r;
    u32 bs = (map_read8(map, b + 2) | map_read8(map, b + 3) << 8) * 256;
    if (bs > erasesize) erasesize = bs;
  }
  // Until this write, reads return query data instead of flash contents.
  map_write8(map, 0xf0, 0);
  printk(KERN_NOTICE "%s: Found 1 x8 devices at 0x0 in 8-bit bank\n", map->name);
  if (cmdset == 0x0002) printk(KERN_NOTICE " Amd/Fujitsu Extended Query Table at 0x%4.4X\n", ext);
  printk(KERN_NOTICE "number of CFI chips: 1\n");
  struct mtd_info *mtd = (struct mtd_info *)kzalloc(sizeof *mtd, GFP_KERNEL);
  if (!mtd) return NULL;
  mtd->type = MTD_NORFLASH;
  mtd->flags = MTD_CAP_NORFLASH;
  // The smaller of chip and window, so that reads stay within the mapping.
  mtd->size = size < map->size ? size : map->size;
  mtd->erasesize = erasesize;
  mtd->writesize = 1;
  mtd->name = map->name;
  mtd->read = map_copy_read;
  // The map is borrowed, not copied, and must outlive the device.
  mtd->priv = map;
  return mtd;
}

// Holds the map that the device's priv points to, so it stays allocated after a successful probe.
struct physmap_flash_info {
  struct map_info map;
  struct mtd_info *mtd;
};

int physmap_flash_probe(struct platform_device *dev) {
  struct physmap_flash_data *data = (struct physmap_flash_data *)dev->dev.platform_data;
  struct resource *res = &dev->resource[0];
  if (!data || !res->end) return -ENODEV;
  printk(KERN_NOTICE "physmap platform flash device: %.8llx at %.8llx\n",
         (unsigned long long)(res->end - res->start + 1), (unsigned long long)res->start);
  struct physmap_flash_info *info = (struct physmap_flash_info *)kzalloc(sizeof *info, GFP_KERNEL);
  if (!info) return -ENOMEM;
  info->map.name = dev_name(&dev->dev);
  info->map.phys = res->start;
  // The end is inclusive: 0xf0000000 to 0xf07fffff is 0x800000 bytes.
  info->map.size = (unsigned long)(res->end - res->start + 1);
  info->map.bankwidth = (int)data->width;
  info->map.set_vpp = data->set_vpp;
  info->map.virt = ioremap((phys_addr_t)info->map.phys, info->map.size);
  if (!info->map.virt) {
    printk(KERN_ERR "physmap-flash: Failed to ioremap flash region\n");
    kfree(info);
    return -EIO;
  }
  simple_map_init(&info->map);
  static const char *const probes[] = {"cfi_probe", "jedec_probe", "map_rom", NULL};
  // Probe types are tried in order until one yields a device; the NULL entry ends the list.
  for (const char *const *p = probes; !info->mtd && *p; p++) info->mtd = do_map_probe(*p, &info->map);
  if (!info->mtd) {
    printk(KERN_ERR "physmap-flash: map_probe failed\n");
    iounmap(info->map.virt);
    kfree(info);
    return -ENXIO;
  }
  platform_set_drvdata(dev, info);
  // Partitions replace the whole-chip device; without them the chip is registered as one.
  if (data->nr_parts) {
    printk(KERN_NOTICE "Using physmap partition information\n");
    add_mtd_partitions(info->mtd, data->parts, (int)data->nr_parts);
    return 0;
  }
  add_mtd_device(info->mtd);
  return 0;
}

struct platform_driver physmap_flash_driver = {
    .probe = physmap_flash_probe,
    .remove = NULL,
    .shutdown = NULL,
    .driver = {.name = "physmap-flash"},
};

int physmap_init(void) {
  int err = platform_driver_register(&physmap_flash_driver);
  // The driver comes first, then the device, and that only if the board configured one. The
  // platform data must be in place before the device is registered, because registration runs the
  // probe.
  if (err == 0 && physmap_flash_resource.end) {
    physmap_flash.dev.platform_data = &flash_data;
    platform_device_register(&physmap_flash);
  }
  return err;
}
device_initcall(physmap_init);

}  // namespace

extern "C" {

EXPORT_SYMBOL(simple_map_init);
void simple_map_init(struct map_info *) {}

EXPORT_SYMBOL(do_map_probe);
struct mtd_info *do_map_probe(const char *name, struct map_info *map) {
  if (!strcmp(name, "cfi_probe")) return cfi_probe(map);
  return NULL;
}

EXPORT_SYMBOL(map_destroy);
// Frees the device alone; the map belongs to the caller.
void map_destroy(struct mtd_info *mtd) { kfree(mtd); }

EXPORT_SYMBOL(physmap_configure);
// Only stores the values; nothing is mapped or probed until physmap_init.
void physmap_configure(unsigned long addr, unsigned long size, int bankwidth,
                       void (*set_vpp)(struct map_info *map, int on)) {
  physmap_flash_resource.start = addr;
  physmap_flash_resource.end = addr + size - 1;
  flash_data.width = (unsigned)bankwidth;
  flash_data.set_vpp = set_vpp;
}

EXPORT_SYMBOL(physmap_set_partitions);
// The array is kept by pointer, so it must still be valid when the flash is probed.
void physmap_set_partitions(struct mtd_partition *parts, int num_parts) {
  flash_data.nr_parts = (unsigned)num_parts;
  flash_data.parts = parts;
}

}  // extern "C"
