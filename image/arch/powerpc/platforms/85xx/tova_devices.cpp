// The board's fixed peripherals, declared to the stock bus drivers: the NOR
// boot flash and its partitions (physmap), the I2C devices (which depend on
// the board id), and the SPI devices under the eSPI node of the device tree.
#include "linux/export.h"
#include "linux/init.h"
#include "linux/kernel.h"
#include "linux/mtd/physmap.h"
#include "linux/of.h"
#include "linux/slab.h"
#include "linux/spi/flash.h"
#include "linux/spi/spi.h"
#include "tova/board.h"
#include "tova/devices.h"

extern "C" {

// ---- boot flash ----

struct mtd_partition tova_boot_flash_partitions[TOVA_BOOT_FLASH_PARTS] = {
    {.name = "brq_s", .size = 0x200000, .offset = 0x000000, .mask_flags = 0, .ecclayout = NULL},
    {.name = "Scratch2", .size = 0x200000, .offset = 0x200000, .mask_flags = 0, .ecclayout = NULL},
    {.name = "NVRAM Backup", .size = 0x020000, .offset = 0x400000, .mask_flags = 0, .ecclayout = NULL},
    {.name = "Upgrade Boot Rom", .size = 0x1e0000, .offset = 0x420000, .mask_flags = 0, .ecclayout = NULL},
    {.name = "NVRAM", .size = 0x020000, .offset = 0x600000, .mask_flags = 0, .ecclayout = NULL},
    // The running boot ROM is never written from the kernel.
    {.name = "Running Boot Rom", .size = 0x1e0000, .offset = 0x620000, .mask_flags = MTD_WRITEABLE, .ecclayout = NULL},
};

// ---- I2C devices ----

#define TOVA_I2C(type_, addr_) {.type = type_, .flags = 0, .addr = addr_, .platform_data = NULL, .archdata = NULL, .irq = 0}
struct i2c_board_info tova_i2c_temp_sensor0 = TOVA_I2C("max6654", 0x18);
struct i2c_board_info tova_i2c_temp_sensor1 = TOVA_I2C("max6654", 0x19);
struct i2c_board_info tova_i2c_temp_sensor2 = TOVA_I2C("max6654", 0x4c);
struct i2c_board_info tova_i2c_temp_sensor3 = TOVA_I2C("max6654", 0x29);
struct i2c_board_info tova_i2c_idprom = TOVA_I2C("beeprom", 0x50);
struct i2c_board_info tova_i2c_im_idprom = TOVA_I2C("beeprom", 0x50);
struct i2c_board_info tova_i2c_psu_idprom = TOVA_I2C("eeprom", 0x52);
struct i2c_board_info tova_i2c_mux0 = TOVA_I2C("pca954x", 0x77);
struct i2c_board_info tova_i2c_hotswap_ctrlr = TOVA_I2C("pmbus_ozu_psu", 0x15);
struct i2c_board_info tova_i2c_rtc = TOVA_I2C("ds1307", 0x68);

// Bus 0: the SoC's first controller. Buses 10-17: the channels of the mux on bus 1.
int tova_setup_i2c(void) {
  printk(KERN_ALERT "%s: I2C init for Halvorn \n", "tova_setup_i2c");
  unsigned int board_id = qrsd_bdrev >> 16;
  i2c_register_board_info(0, &tova_i2c_temp_sensor0, 1);
  i2c_register_board_info(0, &tova_i2c_temp_sensor1, 1);
  i2c_register_board_info(0, &tova_i2c_temp_sensor2, 1);
  i2c_register_board_info(0, &tova_i2c_temp_sensor3, 1);
  i2c_register_board_info(0, &tova_i2c_idprom, 1);
  if (board_id != TOVA_BDID_HOTSWAP_1 && board_id != TOVA_BDID_HOTSWAP_2 && board_id != TOVA_BDID_HOTSWAP_3) {
    i2c_register_board_info(15, &tova_i2c_im_idprom, 1);
    i2c_register_board_info(11, &tova_i2c_psu_idprom, 1);
    i2c_register_board_info(12, &tova_i2c_psu_idprom, 1);
    i2c_register_board_info(1, &tova_i2c_mux0, 1);
  } else {
    i2c_register_board_info(1, &tova_i2c_hotswap_ctrlr, 1);
  }
  i2c_register_board_info(0, &tova_i2c_rtc, 1);
  return 0;
}
arch_initcall(tova_setup_i2c);

int tova_setup_mtd(void) {
  physmap_configure(TOVA_BOOT_FLASH_BASE, TOVA_BOOT_FLASH_SIZE, 1, tova_boot_flash_set_vpp);
  physmap_set_partitions(tova_boot_flash_partitions, TOVA_BOOT_FLASH_PARTS);
  return 0;
}
arch_initcall(tova_setup_mtd);

}  // extern "C"

// ---- SPI devices ----

namespace {

const u32 *prop_cell(const struct device_node *np, const char *name) {
  int len;
  const u32 *p = (const u32 *)of_get_property(np, name, &len);
  return p && len >= 4 ? p : NULL;
}

// The common fields of an eSPI child: chip select, speed, bus and modalias.
// false when the node lacks one of the cells.
bool fill_common(struct device_node *np, struct spi_board_info *info) {
  const u32 *cs = prop_cell(np, "reg");
  const u32 *speed = prop_cell(np, "spi-max-frequency");
  struct device_node *parent = of_get_parent(np);
  const u32 *bus = prop_cell(parent, "reg");
  bool ok = cs && speed && bus;
  if (ok) {
    info->chip_select = (u16)be32_to_cpup((const __be32 *)cs);
    info->max_speed_hz = be32_to_cpup((const __be32 *)speed);
    info->bus_num = (u16)be32_to_cpup((const __be32 *)bus);
    const char *alias = (const char *)of_get_property(np, "linux,modalias", NULL);
    strlcpy(info->modalias, alias ? alias : "spidev", sizeof info->modalias);
  }
  of_node_put(parent);
  return ok;
}

// A flash child's partitions, one per child node; none at all when a child's
// "reg" is not one offset and one size.
void fill_flash_parts(struct device_node *np, struct flash_platform_data *pdata) {
  struct device_node *child;
  int m = 0;
  for_each_child_of_node(np, child) m++;
  if (m == 0) return;
  struct mtd_partition *parts = (struct mtd_partition *)kzalloc(m * sizeof *parts, GFP_KERNEL);
  if (!parts) return;
  int i = 0;
  for_each_child_of_node(np, child) {
    int len;
    const __be32 *reg = (const __be32 *)of_get_property(child, "reg", &len);
    if (!reg || len != 8) {
      of_node_put(child);
      kfree(parts);
      return;
    }
    parts[i].offset = be32_to_cpup(reg);
    parts[i].size = be32_to_cpup(reg + 1);
    const char *label = (const char *)of_get_property(child, "label", NULL);
    parts[i].name = label ? label : child->name;
    if (of_get_property(child, "read-only", NULL)) parts[i].mask_flags = MTD_WRITEABLE;
    i++;
  }
  pdata->parts = parts;
  pdata->nr_parts = m;
}

void fill_flash(struct device_node *np, struct spi_board_info *info, int index) {
  if (of_get_property(np, "spi,cpha", NULL)) info->mode |= SPI_CPHA;
  if (of_get_property(np, "spi,cpol", NULL)) info->mode |= SPI_CPOL;
  struct flash_platform_data *pdata = (struct flash_platform_data *)kzalloc(sizeof *pdata, GFP_KERNEL);
  // Room for "SPIFLASH" and any table index.
  char *name = (char *)kzalloc(sizeof "SPIFLASH" + 11, GFP_KERNEL);
  if (!pdata || !name) {
    kfree(pdata);
    kfree(name);
    return;
  }
  sprintf(name, "SPIFLASH%d", index);
  pdata->name = name;
  fill_flash_parts(np, pdata);
  info->platform_data = pdata;
}

}  // namespace

extern "C" {

int mpc85xx_spi_init(void) {
  printk("%s >> \n", "mpc85xx_spi_init");
  struct device_node *espi = of_find_compatible_node(NULL, NULL, "fsl,espi");
  if (!espi) {
    printk(KERN_ERR "No valid ESPI Node found \n");
    return -1;
  }
  struct device_node *child;
  int n = 0;
  for_each_child_of_node(espi, child) n++;
  of_node_put(espi);
  struct spi_board_info *table = (struct spi_board_info *)kzalloc(n * sizeof *table, GFP_KERNEL);
  if (!table) return 0;

  int filled = 0;
  struct device_node *np;
  for_each_compatible_node(np, NULL, "fsl,espi-zl") {
    if (filled < n && fill_common(np, &table[filled])) filled++;
  }
  for_each_compatible_node(np, NULL, "fsl,espi-flash") {
    if (filled >= n || !fill_common(np, &table[filled])) continue;
    fill_flash(np, &table[filled], filled);
    filled++;
  }
  // Only the records filled from matching nodes describe devices.
  fsl_spi_init(table, filled, NULL);
  kfree(table);
  return 0;
}
device_initcall(mpc85xx_spi_init);

}  // extern "C"
