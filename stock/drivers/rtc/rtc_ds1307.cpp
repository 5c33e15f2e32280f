// The DS1307 on I2C: time in BCD in registers 0-6 (24-hour mode, years
// 2000-2099), the oscillator started at probe when it was halted.
#include "linux/bcd.h"
#include "linux/export.h"
#include "linux/i2c.h"
#include "linux/init.h"
#include "linux/kernel.h"
#include "linux/rtc.h"
#include "linux/slab.h"

// Converts between the chip's time registers and struct rtc_time, and ties an I2C client to an RTC
// device. Probe checks the adapter, starts a halted clock and registers with the RTC core, which
// then calls the read and set operations with the client's own device. Those operations therefore
// need no struct ds1307; it keeps the RTC handle for remove.
#define DS1307_REG_SECS 0x00
#define DS1307_BIT_CH 0x80
#define DS1307_REG_HOUR 0x02
#define DS1307_BIT_12HR 0x40
#define DS1307_NREGS 7

namespace {

struct ds1307 {
  struct i2c_client *client;
  struct rtc_device *rtc;
};

int ds1307_get_time(struct device *dev, struct rtc_time *t) {
  struct i2c_client *client = to_i2c_client(dev);
  u8 regs[DS1307_NREGS];
  int tmp = i2c_smbus_read_i2c_block_data(client, DS1307_REG_SECS, DS1307_NREGS, regs);
  // A short read also counts as failure, since the fields are only meaningful together.
  if (tmp != DS1307_NREGS) {
    dev_err(dev, "%s error %d\n", "read", tmp);
    return -EIO;
  }
  // The mask drops the halt bit, which shares this register with the seconds.
  t->tm_sec = bcd2bin(regs[0] & 0x7f);
  t->tm_min = bcd2bin(regs[1] & 0x7f);
  // Keeps the two digits of a 24-hour value: 0x23 becomes 23.
  t->tm_hour = bcd2bin(regs[2] & 0x3f);
  // The chip counts weekdays and months from 1, struct rtc_time from 0.
  t->tm_wday = bcd2bin(regs[3] & 0x07) - 1;
  t->tm_mday = bcd2bin(regs[4] & 0x3f);
  t->tm_mon = bcd2bin(regs[5] & 0x1f) - 1;
  t->tm_year = bcd2bin(regs[6]) + 100;  // the chip counts years from 2000
  return rtc_valid_tm(t);
}

int ds1307_set_time(struct device *dev, struct rtc_time *t) {
  struct i2c_client *client = to_i2c_client(dev);
  // The year 2024 arrives as 124 and is stored as 0x24. Seconds below 60 leave the halt bit clear,
  // so setting the time also keeps the oscillator running.
  u8 regs[DS1307_NREGS] = {
      bin2bcd(t->tm_sec), bin2bcd(t->tm_min), bin2bcd(t->tm_hour), bin2bcd(t->tm_wday + 1),
      bin2bcd(t->tm_mday), bin2bcd(t->tm_mon + 1), bin2bcd((t->tm_year - 100) % 100),
  };
  int result = i2c_smbus_write_i2c_block_data(client, DS1307_REG_SECS, DS1307_NREGS, regs);
  if (result < 0) {
    dev_err(dev, "%s error %d\n", "write", result);
    return result;
  }
  return 0;
}

const struct rtc_class_ops ds13xx_rtc_ops = {
    .read_time = ds1307_get_time,
    .set_time = ds1307_set_time,
};

int ds1307_probe(struct i2c_client *client, const struct i2c_device_id *) {
  if (!i2c_check_functionality(client->adapter, I2C_FUNC_SMBUS_WRITE_BYTE_DATA | I2C_FUNC_SMBUS_READ_I2C_BLOCK))
    return -EIO;
  struct ds1307 *ds = (struct ds1307 *)kzalloc(sizeof *ds, GFP_KERNEL);
  if (!ds) return -ENOMEM;
  ds->client = client;
  i2c_set_clientdata(client, ds);
  s32 secs = i2c_smbus_read_byte_data(client, DS1307_REG_SECS);
  if (secs < 0) {
    dev_dbg(&client->dev, "read error %d\n", secs);
    kfree(ds);
    return -ENODEV;
  }
  // Writing 0 clears the halt bit and the seconds together. The other registers keep their old
  // contents, hence the warning to set the time.
  if (secs & DS1307_BIT_CH) {
    i2c_smbus_write_byte_data(client, DS1307_REG_SECS, 0);
    dev_warn(&client->dev, "SET TIME!\n");
  }
  ds->rtc = rtc_device_register(client->name, &client->dev, &ds13xx_rtc_ops, NULL);
  if (IS_ERR(ds->rtc)) {
    // The error is read out before ds, which holds it, is freed.
    int err = (int)PTR_ERR(ds->rtc);
    dev_err(&client->dev, "unable to register the class device\n");
    kfree(ds);
    return err;
  }
  return 0;
}

int ds1307_remove(struct i2c_client *client) {
  struct ds1307 *ds = (struct ds1307 *)i2c_get_clientdata(client);
  // The RTC device goes first, so that no operation is running when the driver's state is freed.
  rtc_device_unregister(ds->rtc);
  kfree(ds);
  return 0;
}

// The empty entry ends the table.
const struct i2c_device_id ds1307_id[] = {{.name = "ds1307", .driver_data = 0}, {}};

struct i2c_driver ds1307_driver = {
    .class_ = 0,
    .probe = ds1307_probe,
    .remove = ds1307_remove,
    .driver = {.name = "rtc-ds1307"},
    .id_table = ds1307_id,
};

int ds1307_init(void) { return i2c_add_driver(&ds1307_driver); }
device_initcall(ds1307_init);

}  // namespace
