// PCA954x I2C multiplexers and switches: each channel of a mux becomes a
// numbered virtual adapter; every transfer through one first selects its
// channel. A mux that stops answering is reset through the CPLD.
#undef KBUILD_MODNAME
#define KBUILD_MODNAME "i2c_pca954x"
#include "asm/io.h"
#include "linux/delay.h"
#include "linux/export.h"
#include "linux/i2c.h"
#include "linux/init.h"
#include "linux/kernel.h"
#include "linux/kthread.h"
#include "linux/moduleparam.h"
#include "linux/mutex.h"
#include "linux/slab.h"
#include "linux/wait.h"
#include "tova/devices.h"

#define PCA954X_MAX_NCHANS 8

namespace {

struct pca954x_chipdef {
  int kind;
  const char *name;
  u8 nchans;
  u8 enable;  // mux chips: the enable bit beside the channel number
  bool is_switch;
};

const struct pca954x_chipdef i2c_pca954x_chips[] = {
    {.kind = 1, .name = "pca9540", .nchans = 2, .enable = 0x4, .is_switch = false},
    {.kind = 2, .name = "pca9542", .nchans = 2, .enable = 0x4, .is_switch = false},
    {.kind = 3, .name = "pca9543", .nchans = 2, .enable = 0, .is_switch = true},
    {.kind = 4, .name = "pca9544", .nchans = 4, .enable = 0x4, .is_switch = false},
    {.kind = 5, .name = "pca9545", .nchans = 4, .enable = 0, .is_switch = true},
    {.kind = 6, .name = "pca9546", .nchans = 4, .enable = 0, .is_switch = true},
    {.kind = 7, .name = "pca9547", .nchans = 8, .enable = 0x8, .is_switch = false},
    {.kind = 8, .name = "pca9548", .nchans = 8, .enable = 0, .is_switch = true},
};

struct pca954x {
  struct i2c_client *client;
  const struct pca954x_chipdef *chip;
  int last_chan;  // -1: none selected
  int virt_bus_base;
  struct i2c_adapter virt_adaps[PCA954X_MAX_NCHANS];
  struct mutex lock;
};

const unsigned short normal_i2c[] = {0x77, I2C_CLIENT_END};
I2C_CLIENT_INSMOD_8(pca9540, pca9542, pca9543, pca9544, pca9545, pca9546, pca9547, pca9548);

// Set by the adapter thread, looked at by the init call's wait before it sleeps.
int thread_done;
// A mux was bound and its channel adapters are on their way: only then is
// there anything for the init call to wait for.
int adapters_pending;
DECLARE_WAIT_QUEUE_HEAD(waitq);
struct i2c_algorithm i2c_pca954x_algo;

const char *drv_name(struct i2c_client *client) {
  return client->dev.driver ? client->dev.driver->name : "pca954x";
}

// Writes the control byte, resetting the mux after each failure; three tries.
int pca954x_write_retry(struct i2c_client *client, u8 value) {
  int ret = i2c_smbus_write_byte(client, value);
  for (int resets = 0; ret < 0 && resets < 2; resets++) {
    ozu_pca954x_reset(client);
    ret = i2c_smbus_write_byte(client, value);
  }
  return ret;
}

int i2c_pca954x_select_chan(struct i2c_client *client, int chan) {
  struct pca954x *data = (struct pca954x *)i2c_get_clientdata(client);
  const struct pca954x_chipdef *chip = data->chip;
  u8 regval = chip->is_switch ? (u8)(1 << chan) : (u8)(chan | chip->enable);
  if (chan == data->last_chan) return 0;
  // Deselect first; a mux that does not take it is reset (twice at most) and
  // the select goes on regardless.
  if (i2c_smbus_write_byte(client, 0) < 0) {
    ozu_pca954x_reset(client);
    if (i2c_smbus_write_byte(client, 0) < 0) ozu_pca954x_reset(client);
  }
  int ret = pca954x_write_retry(client, regval);
  if (ret < 0) {
    printk(KERN_ERR "%s %s: select channel: cannot write to %s device at address %04X channel 0x%x regval 0x%x\n",
           drv_name(client), dev_name(&client->dev), client->name, client->addr, chan, regval);
    data->last_chan = -1;
    return ret;
  }
  data->last_chan = chan;
  return ret;
}

int i2c_pca954x_master_xfer(struct i2c_adapter *adap, struct i2c_msg *msgs, int num) {
  struct pca954x *data = (struct pca954x *)i2c_get_adapdata(adap);
  struct i2c_client *client = data->client;
  mutex_lock(&data->lock);
  int ret = i2c_pca954x_select_chan(client, adap->nr - data->virt_bus_base);
  if (ret >= 0) ret = i2c_transfer(client->adapter, msgs, num);
  mutex_unlock(&data->lock);
  return ret;
}

int i2c_pca954x_smbus_xfer(struct i2c_adapter *adap, u16 addr, unsigned short flags, char read_write, u8 command,
                           int size, union i2c_smbus_data *smbus_data) {
  struct pca954x *data = (struct pca954x *)i2c_get_adapdata(adap);
  struct i2c_client *client = data->client;
  mutex_lock(&data->lock);
  int ret = i2c_pca954x_select_chan(client, adap->nr - data->virt_bus_base);
  if (ret >= 0) {
    ret = i2c_smbus_xfer(client->adapter, addr, flags, read_write, command, size, smbus_data);
    if (allow_parallel) {
      // Leave no channel on, so other masters of the bus see no devices behind the mux.
      if (i2c_smbus_write_byte(client, 0) >= 0)
        data->last_chan = -1;
      else
        printk(KERN_ERR "%s %s: deselect all channels: cannot write to %s device at address %04X\n",
               drv_name(client), dev_name(&client->dev), client->name, client->addr);
    }
  }
  mutex_unlock(&data->lock);
  return ret;
}

int i2c_pca954x_add_virtual_adapter_helper(void *arg) {
  struct pca954x *data = (struct pca954x *)arg;
  for (int i = 0; i < data->chip->nchans; i++) {
    struct i2c_adapter *adap = &data->virt_adaps[i];
    adap->class_ = I2C_CLASS_HWMON;
    adap->algo = &i2c_pca954x_algo;
    adap->dev.parent = &data->client->dev;
    adap->nr = data->virt_bus_base + i;
    strlcpy(adap->name, "PCA954X virtual I2C adapter", sizeof adap->name);
    i2c_set_adapdata(adap, data);
    if (i2c_add_numbered_adapter(adap) < 0) i2c_set_adapdata(adap, NULL);
  }
  ACCESS_ONCE(thread_done) = 1;
  wake_up_interruptible(&waitq);
  return 0;
}

int i2c_pca954x_probe(struct i2c_client *client, const struct i2c_device_id *) {
  struct i2c_adapter *parent = client->adapter;
  if (!i2c_check_functionality(parent, I2C_FUNC_SMBUS_BYTE)) {
    printk(KERN_ERR "%s %s: i2c bus does not support byte read/write\n", drv_name(client), dev_name(&client->dev));
    return -ENODEV;
  }
  const struct pca954x_chipdef *chip = NULL;
  for (const auto &c : i2c_pca954x_chips)
    if (c.kind == chipkind) chip = &c;
  if (!chip) {
    printk(KERN_ERR "%s %s: unknown chip type (%s)\n", drv_name(client), dev_name(&client->dev), client->name);
    return -ENODEV;
  }
  struct pca954x *data = (struct pca954x *)kzalloc(sizeof *data, GFP_KERNEL);
  if (!data) {
    printk(KERN_ERR "%s %s: cannot allocate client device data\n", drv_name(client), dev_name(&client->dev));
    return -ENOMEM;
  }
  data->client = client;
  data->chip = chip;
  data->last_chan = -1;
  mutex_init(&data->lock);
  i2c_set_clientdata(client, data);

  if (virt_bus_blocksize) {
    printk("i2c_pca954x: virtual bus blocksize override, instance %d\n", pca954x_instance);
    data->virt_bus_base = (pca954x_instance + 1) * virt_bus_blocksize;
    pca954x_instance++;
  } else {
    const char *comma = strchr(client->name, ',');
    data->virt_bus_base = comma ? (int)simple_strtol(comma + 1, NULL, 0) : i2c_adapter_id(parent) + 1;
  }

  i2c_pca954x_algo.functionality = parent->algo->functionality;
  i2c_pca954x_algo.master_xfer = parent->algo->master_xfer ? i2c_pca954x_master_xfer : NULL;
  i2c_pca954x_algo.smbus_xfer = parent->algo->smbus_xfer ? i2c_pca954x_smbus_xfer : NULL;

  adapters_pending = 1;
  if (chip->nchans == 0) {
    ACCESS_ONCE(thread_done) = 1;
    wake_up_interruptible(&waitq);
    return 0;
  }
  // The channel adapters are added from a thread of their own: the probe runs
  // inside the parent adapter's registration.
  kthread_run(i2c_pca954x_add_virtual_adapter_helper, data, "i2c_pca954x_add_virtual_adapter_helper");
  return 0;
}

int i2c_pca954x_remove(struct i2c_client *client) {
  struct pca954x *data = (struct pca954x *)i2c_get_clientdata(client);
  for (int i = 0; i < PCA954X_MAX_NCHANS; i++) {
    struct i2c_adapter *adap = &data->virt_adaps[i];
    if (!i2c_get_adapdata(adap)) continue;
    if (i2c_del_adapter(adap))
      printk(KERN_ERR "%s %s: cannot destroy adapter %i\n", drv_name(client), dev_name(&client->dev), i);
  }
  i2c_set_clientdata(client, NULL);
  kfree(data);
  return 0;
}

int i2c_pca954x_detect(struct i2c_client *, int kind, struct i2c_board_info *info) {
  strlcpy(info->type, "pca954x", I2C_NAME_SIZE);
  chipkind = kind;
  return 0;
}

const struct i2c_device_id i2c_pca954x_id[] = {{.name = "pca954x", .driver_data = 0}, {}};

struct i2c_driver i2c_pca954x_driver = {
    .class_ = 0,
    .probe = i2c_pca954x_probe,
    .remove = i2c_pca954x_remove,
    .detect = i2c_pca954x_detect,
    .address_data = &addr_data,
    .driver = {.name = "pca954x"},
    .id_table = i2c_pca954x_id,
};

}  // namespace

extern "C" {

int chipkind = 8;
int virt_bus_blocksize = 10;
int allow_parallel;
int pca954x_instance;
void __iomem *cpld_base_addr;

// Pulses the mux's reset line in the CPLD, unless the mux still answers.
void ozu_pca954x_reset(struct i2c_client *client) {
  if (!cpld_base_addr) {
    cpld_base_addr = ioremap(QRSD_CPLD_B_PHYS, QRSD_CPLD_B_SIZE);
    if (!cpld_base_addr) {
      printk("CPLD reset ioremap error\n");
      return;
    }
  }
  if (i2c_smbus_read_byte(client) >= 0) return;
  // The bus the mux hangs on.
  int bus = i2c_adapter_id(client->adapter);
  u32 bit;
  if (bus == 0) bit = CP_I2C_MUX_RESET_BUS0;
  else if (bus == 1) bit = CP_I2C_MUX_RESET_BUS1;
  else {
    printk("CPLD reset invalid bus no:%d\n", bus);
    return;
  }
  u32 __iomem *reg = (u32 __iomem *)((char __iomem *)cpld_base_addr + CP_I2C_MUX_RESET);
  u32 v = in_be32(reg);
  out_be32(reg, v | bit);
  udelay(10);
  out_be32(reg, v & ~bit);
  udelay(10);
}

int i2c_pca954x_init(void) {
  int ret = i2c_add_driver(&i2c_pca954x_driver);
  // Devices behind the mux need its buses: wait for them, at most 10 s. The
  // driver binds the board's mux while it registers; on a board without one
  // no adapter thread will ever finish, and boot goes on at once.
  if (adapters_pending) wait_event_interruptible_timeout(waitq, ACCESS_ONCE(thread_done), 2500);
  return ret;
}
device_initcall(i2c_pca954x_init);

void i2c_pca954x_exit(void) { i2c_del_driver(&i2c_pca954x_driver); }

}  // extern "C"

module_param(virt_bus_blocksize, int, 0);
module_param(allow_parallel, int, 0);
