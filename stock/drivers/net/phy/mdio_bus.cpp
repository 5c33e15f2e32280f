// MDIO buses: register reads and writes under the bus lock, the scan that
// finds the PHYs, and the "mdio_bus" bus on which PHY drivers bind by id.
#include "linux/export.h"
#include "linux/init.h"
#include "linux/kernel.h"
#include "linux/phy.h"
#include "linux/slab.h"
#include "linux/string.h"

namespace {

// Connects PHY devices to a bus's register access and to their drivers. A bus is allocated, filled
// in by its owner and registered, which scans the addresses left open by phy_mask and enters the
// PHYs found in phy_map. The device core then pairs each PHY with a driver by comparing ids under
// the driver's mask. Reads and writes take mdio_lock, so they may sleep and cannot be made from a
// hard interrupt handler.
int mdio_bus_match(struct device *dev, struct device_driver *drv) {
  struct phy_device *phydev = to_phy_device(dev);
  struct phy_driver *phydrv = to_phy_driver(drv);
  return (phydrv->phy_id & phydrv->phy_id_mask) == (phydev->phy_id & phydrv->phy_id_mask);
}

}  // namespace

extern "C" {

EXPORT_SYMBOL(mdio_bus_type);
struct bus_type mdio_bus_type = {
    .name = "mdio_bus",
    .match = mdio_bus_match,
};

int mdio_bus_init(void) { return bus_register(&mdio_bus_type); }

EXPORT_SYMBOL(mdiobus_alloc);
struct mii_bus *mdiobus_alloc(void) {
  struct mii_bus *bus = (struct mii_bus *)kzalloc(sizeof *bus, GFP_KERNEL);
  if (bus) bus->state = mii_bus::MDIOBUS_ALLOCATED;
  return bus;
}

EXPORT_SYMBOL(mdiobus_free);
void mdiobus_free(struct mii_bus *bus) { kfree(bus); }

// Resets the bus and scans every address not in phy_mask.
EXPORT_SYMBOL(mdiobus_register);
int mdiobus_register(struct mii_bus *bus) {
  if (!bus || !bus->name || !bus->read || !bus->write) return -EINVAL;
  mutex_init(&bus->mdio_lock);
  // Set before the scan, because mdiobus_unregister does nothing in another state and must be able
  // to undo a scan that fails halfway.
  bus->state = mii_bus::MDIOBUS_REGISTERED;
  if (bus->reset) bus->reset(bus);
  for (int i = 0; i < PHY_MAX_ADDR; i++) {
    if (bus->phy_mask & (1u << i)) continue;
    struct phy_device *phydev = mdiobus_scan(bus, i);
    // Only an error pointer ends the scan; NULL, for an address with no PHY or a device that did
    // not register, moves on to the next.
    if (IS_ERR(phydev)) {
      mdiobus_unregister(bus);
      return PTR_ERR(phydev);
    }
  }
  pr_info("%s: probed\n", bus->name);
  return 0;
}

EXPORT_SYMBOL(mdiobus_unregister);
void mdiobus_unregister(struct mii_bus *bus) {
  // A second call, or one on a bus that was never registered, returns here.
  if (bus->state != mii_bus::MDIOBUS_REGISTERED) return;
  bus->state = mii_bus::MDIOBUS_UNREGISTERED;
  for (int i = 0; i < PHY_MAX_ADDR; i++) {
    if (!bus->phy_map[i]) continue;
    device_unregister(&bus->phy_map[i]->dev);
    bus->phy_map[i] = NULL;
  }
}

EXPORT_SYMBOL(mdiobus_scan);
struct phy_device *mdiobus_scan(struct mii_bus *bus, int addr) {
  struct phy_device *phydev = get_phy_device(bus, addr);
  if (IS_ERR(phydev) || !phydev) return phydev;
  // The reference is dropped on failure, so the caller gets NULL and has nothing to free.
  if (phy_device_register(phydev)) {
    phy_device_free(phydev);
    return NULL;
  }
  return phydev;
}

EXPORT_SYMBOL(mdiobus_read);
int mdiobus_read(struct mii_bus *bus, int addr, u16 regnum) {
  mutex_lock(&bus->mdio_lock);
  int retval = bus->read(bus, addr, regnum);
  mutex_unlock(&bus->mdio_lock);
  return retval;
}

EXPORT_SYMBOL(mdiobus_write);
int mdiobus_write(struct mii_bus *bus, int addr, u16 regnum, u16 val) {
  mutex_lock(&bus->mdio_lock);
  int err = bus->write(bus, addr, regnum, val);
  mutex_unlock(&bus->mdio_lock);
  return err;
}

}  // extern "C"
