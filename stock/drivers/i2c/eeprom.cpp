// Serial EEPROMs of the 24C02 class: the 256 bytes as the sysfs file "eeprom"
// of the client, read in 32-byte blocks at every read.
#include "linux/device.h"
#include "linux/export.h"
#include "linux/i2c.h"
#include "linux/init.h"
#include "linux/kernel.h"

#define EEPROM_SIZE 256
#define EEPROM_BLOCK 32

namespace {

ssize_t eeprom_show(struct device *dev, struct device_attribute *, char *buf) {
  struct i2c_client *client = to_i2c_client(dev);
  for (int off = 0; off < EEPROM_SIZE; off += EEPROM_BLOCK) {
    s32 n = i2c_smbus_read_i2c_block_data(client, (u8)off, EEPROM_BLOCK, (u8 *)buf + off);
    if (n < 0) return n;
    if (n != EEPROM_BLOCK) return -EIO;
  }
  return EEPROM_SIZE;
}
struct device_attribute eeprom_attr = __ATTR(eeprom, 0444, eeprom_show, NULL);

int eeprom_probe(struct i2c_client *client, const struct i2c_device_id *) {
  if (!i2c_check_functionality(client->adapter, I2C_FUNC_SMBUS_READ_I2C_BLOCK)) return -ENODEV;
  return device_create_file(&client->dev, &eeprom_attr);
}

int eeprom_remove(struct i2c_client *client) {
  device_remove_file(&client->dev, &eeprom_attr);
  return 0;
}

// "beeprom" is the board's name for its ID PROMs, the same part.
const struct i2c_device_id eeprom_id[] = {
    {.name = "eeprom", .driver_data = 0},
    {.name = "beeprom", .driver_data = 0},
    {},
};

struct i2c_driver eeprom_driver = {
    .class_ = I2C_CLASS_SPD,
    .probe = eeprom_probe,
    .remove = eeprom_remove,
    .detect = NULL,
    .address_data = NULL,
    .driver = {.name = "eeprom"},
    .id_table = eeprom_id,
};

int eeprom_init(void) { return i2c_add_driver(&eeprom_driver); }
subsys_initcall(eeprom_init);

}  // namespace
