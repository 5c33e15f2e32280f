#pragma once
// The SPI core: masters (one per controller, numbered by bus), devices on their
// chip selects ("spi<bus>.<cs>"), and the board records that declare devices
// before or after their master exists.
#include "linux/device.h"
#include "linux/list.h"

#define SPI_NAME_SIZE 20
#define SPI_CPHA 0x01
#define SPI_CPOL 0x02
#define SPI_MODE_0 0
#define SPI_MODE_3 (SPI_CPOL | SPI_CPHA)

struct spi_board_info {
  char modalias[SPI_NAME_SIZE];
  const void *platform_data;
  void *controller_data;
  int irq;
  u32 max_speed_hz;
  u16 bus_num;
  u16 chip_select;
  u8 mode;
};

struct spi_message;
struct spi_device;

// One segment of a message; the chip select stays asserted across a message.
struct spi_transfer {
  const void *tx_buf;
  void *rx_buf;
  unsigned len;
  struct list_head transfer_list;
};

struct spi_message {
  struct list_head transfers;
  struct spi_device *spi;
  int status;
  unsigned actual_length;
};

struct spi_master {
  struct device dev;
  s16 bus_num;
  u16 num_chipselect;
  // Runs the message to completion.
  int (*transfer)(struct spi_device *spi, struct spi_message *mesg);
};

struct spi_device {
  struct device dev;
  struct spi_master *master;
  u32 max_speed_hz;
  u8 chip_select;
  u8 mode;
  u8 bits_per_word;
  int irq;
  void *controller_data;
  char modalias[SPI_NAME_SIZE];
};
#define to_spi_device(d) container_of(d, struct spi_device, dev)

#ifdef __cplusplus
extern "C" {
#endif
extern struct bus_type spi_bus_type;
int spi_register_board_info(struct spi_board_info const *info, unsigned n);
struct spi_master *spi_alloc_master(struct device *host, unsigned size);
int spi_register_master(struct spi_master *master);
void spi_unregister_master(struct spi_master *master);
struct spi_device *spi_new_device(struct spi_master *master, struct spi_board_info *chip);
void spi_unregister_device(struct spi_device *spi);
int spi_sync(struct spi_device *spi, struct spi_message *message);
int spi_write_then_read(struct spi_device *spi, const void *txbuf, unsigned n_tx, void *rxbuf, unsigned n_rx);
// Registers the SoC's eSPI controllers found in the device tree, then the board records.
int fsl_spi_init(struct spi_board_info *board_infos, unsigned int num_board_infos,
                 void (*cs_control)(struct spi_device *spi, bool on));
#ifdef __cplusplus
}
#endif
struct spi_driver {
  int (*probe)(struct spi_device *spi);
  int (*remove)(struct spi_device *spi);
  struct device_driver driver;
};
#define to_spi_driver(d) container_of(d, struct spi_driver, driver)
#ifdef __cplusplus
extern "C" {
#endif
int spi_register_driver(struct spi_driver *sdrv);
void spi_unregister_driver(struct spi_driver *sdrv);
#ifdef __cplusplus
}
#endif
static inline void spi_message_init(struct spi_message *m) {
  m->status = 0;
  m->actual_length = 0;
  INIT_LIST_HEAD(&m->transfers);
}
static inline void spi_message_add_tail(struct spi_transfer *t, struct spi_message *m) {
  list_add_tail(&t->transfer_list, &m->transfers);
}
static inline void *spi_master_get_devdata(struct spi_master *master) { return dev_get_drvdata(&master->dev); }
