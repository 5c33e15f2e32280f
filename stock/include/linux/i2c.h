/*
 * Connects drivers for I2C devices with the controllers that reach them. An adapter is one bus and
 * supplies an algorithm; a client is one address on that bus; a driver is matched to clients by
 * name through its id_table, or finds them through its detect callback. Calls on a client go to
 * its adapter, whose algorithm moves the bytes. Both adapter and client embed a struct device,
 * which ties them to the driver model and stores their private data. The macros at the end
 * generate the module parameters and address lists that detection uses.
 */
#pragma once
// The I2C core: adapters (numbered buses), clients (devices on them), drivers,
// board information declared by the platform before the buses exist, and the
// transfer and SMBus calls.
#include "linux/device.h"
#include "linux/list.h"
#include "linux/mod_devicetable.h"
#include "linux/moduleparam.h"
#include "linux/mutex.h"

#define I2C_NAME_SIZE 20
// Ends an address list. It lies far above the largest ten-bit address, 0x3ff, so it cannot be
// mistaken for a device.
#define I2C_CLIENT_END 0xfffeU
#define ANY_I2C_BUS 0xffff
// Counted in entries, not pairs: each pair takes two and the terminator one, so a list holds at
// most 23 pairs.
#define I2C_CLIENT_MAX_OPTS 48

#define I2C_M_TEN 0x0010
#define I2C_M_RD 0x0001

#define I2C_FUNC_I2C 0x00000001
#define I2C_FUNC_SMBUS_QUICK 0x00010000
#define I2C_FUNC_SMBUS_READ_BYTE 0x00020000
#define I2C_FUNC_SMBUS_WRITE_BYTE 0x00040000
#define I2C_FUNC_SMBUS_READ_BYTE_DATA 0x00080000
#define I2C_FUNC_SMBUS_WRITE_BYTE_DATA 0x00100000
#define I2C_FUNC_SMBUS_READ_WORD_DATA 0x00200000
#define I2C_FUNC_SMBUS_WRITE_WORD_DATA 0x00400000
#define I2C_FUNC_SMBUS_READ_I2C_BLOCK 0x04000000
#define I2C_FUNC_SMBUS_WRITE_I2C_BLOCK 0x08000000
// Two bits together, so i2c_check_functionality accepts it only when the adapter can both read and
// write a byte.
#define I2C_FUNC_SMBUS_BYTE (I2C_FUNC_SMBUS_READ_BYTE | I2C_FUNC_SMBUS_WRITE_BYTE)
// Covers each I2C_FUNC_SMBUS_ bit named above but not I2C_FUNC_I2C, so an adapter that also takes
// raw messages must add that bit itself.
#define I2C_FUNC_SMBUS_EMUL 0x0eff0008

#define I2C_SMBUS_READ 1
#define I2C_SMBUS_WRITE 0
#define I2C_SMBUS_QUICK 0
#define I2C_SMBUS_BYTE 1
#define I2C_SMBUS_BYTE_DATA 2
#define I2C_SMBUS_WORD_DATA 3
#define I2C_SMBUS_I2C_BLOCK_DATA 8
#define I2C_SMBUS_BLOCK_MAX 32

#define I2C_CLASS_HWMON (1 << 0)
#define I2C_CLASS_SPD (1 << 7)

// One segment of a transfer. I2C_M_RD in flags makes buf the destination of len bytes; otherwise
// they are sent from it. A register read is usually two messages, a write of the register number
// and then a read, joined by a repeated start.
struct i2c_msg {
  u16 addr;
  u16 flags;
  u16 len;
  u8 *buf;
};

union i2c_smbus_data {
  u8 byte;
  u16 word;
  // block[0] holds the length and the data starts at block[1]; with 32 data bytes, one byte
  // remains for a packet error code.
  u8 block[I2C_SMBUS_BLOCK_MAX + 2];
};

struct i2c_adapter;
struct i2c_client;
struct i2c_board_info;

struct i2c_algorithm {
  // By convention returns the number of messages carried out, or a negative errno, so a caller
  // compares the result with num.
  int (*master_xfer)(struct i2c_adapter *adap, struct i2c_msg *msgs, int num);
  int (*smbus_xfer)(struct i2c_adapter *adap, u16 addr, unsigned short flags, char read_write, u8 command,
                    int size, union i2c_smbus_data *data);
  u32 (*functionality)(struct i2c_adapter *adap);
};

struct i2c_adapter {
  struct module *owner;
  unsigned int id;
  // The trailing underscore keeps the name usable in C++, where class is a keyword.
  unsigned int class_;
  const struct i2c_algorithm *algo;
  void *algo_data;
  struct mutex bus_lock;
  int timeout;  // jiffies
  int retries;
  struct device dev;
  int nr;
  char name[48];
};
// Valid only for a device embedded in an adapter: it subtracts the offset of dev and checks
// nothing about what d belongs to.
#define to_i2c_adapter(d) container_of(d, struct i2c_adapter, dev)

struct i2c_client {
  unsigned short flags;
  // The address without the read/write bit: a device at 0x50 appears on the wire as 0xa0 for
  // writes and 0xa1 for reads.
  unsigned short addr;
  char name[I2C_NAME_SIZE];
  struct i2c_adapter *adapter;
  struct i2c_driver *driver;
  struct device dev;
  int irq;
  // Links a client found by detection into its driver's clients list, so that it can be removed
  // along with the driver.
  struct list_head detected;
};
#define to_i2c_client(d) container_of(d, struct i2c_client, dev)

// An entry of a driver's id_table, which ends with an entry whose name is empty. The matching
// entry is handed to probe, and driver_data lets one driver tell its chip variants apart.
struct i2c_device_id {
  char name[I2C_NAME_SIZE];
  kernel_ulong_t driver_data;
};

struct i2c_board_info {
  char type[I2C_NAME_SIZE];
  unsigned short flags;
  unsigned short addr;
  void *platform_data;
  void *archdata;
  int irq;
};
// Expands to designated initializers without braces, so it goes inside an initializer and fields
// such as platform_data or irq can follow it.
#define I2C_BOARD_INFO(dev_type, dev_addr) .type = dev_type, .addr = (dev_addr)

// The legacy address lists of a driver with a detect callback.
struct i2c_client_address_data {
  const unsigned short *normal_i2c;
  const unsigned short *probe;
  const unsigned short *ignore;
  // An array of lists ended by NULL, indexed by chip kind.
  const unsigned short *const *forces;
};

struct i2c_driver {
  unsigned int class_;
  int (*probe)(struct i2c_client *client, const struct i2c_device_id *id);
  int (*remove)(struct i2c_client *client);
  int (*detect)(struct i2c_client *client, int kind, struct i2c_board_info *info);
  const struct i2c_client_address_data *address_data;
  struct device_driver driver;
  const struct i2c_device_id *id_table;
  struct list_head clients;
};
#define to_i2c_driver(d) container_of(d, struct i2c_driver, driver)

#ifdef __cplusplus
extern "C" {
#endif
extern struct bus_type i2c_bus_type;
// Must run before the bus is added, since the devices are created when an adapter with number
// busnum appears.
int i2c_register_board_info(int busnum, struct i2c_board_info const *info, unsigned n);
int i2c_add_adapter(struct i2c_adapter *adap);
// Uses the number already in adap->nr, which board information relies on; i2c_add_adapter assigns
// a free one instead.
int i2c_add_numbered_adapter(struct i2c_adapter *adap);
int i2c_del_adapter(struct i2c_adapter *adap);
// Takes a reference that i2c_put_adapter must release, and returns NULL when no bus has that
// number.
struct i2c_adapter *i2c_get_adapter(int nr);
void i2c_put_adapter(struct i2c_adapter *adap);
int i2c_register_driver(struct module *owner, struct i2c_driver *driver);
void i2c_del_driver(struct i2c_driver *driver);
struct i2c_client *i2c_new_device(struct i2c_adapter *adap, struct i2c_board_info const *info);
void i2c_unregister_device(struct i2c_client *client);
int i2c_transfer(struct i2c_adapter *adap, struct i2c_msg *msgs, int num);
s32 i2c_smbus_xfer(struct i2c_adapter *adap, u16 addr, unsigned short flags, char read_write, u8 command,
                   int size, union i2c_smbus_data *data);
// The SMBus reads return the value itself or a negative errno, so check the sign before narrowing:
// stored in a u8, an error would look like data.
s32 i2c_smbus_read_byte(struct i2c_client *client);
s32 i2c_smbus_write_byte(struct i2c_client *client, u8 value);
s32 i2c_smbus_read_byte_data(struct i2c_client *client, u8 command);
s32 i2c_smbus_write_byte_data(struct i2c_client *client, u8 command, u8 value);
s32 i2c_smbus_read_word_data(struct i2c_client *client, u8 command);
s32 i2c_smbus_read_i2c_block_data(struct i2c_client *client, u8 command, u8 length, u8 *values);
s32 i2c_smbus_write_i2c_block_data(struct i2c_client *client, u8 command, u8 length, const u8 *values);
struct kernel_param;
int i2c_param_set_list(const char *val, struct kernel_param *kp);
int i2c_param_get_list(char *buffer, struct kernel_param *kp);
#ifdef __cplusplus
}
#endif

static inline int i2c_add_driver(struct i2c_driver *driver) { return i2c_register_driver(NULL, driver); }
static inline u32 i2c_get_functionality(struct i2c_adapter *adap) { return adap->algo->functionality(adap); }
static inline int i2c_check_functionality(struct i2c_adapter *adap, u32 func) {
  // Compares with func instead of testing for non-zero, so a partial match fails: asking for
  // I2C_FUNC_SMBUS_BYTE (0x60000) from an adapter with only 0x20000 gives 0x20000 and the result
  // 0.
  return (func & i2c_get_functionality(adap)) == func;
}
static inline int i2c_adapter_id(struct i2c_adapter *adap) { return adap->nr; }
// The pointer lives in the client's embedded device, so dev_get_drvdata on &c->dev sees the same
// value.
static inline void *i2c_get_clientdata(const struct i2c_client *c) { return dev_get_drvdata(&c->dev); }
static inline void i2c_set_clientdata(struct i2c_client *c, void *data) { dev_set_drvdata(&c->dev, data); }
static inline void *i2c_get_adapdata(const struct i2c_adapter *a) { return dev_get_drvdata(&a->dev); }
static inline void i2c_set_adapdata(struct i2c_adapter *a, void *data) { dev_set_drvdata(&a->dev, data); }

// The legacy insmod parameters of a driver for up to eight chip kinds: probe,
// ignore, force and force_<chip> lists ("bus,address" pairs), and the address
// data that joins them with the driver's normal_i2c list. Kind 0 is any chip.
// A list is parsed by i2c_param_set_list, which ends it with I2C_CLIENT_END.
#define I2C_CLIENT_MODULE_PARM(var, desc)                                \
  static unsigned short var[I2C_CLIENT_MAX_OPTS] = {I2C_CLIENT_END};     \
  module_param_call(var, i2c_param_set_list, i2c_param_get_list, var, 0)
#define I2C_CLIENT_FORCE_TEXT "List of adapter,address pairs to boldly assume to be present"
#define I2C_CLIENT_MODULE_PARM_FORCE(name) I2C_CLIENT_MODULE_PARM(force_##name, I2C_CLIENT_FORCE_TEXT)
// Defines static variables named probe, ignore and force, so it can be used only once in a source
// file and those names are then taken.
#define I2C_CLIENT_INSMOD_COMMON                                                      \
  I2C_CLIENT_MODULE_PARM(probe, "List of adapter,address pairs to scan additionally"); \
  I2C_CLIENT_MODULE_PARM(ignore, "List of adapter,address pairs not to scan");        \
  I2C_CLIENT_MODULE_PARM(force, I2C_CLIENT_FORCE_TEXT)
// Needs a normal_i2c list declared earlier in the same file. The order of forces must follow enum
// chips, because a list's index is its kind: forces[0] is the any_chip list, and forces[3] belongs
// to the third argument. The closing NULL ends a walk over the array. The last definition has no
// semicolon, so the user of the macro writes it.
#define I2C_CLIENT_INSMOD_8(c1, c2, c3, c4, c5, c6, c7, c8)                                          \
  enum chips { any_chip, c1, c2, c3, c4, c5, c6, c7, c8 };                                           \
  I2C_CLIENT_INSMOD_COMMON;                                                                         \
  I2C_CLIENT_MODULE_PARM_FORCE(c1);                                                                  \
  I2C_CLIENT_MODULE_PARM_FORCE(c2);                                                                  \
  I2C_CLIENT_MODULE_PARM_FORCE(c3);                                                                  \
  I2C_CLIENT_MODULE_PARM_FORCE(c4);                                                                  \
  I2C_CLIENT_MODULE_PARM_FORCE(c5);                                                                  \
  I2C_CLIENT_MODULE_PARM_FORCE(c6);                                                                  \
  I2C_CLIENT_MODULE_PARM_FORCE(c7);                                                                  \
  I2C_CLIENT_MODULE_PARM_FORCE(c8);                                                                  \
  static const unsigned short *const forces[] = {force,           force_##c1, force_##c2, force_##c3, \
                                                 force_##c4,      force_##c5, force_##c6, force_##c7, \
                                                 force_##c8,      NULL};                              \
  static const struct i2c_client_address_data addr_data = {                                        \
      .normal_i2c = normal_i2c, .probe = probe, .ignore = ignore, .forces = forces}
