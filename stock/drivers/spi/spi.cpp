// The SPI core: the "spi" bus of devices, the "spi_master" class of
// controllers, and the board records matched to masters by bus number.
#include <vector>

#include "linux/export.h"
#include "linux/init.h"
#include "linux/kernel.h"
#include "linux/mutex.h"
#include "linux/slab.h"
#include "linux/spi/spi.h"

namespace {

// Pairs board records with masters in whichever order they arrive, and turns each match into a
// device that drivers bind to by name. Records and registered masters sit in two lists under
// board_lock: a new record is tried against the known masters, and a new master against the stored
// records. Both paths end in spi_new_device, which builds the device and adds it to the bus.
// spi_init must have run first, since it creates the lists and the class the other calls use.
// Messages bypass the lists and go straight to the transfer hook of the device's master.
DEFINE_MUTEX(board_lock);
std::vector<struct spi_board_info> *board_list;
std::vector<struct spi_master *> *masters;
struct dev_class *master_class;

int spi_match_device(struct device *dev, struct device_driver *drv) {
  return !strcmp(to_spi_device(dev)->modalias, drv->name);
}

ssize_t modalias_show(struct device *dev, struct device_attribute *, char *buf) {
  return sprintf(buf, "%s\n", to_spi_device(dev)->modalias);
}
int spi_drv_probe(struct device *dev) { return to_spi_driver(dev->driver)->probe(to_spi_device(dev)); }
// This wrapper is installed even for a driver without a remove hook, so the missing hook is
// handled here and counts as success.
int spi_drv_remove(struct device *dev) {
  struct spi_driver *sdrv = to_spi_driver(dev->driver);
  return sdrv->remove ? sdrv->remove(to_spi_device(dev)) : 0;
}

struct device_attribute modalias_attr = __ATTR(modalias, 0444, modalias_show, NULL);

void spidev_release(struct device *dev) { kfree(to_spi_device(dev)); }
void master_release(struct device *dev) { kfree(container_of(dev, struct spi_master, dev)); }

// The caller holds board_lock. A record that fails is logged and the scan goes on, so one bad
// entry does not block the rest.
void scan_boardinfo(struct spi_master *master) {
  for (struct spi_board_info &bi : *board_list) {
    if (bi.bus_num != (u16)master->bus_num) continue;
    if (!spi_new_device(master, &bi))
      dev_err(&master->dev, "can't create new device for %s\n", bi.modalias);
  }
}

int spi_init(void) {
  board_list = new std::vector<struct spi_board_info>;
  masters = new std::vector<struct spi_master *>;
  int status = bus_register(&spi_bus_type);
  if (status) return status;
  master_class = class_create(NULL, "spi_master");
  if (IS_ERR(master_class)) {
    bus_unregister(&spi_bus_type);
    return PTR_ERR(master_class);
  }
  return 0;
}
postcore_initcall(spi_init);

}  // namespace

extern "C" {

EXPORT_SYMBOL_GPL(spi_bus_type);
struct bus_type spi_bus_type = {
    .name = "spi",
    .match = spi_match_device,
};

// Each record is copied into the list, so the caller's array may go away, but the platform_data
// and controller_data it points to must stay. A record whose bus has no master yet waits for
// spi_register_master.
int spi_register_board_info(struct spi_board_info const *info, unsigned n) {
  mutex_lock(&board_lock);
  for (unsigned i = 0; i < n; i++) {
    board_list->push_back(info[i]);
    for (struct spi_master *m : *masters)
      if (info[i].bus_num == (u16)m->bus_num) spi_new_device(m, &board_list->back());
  }
  mutex_unlock(&board_lock);
  return 0;
}

EXPORT_SYMBOL_GPL(spi_alloc_master);
struct spi_master *spi_alloc_master(struct device *host, unsigned size) {
  // One allocation holds the master and, right behind it, size bytes for the controller driver,
  // reached as the device's drvdata. Both are freed together by master_release.
  struct spi_master *master = (struct spi_master *)kzalloc(sizeof *master + size, GFP_KERNEL);
  if (!master) return NULL;
  device_initialize(&master->dev);
  master->dev.class_ = master_class;
  master->dev.parent = host;
  master->dev.release = master_release;
  dev_set_drvdata(&master->dev, &master[1]);
  return master;
}

EXPORT_SYMBOL_GPL(spi_register_master);
int spi_register_master(struct spi_master *master) {
  if (master->num_chipselect == 0) return -EINVAL;
  dev_set_name(&master->dev, "spi%u", (unsigned)(u16)master->bus_num);
  // The master is added before its children are created, as they name it as their parent.
  int status = device_add(&master->dev);
  if (status < 0) return status;
  // Listing the master and scanning the records under one lock means a record registered meanwhile
  // is matched exactly once, by this scan or by spi_register_board_info.
  mutex_lock(&board_lock);
  masters->push_back(master);
  scan_boardinfo(master);
  mutex_unlock(&board_lock);
  return 0;
}

EXPORT_SYMBOL_GPL(spi_new_device);
struct spi_device *spi_new_device(struct spi_master *master, struct spi_board_info *chip) {
  // Chip selects count from 0: with num_chipselect 4, 0 to 3 pass and 4 is refused.
  if (chip->chip_select >= master->num_chipselect) {
    dev_err(&master->dev, "cs%d >= max %d\n", chip->chip_select, master->num_chipselect);
    return NULL;
  }
  struct spi_device *spi = (struct spi_device *)kzalloc(sizeof *spi, GFP_KERNEL);
  if (!spi) return NULL;
  spi->master = master;
  spi->chip_select = (u8)chip->chip_select;
  spi->max_speed_hz = chip->max_speed_hz;
  spi->mode = chip->mode;
  spi->bits_per_word = 8;
  spi->irq = chip->irq;
  spi->controller_data = chip->controller_data;
  strlcpy(spi->modalias, chip->modalias, sizeof spi->modalias);
  // From here the device is reference counted, so a failure must end in put_device, which frees it
  // through spidev_release, and not in a direct kfree.
  device_initialize(&spi->dev);
  spi->dev.parent = &master->dev;
  spi->dev.bus = &spi_bus_type;
  spi->dev.release = spidev_release;
  spi->dev.platform_data = (void *)chip->platform_data;
  dev_set_name(&spi->dev, "%s.%u", dev_name(&master->dev), spi->chip_select);
  if (device_add(&spi->dev) < 0) {
    dev_err(&master->dev, "can't add %s, status %d\n", dev_name(&spi->dev), -EBUSY);
    put_device(&spi->dev);
    return NULL;
  }
  device_create_file(&spi->dev, &modalias_attr);
  return spi;
}

EXPORT_SYMBOL_GPL(spi_unregister_device);
void spi_unregister_device(struct spi_device *spi) {
  // The attribute goes first, because device_unregister may drop the last reference and free spi.
  device_remove_file(&spi->dev, &modalias_attr);
  device_unregister(&spi->dev);
}

EXPORT_SYMBOL_GPL(spi_register_driver);
int spi_register_driver(struct spi_driver *sdrv) {
  sdrv->driver.bus = &spi_bus_type;
  if (sdrv->probe) sdrv->driver.probe = spi_drv_probe;
  sdrv->driver.remove = spi_drv_remove;
  return driver_register(&sdrv->driver);
}

EXPORT_SYMBOL_GPL(spi_unregister_driver);
void spi_unregister_driver(struct spi_driver *sdrv) { driver_unregister(&sdrv->driver); }

// Nothing here waits, so the master's transfer must have finished the message and set its status
// before it returns 0.
EXPORT_SYMBOL_GPL(spi_sync);
int spi_sync(struct spi_device *spi, struct spi_message *message) {
  if (!spi->master->transfer) return -EOPNOTSUPP;
  message->spi = spi;
  int status = spi->master->transfer(spi, message);
  return status ? status : message->status;
}

EXPORT_SYMBOL_GPL(spi_write_then_read);
int spi_write_then_read(struct spi_device *spi, const void *txbuf, unsigned n_tx, void *rxbuf, unsigned n_rx) {
  struct spi_message m;
  struct spi_transfer x[2] = {{.tx_buf = txbuf, .len = n_tx}, {.rx_buf = rxbuf, .len = n_rx}};
  spi_message_init(&m);
  // An empty half is left out: n_tx 1 and n_rx 2 queue a write and then a read, while n_tx 0
  // queues the read alone.
  if (n_tx) spi_message_add_tail(&x[0], &m);
  if (n_rx) spi_message_add_tail(&x[1], &m);
  return spi_sync(spi, &m);
}

}  // extern "C"
