/*
 * Ties Ethernet drivers to their PHYs. A mii_bus supplies the register read and write operations,
 * and its phy_map holds the phy_device for each address. A phy_device records its bus and address,
 * the phy_driver serving it, the attached net_device and the current link settings. Register
 * access from a PHY goes through phy_read and phy_write to the bus functions, while link changes
 * reach the network driver through the adjust_link callback.
 */
#pragma once
// The PHY library: MDIO buses, PHY devices found on them, PHY drivers matched
// by id, and the state machine that follows the link for the Ethernet driver.
#include "linux/device.h"
#include "linux/ethtool.h"
#include "linux/interrupt.h"
#include "linux/mii.h"
#include "linux/mutex.h"
#include "linux/netdevice.h"
#include "linux/workqueue.h"
#include "asm/atomic.h"

#define PHY_BASIC_FEATURES                                                                                  \
  (SUPPORTED_10baseT_Half | SUPPORTED_10baseT_Full | SUPPORTED_100baseT_Half | SUPPORTED_100baseT_Full | \
   SUPPORTED_Autoneg | SUPPORTED_TP | SUPPORTED_MII)
#define PHY_GBIT_FEATURES (PHY_BASIC_FEATURES | SUPPORTED_1000baseT_Half | SUPPORTED_1000baseT_Full)

// PHY_POLL and PHY_IGNORE_INTERRUPT are negative so that they can share the int irq fields with
// real interrupt numbers.
#define PHY_POLL -1
#define PHY_IGNORE_INTERRUPT -2
#define PHY_HAS_INTERRUPT 0x00000001
#define PHY_HAS_MAGICANEG 0x00000002

// An MDIO address has five bits, so valid addresses are 0 to 31; this also matches the 32 bits of
// phy_mask.
#define PHY_MAX_ADDR 32
#define PHY_ID_FMT "%s:%02x"
// Leaves room for the ":%02x" that PHY_ID_FMT appends. A bus id of at most 16 characters plus
// ":1f" is 19 characters, which with the terminating NUL fills 20 bytes.
#define MII_BUS_ID_SIZE (20 - 3)

#define PHY_INTERRUPT_DISABLED 0x0
#define PHY_INTERRUPT_ENABLED 0x80000000

#define PHY_STATE_TIME 1
#define PHY_FORCE_TIMEOUT 10
#define PHY_AN_TIMEOUT 10

typedef enum {
  PHY_INTERFACE_MODE_MII,
  PHY_INTERFACE_MODE_GMII,
  PHY_INTERFACE_MODE_SGMII,
  PHY_INTERFACE_MODE_TBI,
  PHY_INTERFACE_MODE_RMII,
  PHY_INTERFACE_MODE_RGMII,
} phy_interface_t;

enum phy_state {
  // Being 0, this is the state of a phy_device whose memory has just been zeroed.
  PHY_DOWN = 0,
  PHY_STARTING,
  PHY_READY,
  PHY_PENDING,
  PHY_UP,
  PHY_AN,
  PHY_RUNNING,
  PHY_NOLINK,
  PHY_FORCING,
  PHY_CHANGELINK,
  PHY_HALTED,
  PHY_RESUMING,
};

struct phy_device;

struct mii_bus {
  const char *name;
  char id[MII_BUS_ID_SIZE];
  void *priv;
  // In these operations phy_id is the PHY's address on the bus, not the identifier that phy_device
  // and phy_driver keep under the same name.
  int (*read)(struct mii_bus *bus, int phy_id, int regnum);
  int (*write)(struct mii_bus *bus, int phy_id, int regnum, u16 val);
  int (*reset)(struct mii_bus *bus);
  struct mutex mdio_lock;
  struct device *parent;
  // Numbering starts at 1, so a zeroed mii_bus is in none of these states.
  enum { MDIOBUS_ALLOCATED = 1, MDIOBUS_REGISTERED, MDIOBUS_UNREGISTERED, MDIOBUS_RELEASED } state;
  struct device dev;
  struct phy_device *phy_map[PHY_MAX_ADDR];
  u32 phy_mask;  // addresses the bus scan skips
  int *irq;      // PHY_MAX_ADDR entries: each PHY's interrupt, or PHY_POLL
};

struct phy_driver;

struct phy_device {
  struct phy_driver *drv;
  struct mii_bus *bus;
  struct device dev;
  u32 phy_id;
  enum phy_state state;
  u32 dev_flags;
  // The board's: a PHY made without reading its id, whose link is kept up.
  u16 forced_link;
  u16 advert_1000basex;
  phy_interface_t interface;
  int addr;
  int speed;
  int duplex;
  int pause;
  int asym_pause;
  int link;
  u32 interrupts;
  u32 supported;
  u32 advertising;
  int autoneg;
  int link_timeout;
  int irq;
  void *priv;
  // Both work items are embedded, so neither may still be queued or running when the phy_device is
  // freed.
  struct work_struct phy_queue;
  struct delayed_work state_queue;
  atomic_t irq_disable;
  // A mutex can sleep, so this lock cannot be taken in a hard interrupt handler.
  struct mutex lock;
  struct net_device *attached_dev;
  void (*adjust_link)(struct net_device *dev);
  void (*adjust_state)(struct net_device *dev);
};
#define to_phy_device(d) container_of(d, struct phy_device, dev)

struct phy_driver {
  u32 phy_id;
  const char *name;
  // Selects the bits of phy_id that count in matching. With id 0x12345670 and mask 0xfffffff0,
  // PHYs 0x12345670 to 0x1234567f match, whatever their low four revision bits.
  unsigned int phy_id_mask;
  u32 features;
  u32 flags;
  int (*config_init)(struct phy_device *phydev);
  int (*probe)(struct phy_device *phydev);
  int (*config_aneg)(struct phy_device *phydev);
  int (*read_status)(struct phy_device *phydev);
  int (*ack_interrupt)(struct phy_device *phydev);
  int (*config_intr)(struct phy_device *phydev);
  int (*did_interrupt)(struct phy_device *phydev);
  void (*remove)(struct phy_device *phydev);
  struct device_driver driver;
};
#define to_phy_driver(d) container_of(d, struct phy_driver, driver)

#ifdef __cplusplus
extern "C" {
#endif
extern struct bus_type mdio_bus_type;
int mdio_bus_init(void);

struct mii_bus *mdiobus_alloc(void);
int mdiobus_register(struct mii_bus *bus);
void mdiobus_unregister(struct mii_bus *bus);
void mdiobus_free(struct mii_bus *bus);
struct phy_device *mdiobus_scan(struct mii_bus *bus, int addr);
int mdiobus_read(struct mii_bus *bus, int addr, u16 regnum);
int mdiobus_write(struct mii_bus *bus, int addr, u16 regnum, u16 val);

// The result is an int, wider than the 16-bit register, so a negative error can be told from a
// value of 0 to 0xffff; test the sign before narrowing it to u16.
static inline int phy_read(struct phy_device *phydev, u16 regnum) { return mdiobus_read(phydev->bus, phydev->addr, regnum); }
static inline int phy_write(struct phy_device *phydev, u16 regnum, u16 val) {
  return mdiobus_write(phydev->bus, phydev->addr, regnum, val);
}

// The identifier comes back through phy_id and the return value is the status, since a full 32-bit
// identifier leaves no room for an error code.
int get_phy_id(struct mii_bus *bus, int addr, u32 *phy_id);
// Here phy_id is an int though the field is a u32; an identifier with its top bit set is negative
// here but keeps its bits when converted back.
struct phy_device *phy_device_create(struct mii_bus *bus, int addr, int phy_id);
struct phy_device *get_phy_device(struct mii_bus *bus, int addr);
int phy_device_register(struct phy_device *phy);
void phy_device_free(struct phy_device *phydev);
int phy_driver_register(struct phy_driver *new_driver);
void phy_driver_unregister(struct phy_driver *drv);
struct phy_device *phy_connect(struct net_device *dev, const char *bus_id, void (*handler)(struct net_device *),
                               u32 flags, phy_interface_t interface);
// Takes a phy_device the caller already holds, where phy_connect looks it up by its bus id string.
int phy_connect_direct(struct net_device *dev, struct phy_device *phydev, void (*handler)(struct net_device *),
                       u32 flags, phy_interface_t interface);
void phy_disconnect(struct phy_device *phydev);
int phy_attach_direct(struct net_device *dev, struct phy_device *phydev, u32 flags, phy_interface_t interface);
void phy_detach(struct phy_device *phydev);
void phy_start(struct phy_device *phydev);
void phy_stop(struct phy_device *phydev);
int phy_start_aneg(struct phy_device *phydev);
void phy_start_machine(struct phy_device *phydev, void (*handler)(struct net_device *));
void phy_stop_machine(struct phy_device *phydev);
// Has the form of a work handler, so it is given only the work_struct and must find the phy_device
// enclosing it.
void phy_state_machine(struct work_struct *work);
int phy_start_interrupts(struct phy_device *phydev);
int phy_stop_interrupts(struct phy_device *phydev);
int phy_ethtool_gset(struct phy_device *phydev, struct ethtool_cmd *cmd);
void phy_print_status(struct phy_device *phydev);

int genphy_config_advert(struct phy_device *phydev);
int genphy_setup_forced(struct phy_device *phydev);
int genphy_restart_aneg(struct phy_device *phydev);
int genphy_config_aneg(struct phy_device *phydev);
int genphy_update_link(struct phy_device *phydev);
int genphy_read_status(struct phy_device *phydev);
int genphy_read_status_fixed(struct phy_device *phydev);
#ifdef __cplusplus
}
#endif
