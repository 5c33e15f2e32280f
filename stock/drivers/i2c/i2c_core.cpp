// The I2C core: the "i2c" bus of clients, the "i2c-adapter" class of buses,
// numbered adapters and the board information the platform declares for them
// before they exist, legacy detection through a driver's address lists, and
// the transfer calls (SMBus emulated over plain I2C messages when the adapter
// has no SMBus transfer of its own).
#include <map>
#include <vector>

#include "linux/export.h"
#include "linux/i2c.h"
#include "linux/init.h"
#include "linux/jiffies.h"
#include "linux/kernel.h"
#include "linux/slab.h"

namespace {

// Keeps global tables of adapters, declared board devices and drivers, and turns entries from them
// into clients on one shared bus. Registering an adapter first creates its declared devices and
// then runs the detection of the known drivers; registering a driver runs its detection over the
// known adapters, so either side may arrive first. Both paths create clients through
// i2c_new_device, after which the bus callbacks match by name and call the driver's probe.
// core_lock guards the tables, while each adapter's own bus_lock serialises its transfers, so
// traffic on one bus does not hold up another.
struct board_info_entry {
  int busnum;
  struct i2c_board_info info;
};

// Held across detection, so a driver's detect callback must not call a function that takes it
// again, such as i2c_get_adapter: a kernel mutex is not recursive.
DEFINE_MUTEX(core_lock);  // adapters, board information, drivers
std::map<int, struct i2c_adapter *> *adapters;
std::vector<board_info_entry> *board_infos;
std::vector<struct i2c_driver *> *drivers;
// Lowest number i2c_add_adapter may hand out; i2c_register_board_info keeps it above the bus
// numbers that have declarations.
int first_dynamic_bus_num;
struct dev_class *adapter_class;

// The board-information table may be filled before the core starts.
void ensure_tables(void) {
  // An existing table is kept, so that i2c_init does not discard what was declared before it ran.
  if (!board_infos) board_infos = new std::vector<board_info_entry>;
}

// A match is an exact comparison of the client's name with an entry of the id table, which ends at
// an empty name. A driver without a table matches nothing here.
int i2c_device_match(struct device *dev, struct device_driver *drv) {
  struct i2c_client *client = to_i2c_client(dev);
  struct i2c_driver *driver = to_i2c_driver(drv);
  if (!driver->id_table) return 0;
  for (const struct i2c_device_id *id = driver->id_table; id->name[0]; id++)
    if (!strcmp(client->name, id->name)) return 1;
  return 0;
}

int i2c_device_probe(struct device *dev) {
  struct i2c_client *client = to_i2c_client(dev);
  struct i2c_driver *driver = to_i2c_driver(dev->driver);
  if (!driver->probe || !driver->id_table) return -ENODEV;
  // Repeats the search done by the match to find the entry itself, because probe receives it and
  // can use its driver_data.
  const struct i2c_device_id *id = driver->id_table;
  while (id->name[0] && strcmp(client->name, id->name)) id++;
  // Set before probe, so that the callback can already reach its driver through the client, and
  // taken back if probe fails.
  client->driver = driver;
  int status = driver->probe(client, id);
  if (status) client->driver = NULL;
  return status;
}

// The link to the driver is cleared even when the driver's remove reports an error; that error is
// still passed on.
int i2c_device_remove(struct device *dev) {
  struct i2c_client *client = to_i2c_client(dev);
  struct i2c_driver *driver = client->driver;
  int status = 0;
  if (driver && driver->remove) status = driver->remove(client);
  client->driver = NULL;
  return status;
}

ssize_t show_name(struct device *dev, struct device_attribute *, char *buf) {
  // Adapters and clients both show their name.
  if (dev->bus == &i2c_bus_type) return sprintf(buf, "%s\n", to_i2c_client(dev)->name);
  return sprintf(buf, "%s\n", to_i2c_adapter(dev)->name);
}
struct device_attribute name_attr = __ATTR(name, 0444, show_name, NULL);

// "new_device" of an adapter: "<type> <address>" instantiates a client, as a
// driver's board information would.
ssize_t new_device_store(struct device *dev, struct device_attribute *, const char *buf, size_t count) {
  // Input such as "eeprom 0x50\n" is split at the first blank into the type "eeprom" and the
  // address 0x50.
  struct i2c_adapter *adap = to_i2c_adapter(dev);
  struct i2c_board_info info;
  // The zero fill also terminates info.type: the length check below admits at most I2C_NAME_SIZE -
  // 1 characters, and the copy adds no terminator.
  memset(&info, 0, sizeof info);
  const char *blank = strchr(buf, ' ');
  if (!blank || blank == buf || (size_t)(blank - buf) >= I2C_NAME_SIZE) {
    dev_err(dev, "%s: Missing parameters\n", "new_device");
    return -EINVAL;
  }
  memcpy(info.type, buf, blank - buf);
  char *end;
  // Base 0 accepts decimal, octal and 0x forms. The number must be followed by the end of the
  // string or a newline, so "0x50x" is refused.
  long addr = simple_strtol(blank + 1, &end, 0);
  if (end == blank + 1 || (*end && *end != '\n') || addr < 0x03 || addr > 0x77) {
    dev_err(dev, "%s: Invalid I2C address 0x%lx\n", "new_device", addr);
    return -EINVAL;
  }
  info.addr = (unsigned short)addr;
  struct i2c_client *client = i2c_new_device(adap, &info);
  if (!client) return -EEXIST;
  dev_info(dev, "%s: Instantiated device %s at 0x%02hx\n", "new_device", info.type, info.addr);
  // Returning the full count tells sysfs that the whole write was consumed.
  return (ssize_t)count;
}
struct device_attribute new_device_attr = __ATTR(new_device, 0200, NULL, new_device_store);

// Runs when the last reference to the device is dropped. The device is embedded in the client, so
// once device_initialize has run a client is given up with put_device or device_unregister, not
// with a direct kfree.
void client_release(struct device *dev) { kfree(to_i2c_client(dev)); }

// Whether a client already answers at addr on the adapter.
bool addr_busy(struct i2c_adapter *adap, unsigned short addr) {
  struct device *dev;
  // The list holds the clients of all adapters, hence the comparison of both fields: address 0x50
  // on bus 0 does not block 0x50 on bus 1. Adapters get a class but no bus, so they do not turn up
  // here.
  list_for_each_entry(dev, &i2c_bus_type.devices, bus_node) {
    struct i2c_client *c = to_i2c_client(dev);
    if (c->adapter == adap && c->addr == addr) return true;
  }
  return false;
}

// The 7-bit addresses outside 0x03 to 0x77 are refused.
bool addr_valid(unsigned short addr) { return addr >= 0x03 && addr <= 0x77; }

// Tries one address with the driver's detect callback and creates a client if it names a device.
// Returning 0 means "go on with the next address", whether or not something was found; any other
// value ends the whole i2c_detect run.
int detect_address(struct i2c_client *temp, int kind, struct i2c_driver *driver) {
  struct i2c_board_info info;
  struct i2c_adapter *adap = temp->adapter;
  if (!addr_valid(temp->addr)) {
    dev_warn(&adap->dev, "Invalid probe address 0x%02x\n", temp->addr);
    return -EINVAL;
  }
  // An address already taken by a declared device, or found through an earlier list, is skipped
  // quietly, so the same address may appear in several lists.
  if (addr_busy(adap, temp->addr)) return 0;
  memset(&info, 0, sizeof info);
  info.addr = temp->addr;
  int err = driver->detect(temp, kind, &info);
  // -ENODEV is the callback's ordinary answer for "not my device" and does not stop the scan.
  if (err) return err == -ENODEV ? 0 : err;
  if (!info.type[0]) return 0;
  struct i2c_client *client = i2c_new_device(adap, &info);
  // Only clients found by detection go on the driver's list; i2c_del_driver removes exactly those
  // and leaves declared ones on the bus.
  if (client) list_add_tail(&client->detected, &driver->clients);
  return 0;
}

// Legacy detection: forced addresses first (whatever the classes), then, for
// adapters of a class the driver serves, the probe list and the normal
// addresses not named in the ignore list.
int i2c_detect(struct i2c_adapter *adap, struct i2c_driver *driver) {
  const struct i2c_client_address_data *ad = driver->address_data;
  int adap_id = i2c_adapter_id(adap), err = 0;
  if (!driver->detect || !ad) return 0;
  // A scratch client that is never registered: it only carries the adapter and the address under
  // test to the callback, so a plain kfree is enough at the end.
  struct i2c_client *temp = (struct i2c_client *)kzalloc(sizeof *temp, GFP_KERNEL);
  if (!temp) return -ENOMEM;
  temp->adapter = adap;
  if (ad->forces) {
    for (int kind = 0; ad->forces[kind]; kind++) {
      const unsigned short *f = ad->forces[kind];
      // Entries are (bus, address) pairs. Both halves are checked against the end mark, so a list
      // with a lone trailing bus number stops there instead of reading past its end.
      for (int i = 0; f[i] != I2C_CLIENT_END && f[i + 1] != I2C_CLIENT_END; i += 2) {
        if (f[i] != adap_id && f[i] != ANY_I2C_BUS) continue;
        temp->addr = f[i + 1];
        // For a forced address, kind is the index of its list in forces; the probe and normal
        // addresses pass -1.
        err = detect_address(temp, kind, driver);
        if (err) goto out;
      }
    }
  }
  // err is still 0 here, so having no class in common counts as success.
  if (!(adap->class_ & driver->class_)) goto out;
  for (int i = 0; ad->probe && ad->probe[i] != I2C_CLIENT_END && ad->probe[i + 1] != I2C_CLIENT_END; i += 2) {
    if (ad->probe[i] != adap_id && ad->probe[i] != ANY_I2C_BUS) continue;
    temp->addr = ad->probe[i + 1];
    err = detect_address(temp, -1, driver);
    if (err) goto out;
  }
  for (int i = 0; ad->normal_i2c && ad->normal_i2c[i] != I2C_CLIENT_END; i++) {
    bool ignored = false;
    for (int j = 0; ad->ignore && ad->ignore[j] != I2C_CLIENT_END && ad->ignore[j + 1] != I2C_CLIENT_END; j += 2)
      if ((ad->ignore[j] == adap_id || ad->ignore[j] == ANY_I2C_BUS) && ad->ignore[j + 1] == ad->normal_i2c[i])
        ignored = true;
    if (ignored) continue;
    temp->addr = ad->normal_i2c[i];
    err = detect_address(temp, -1, driver);
    if (err) goto out;
  }
out:
  kfree(temp);
  return err;
}

// Called with core_lock held, after the caller has settled that adap->nr is free.
int register_adapter(struct i2c_adapter *adap) {
  // Must come before any client is created, since a driver's probe may start transfers, and these
  // take bus_lock.
  mutex_init(&adap->bus_lock);
  // HZ jiffies are one second, the default for an adapter that sets no timeout.
  if (!adap->timeout) adap->timeout = HZ;
  device_initialize(&adap->dev);
  dev_set_name(&adap->dev, "i2c-%d", adap->nr);
  adap->dev.class_ = adapter_class;
  int res = device_add(&adap->dev);
  if (res) {
    // After device_initialize the device is reference counted, so a failed add is undone by
    // dropping the reference.
    put_device(&adap->dev);
    return res;
  }
  device_create_file(&adap->dev, &name_attr);
  device_create_file(&adap->dev, &new_device_attr);
  (*adapters)[adap->nr] = adap;
  // Devices the platform declared for this bus number.
  for (const board_info_entry &e : *board_infos)
    if (e.busnum == adap->nr && !i2c_new_device(adap, &e.info))
      dev_err(&adap->dev, "Can't create device at 0x%02x\n", e.info.addr);
  // Detection runs after the declared devices exist, so their addresses are already busy and are
  // not probed again. Its result is ignored: a failing driver does not undo the adapter.
  for (struct i2c_driver *d : *drivers) i2c_detect(adap, d);
  return 0;
}

int i2c_init(void) {
  adapters = new std::map<int, struct i2c_adapter *>;
  ensure_tables();
  drivers = new std::vector<struct i2c_driver *>;
  int ret = bus_register(&i2c_bus_type);
  if (ret) return ret;
  adapter_class = class_create(NULL, "i2c-adapter");
  if (IS_ERR(adapter_class)) {
    bus_unregister(&i2c_bus_type);
    return PTR_ERR(adapter_class);
  }
  return 0;
}
// The postcore level runs before the subsys and device levels, so the tables and the bus exist by
// the time drivers and adapters at those levels register.
postcore_initcall(i2c_init);

}  // namespace

extern "C" {

EXPORT_SYMBOL_GPL(i2c_bus_type);
struct bus_type i2c_bus_type = {
    .name = "i2c",
    .match = i2c_device_match,
    .probe = i2c_device_probe,
    .remove = i2c_device_remove,
};

// Copies the n entries into the table, though a platform_data pointer inside them still refers to
// the caller's data. The table is read when an adapter registers, so entries for a bus that is
// already up create nothing.
int i2c_register_board_info(int busnum, struct i2c_board_info const *info, unsigned n) {
  mutex_lock(&core_lock);
  ensure_tables();
  // Declaring devices for bus 1 raises the first dynamic number to 2, so an automatically numbered
  // adapter cannot take bus 1 and receive its devices.
  if (busnum >= first_dynamic_bus_num) first_dynamic_bus_num = busnum + 1;
  for (unsigned i = 0; i < n; i++) board_infos->push_back({.busnum = busnum, .info = info[i]});
  mutex_unlock(&core_lock);
  return 0;
}

EXPORT_SYMBOL_GPL(i2c_add_numbered_adapter);
int i2c_add_numbered_adapter(struct i2c_adapter *adap) {
  if (adap->nr & ~0xfffff) return -EINVAL;
  if (adap->nr == -1) return i2c_add_adapter(adap);
  mutex_lock(&core_lock);
  // A fixed number is never moved: if another adapter holds it, the call fails with -EBUSY.
  int ret = adapters->count(adap->nr) ? -EBUSY : register_adapter(adap);
  mutex_unlock(&core_lock);
  return ret;
}

EXPORT_SYMBOL(i2c_add_adapter);
int i2c_add_adapter(struct i2c_adapter *adap) {
  mutex_lock(&core_lock);
  // With the first dynamic number at 2 and a numbered adapter already on 2, the search settles on
  // 3. The number is stored in the adapter because registration uses it for the name and the table
  // key.
  int nr = first_dynamic_bus_num;
  while (adapters->count(nr)) nr++;
  adap->nr = nr;
  int ret = register_adapter(adap);
  mutex_unlock(&core_lock);
  return ret;
}

EXPORT_SYMBOL(i2c_del_adapter);
int i2c_del_adapter(struct i2c_adapter *adap) {
  mutex_lock(&core_lock);
  auto it = adapters->find(adap->nr);
  // Comparing the pointer as well keeps an adapter that was never registered from removing another
  // one that has the same number.
  if (it == adapters->end() || it->second != adap) {
    mutex_unlock(&core_lock);
    return -EINVAL;
  }
  // The clients are collected first, because unregistering one takes it off the list being walked.
  std::vector<struct i2c_client *> clients;
  struct device *dev;
  list_for_each_entry(dev, &i2c_bus_type.devices, bus_node) {
    struct i2c_client *c = to_i2c_client(dev);
    if (c->adapter == adap) clients.push_back(c);
  }
  for (struct i2c_client *c : clients) {
    // A detected client is still linked into its driver's list and must leave it before it is
    // freed, or i2c_del_driver would later walk freed memory. An empty link means that the client
    // was not detected.
    if (c->detected.next && !list_empty(&c->detected)) list_del(&c->detected);
    i2c_unregister_device(c);
  }
  adapters->erase(it);
  device_remove_file(&adap->dev, &new_device_attr);
  device_remove_file(&adap->dev, &name_attr);
  device_unregister(&adap->dev);
  mutex_unlock(&core_lock);
  return 0;
}

EXPORT_SYMBOL(i2c_get_adapter);
struct i2c_adapter *i2c_get_adapter(int nr) {
  mutex_lock(&core_lock);
  struct i2c_adapter *adap = NULL;
  // The table does not exist until i2c_init has run; before that, the answer is NULL.
  if (adapters) {
    auto it = adapters->find(nr);
    if (it != adapters->end()) adap = it->second;
  }
  mutex_unlock(&core_lock);
  return adap;
}

EXPORT_SYMBOL(i2c_put_adapter);
// i2c_get_adapter takes no reference, so there is nothing to give back.
void i2c_put_adapter(struct i2c_adapter *) {}

EXPORT_SYMBOL_GPL(i2c_new_device);
// Creates and registers a client, and returns NULL on any failure. The info structure is needed
// only during the call, but the data behind its platform_data pointer is shared with the client.
struct i2c_client *i2c_new_device(struct i2c_adapter *adap, struct i2c_board_info const *info) {
  if (!addr_valid(info->addr)) {
    dev_err(&adap->dev, "Invalid 7-bit address 0x%02x\n", info->addr);
    return NULL;
  }
  if (addr_busy(adap, info->addr)) {
    dev_err(&adap->dev, "Failed to register i2c client %s at 0x%02x (%d)\n", info->type, info->addr, -EBUSY);
    return NULL;
  }
  struct i2c_client *client = (struct i2c_client *)kzalloc(sizeof *client, GFP_KERNEL);
  if (!client) return NULL;
  client->adapter = adap;
  client->dev.platform_data = info->platform_data;
  client->flags = info->flags;
  client->addr = info->addr;
  client->irq = info->irq;
  // The name is what the bus match compares, so it has to be in place before device_add; a longer
  // type is cut to fit.
  strlcpy(client->name, info->type, sizeof client->name);
  // Pointing the link at itself marks the client as not detected, the state i2c_del_adapter tests
  // for.
  INIT_LIST_HEAD(&client->detected);
  device_initialize(&client->dev);
  client->dev.parent = &adap->dev;
  client->dev.bus = &i2c_bus_type;
  client->dev.release = client_release;
  // Bus number and four hex digits: address 0x50 on adapter 1 becomes "1-0050".
  dev_set_name(&client->dev, "%d-%04x", i2c_adapter_id(adap), client->addr);
  if (device_add(&client->dev)) {
    dev_err(&adap->dev, "Failed to register i2c client %s at 0x%02x\n", client->name, client->addr);
    // Dropping the reference ends in client_release, which frees the client.
    put_device(&client->dev);
    return NULL;
  }
  device_create_file(&client->dev, &name_attr);
  return client;
}

EXPORT_SYMBOL_GPL(i2c_unregister_device);
// The client may be freed by this call, so the pointer must not be used afterwards. The detected
// link is left alone; the callers in this core unlink it first.
void i2c_unregister_device(struct i2c_client *client) {
  device_remove_file(&client->dev, &name_attr);
  device_unregister(&client->dev);
}

EXPORT_SYMBOL(i2c_register_driver);
int i2c_register_driver(struct module *owner, struct i2c_driver *driver) {
  driver->driver.owner = owner;
  driver->driver.bus = &i2c_bus_type;
  INIT_LIST_HEAD(&driver->clients);
  // Registering with the driver core lets the driver bind to clients that already exist; the
  // detection below then looks for further ones.
  int res = driver_register(&driver->driver);
  if (res) return res;
  printk(KERN_DEBUG "i2c-core: driver [%s] registered\n", driver->driver.name);
  mutex_lock(&core_lock);
  drivers->push_back(driver);
  for (auto &a : *adapters) i2c_detect(a.second, driver);
  mutex_unlock(&core_lock);
  return 0;
}

EXPORT_SYMBOL(i2c_del_driver);
void i2c_del_driver(struct i2c_driver *driver) {
  mutex_lock(&core_lock);
  // Once off this list, the driver is no longer offered to adapters that register later.
  for (auto it = drivers->begin(); it != drivers->end(); ++it)
    if (*it == driver) {
      drivers->erase(it);
      break;
    }
  struct i2c_client *c, *n;
  list_for_each_entry_safe(c, n, &driver->clients, detected) {
    // Unlinked before unregistering, which may free the client; the _safe walk has already fetched
    // the next one. The driver is still registered at this point, so its remove callback can run
    // for these clients.
    list_del_init(&c->detected);
    i2c_unregister_device(c);
  }
  mutex_unlock(&core_lock);
  driver_unregister(&driver->driver);
}

EXPORT_SYMBOL(i2c_transfer);
// Runs the messages as one transfer under bus_lock, so those of other callers cannot come between
// them. Only -EAGAIN is retried: with retries at 2, the adapter is called at most three times.
// Other results are returned unchanged.
int i2c_transfer(struct i2c_adapter *adap, struct i2c_msg *msgs, int num) {
  if (!adap->algo->master_xfer) return -EOPNOTSUPP;
  mutex_lock(&adap->bus_lock);
  int ret = -EAGAIN;
  for (int tries = 0; tries <= adap->retries; tries++) {
    ret = adap->algo->master_xfer(adap, msgs, num);
    if (ret != -EAGAIN) break;
  }
  mutex_unlock(&adap->bus_lock);
  return ret;
}

}  // extern "C"

namespace {

// SMBus over plain I2C messages.
s32 smbus_emulated(struct i2c_adapter *adap, u16 addr, unsigned short flags, char read_write, u8 command,
                   int size, union i2c_smbus_data *data) {
  // The command is the first byte sent. The buffer leaves room for it in front of a full block.
  u8 buf0[I2C_SMBUS_BLOCK_MAX + 3] = {command};
  u8 buf1[I2C_SMBUS_BLOCK_MAX + 2] = {0};
  struct i2c_msg msg[2] = {{.addr = addr, .flags = flags, .len = 1, .buf = buf0},
                          {.addr = addr, .flags = (u16)(flags | I2C_M_RD), .len = 0, .buf = buf1}};
  // A read is normally two messages, one writing the command and one reading the answer; a write
  // puts everything into the first message.
  int num = read_write == I2C_SMBUS_READ ? 2 : 1;
  switch (size) {
    case I2C_SMBUS_QUICK:
      msg[0].len = 0;
      // A quick command has no data bytes; the read/write bit itself is the information.
      msg[0].flags = flags | (read_write == I2C_SMBUS_READ ? I2C_M_RD : 0);
      num = 1;
      break;
    case I2C_SMBUS_BYTE:
      // A plain byte read sends no command: the single message reads straight into buf0. For a
      // byte write the command is the data, so data is not touched and may be NULL.
      if (read_write == I2C_SMBUS_READ) {
        msg[0].flags = I2C_M_RD | flags;
        num = 1;
      }
      break;
    case I2C_SMBUS_BYTE_DATA:
      if (read_write == I2C_SMBUS_READ) msg[1].len = 1;
      else {
        msg[0].len = 2;
        buf0[1] = data->byte;
      }
      break;
    case I2C_SMBUS_WORD_DATA:
      if (read_write == I2C_SMBUS_READ) msg[1].len = 2;
      else {
        msg[0].len = 3;
        // Words travel low byte first: 0x1234 is sent as 0x34, 0x12, and the read below joins the
        // bytes in the same order.
        buf0[1] = data->word & 0xff;
        buf0[2] = data->word >> 8;
      }
      break;
    case I2C_SMBUS_I2C_BLOCK_DATA:
      // Checked before the length is used, since both local buffers are sized for
      // I2C_SMBUS_BLOCK_MAX bytes.
      if (data->block[0] > I2C_SMBUS_BLOCK_MAX) return -EINVAL;
      if (read_write == I2C_SMBUS_READ) msg[1].len = data->block[0];
      else {
        // The length stays off the wire: only the command and the data bytes are sent, so block[0]
        // merely tells this function how many there are.
        msg[0].len = data->block[0] + 1;
        memcpy(buf0 + 1, data->block + 1, data->block[0]);
      }
      break;
    default:
      printk(KERN_ERR "i2c-core: Unsupported transaction %d\n", size);
      return -EOPNOTSUPP;
  }
  int status = i2c_transfer(adap, msg, num);
  // A non-negative result from the transfer is turned into 0, the SMBus convention for success.
  if (status < 0) return status;
  if (read_write == I2C_SMBUS_READ) {
    switch (size) {
      case I2C_SMBUS_BYTE: data->byte = buf0[0]; break;
      case I2C_SMBUS_BYTE_DATA: data->byte = buf1[0]; break;
      case I2C_SMBUS_WORD_DATA: data->word = (u16)(buf1[0] | (buf1[1] << 8)); break;
      case I2C_SMBUS_I2C_BLOCK_DATA: memcpy(data->block + 1, buf1, data->block[0]); break;
    }
  }
  return 0;
}

}  // namespace

extern "C" {

EXPORT_SYMBOL(i2c_smbus_xfer);
s32 i2c_smbus_xfer(struct i2c_adapter *adap, u16 addr, unsigned short flags, char read_write, u8 command,
                   int size, union i2c_smbus_data *data) {
  // Taken without bus_lock, because the emulation ends in i2c_transfer, which takes the lock
  // itself.
  if (!adap->algo->smbus_xfer) return smbus_emulated(adap, addr, flags, read_write, command, size, data);
  mutex_lock(&adap->bus_lock);
  s32 res = -EAGAIN;
  // Same retry rule as i2c_transfer: one attempt plus up to adap->retries more, as long as the
  // answer is -EAGAIN.
  for (int tries = 0; tries <= adap->retries && res == -EAGAIN; tries++)
    res = adap->algo->smbus_xfer(adap, addr, flags, read_write, command, size, data);
  mutex_unlock(&adap->bus_lock);
  return res;
}

static s32 smbus_read(struct i2c_client *client, u8 command, int size, union i2c_smbus_data *data) {
  return i2c_smbus_xfer(client->adapter, client->addr, client->flags, I2C_SMBUS_READ, command, size, data);
}

EXPORT_SYMBOL(i2c_smbus_read_byte);
s32 i2c_smbus_read_byte(struct i2c_client *client) {
  union i2c_smbus_data data;
  s32 status = smbus_read(client, 0, I2C_SMBUS_BYTE, &data);
  // Errors are negative and the byte is 0 to 255, so one return value carries both. data is read
  // only after success, as it is not filled otherwise.
  return status < 0 ? status : data.byte;
}

EXPORT_SYMBOL(i2c_smbus_write_byte);
s32 i2c_smbus_write_byte(struct i2c_client *client, u8 value) {
  // The value goes in the command position, which is the one byte this transaction sends.
  return i2c_smbus_xfer(client->adapter, client->addr, client->flags, I2C_SMBUS_WRITE, value, I2C_SMBUS_BYTE, NULL);
}

EXPORT_SYMBOL(i2c_smbus_read_byte_data);
s32 i2c_smbus_read_byte_data(struct i2c_client *client, u8 command) {
  union i2c_smbus_data data;
  s32 status = smbus_read(client, command, I2C_SMBUS_BYTE_DATA, &data);
  return status < 0 ? status : data.byte;
}

EXPORT_SYMBOL(i2c_smbus_write_byte_data);
s32 i2c_smbus_write_byte_data(struct i2c_client *client, u8 command, u8 value) {
  union i2c_smbus_data data;
  data.byte = value;
  return i2c_smbus_xfer(client->adapter, client->addr, client->flags, I2C_SMBUS_WRITE, command,
                        I2C_SMBUS_BYTE_DATA, &data);
}

EXPORT_SYMBOL(i2c_smbus_read_word_data);
s32 i2c_smbus_read_word_data(struct i2c_client *client, u8 command) {
  union i2c_smbus_data data;
  s32 status = smbus_read(client, command, I2C_SMBUS_WORD_DATA, &data);
  return status < 0 ? status : data.word;
}

EXPORT_SYMBOL(i2c_smbus_read_i2c_block_data);
s32 i2c_smbus_read_i2c_block_data(struct i2c_client *client, u8 command, u8 length, u8 *values) {
  union i2c_smbus_data data;
  // A longer request is shortened rather than refused, so the caller must look at the returned
  // count.
  if (length > I2C_SMBUS_BLOCK_MAX) length = I2C_SMBUS_BLOCK_MAX;
  // For this transaction block[0] is an input even when reading: it says how many bytes to fetch.
  // The data starts at block[1].
  data.block[0] = length;
  s32 status = i2c_smbus_xfer(client->adapter, client->addr, client->flags, I2C_SMBUS_READ, command,
                              I2C_SMBUS_I2C_BLOCK_DATA, &data);
  if (status < 0) return status;
  memcpy(values, &data.block[1], data.block[0]);
  return data.block[0];
}

EXPORT_SYMBOL(i2c_smbus_write_i2c_block_data);
s32 i2c_smbus_write_i2c_block_data(struct i2c_client *client, u8 command, u8 length, const u8 *values) {
  union i2c_smbus_data data;
  // Excess bytes are dropped without an error; the result is only a status, not the number
  // written.
  if (length > I2C_SMBUS_BLOCK_MAX) length = I2C_SMBUS_BLOCK_MAX;
  data.block[0] = length;
  memcpy(data.block + 1, values, length);
  return i2c_smbus_xfer(client->adapter, client->addr, client->flags, I2C_SMBUS_WRITE, command,
                        I2C_SMBUS_I2C_BLOCK_DATA, &data);
}

EXPORT_SYMBOL(i2c_param_set_list);
// "bus,address" lists of the legacy parameters; the list ends with I2C_CLIENT_END.
int i2c_param_set_list(const char *val, struct kernel_param *kp) {
  unsigned short *list = (unsigned short *)kp->arg;
  // Parsed into a local array first, so that bad input leaves the current list as it was.
  unsigned short parsed[I2C_CLIENT_MAX_OPTS];
  unsigned n = 0;
  if (!val) return -EINVAL;
  const char *p = val;
  while (*p) {
    char *end;
    long v = simple_strtol(p, &end, 0);
    // The limit of I2C_CLIENT_MAX_OPTS - 1 values keeps a slot free for the end mark.
    if (end == p || v < 0 || v > 0xffff || n >= I2C_CLIENT_MAX_OPTS - 1) return -EINVAL;
    parsed[n++] = (unsigned short)v;
    p = end;
    // "0,0x50\n" gives 0, 0x50 and the end mark. A newline stops the parsing, a trailing comma is
    // accepted, and an empty string produces an empty list.
    if (*p == ',') p++;
    else if (*p && *p != '\n') return -EINVAL;
    else break;
  }
  memcpy(list, parsed, n * sizeof *list);
  list[n] = I2C_CLIENT_END;
  return 0;
}

EXPORT_SYMBOL(i2c_param_get_list);
int i2c_param_get_list(char *buffer, struct kernel_param *kp) {
  const unsigned short *list = (const unsigned short *)kp->arg;
  int len = 0;
  // Values are printed in decimal, so an address set as 0x50 reads back as 80.
  for (unsigned i = 0; i < I2C_CLIENT_MAX_OPTS && list[i] != I2C_CLIENT_END; i++)
    len += sprintf(buffer + len, "%s%u", i ? "," : "", list[i]);
  return len;
}

}  // extern "C"
