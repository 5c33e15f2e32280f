// PHY devices: made from the id a PHY reports, bound to the driver of that id
// (or to the generic driver), attached to a network device; the generic
// clause-22 configuration and status functions.
#include "linux/export.h"
#include "linux/init.h"
#include "linux/kernel.h"
#include "linux/phy.h"
#include "linux/slab.h"
#include "linux/string.h"
#include "tova/phy.h"

namespace {

// Creates PHY devices from the ids read over MDIO, gives them a driver and ties them to a network
// device. get_phy_device makes the device and phy_device_register adds it to the bus, where a
// matching driver is probed. phy_connect_direct then attaches it, falling back to the generic
// driver, and starts the state machine and interrupts; phy_disconnect undoes this in reverse. A
// device is reference counted and freed by this release function. The genphy functions work on the
// standard registers, with phydev carrying the requested mode in and the link result out.
void phy_device_release(struct device *dev) { kfree(to_phy_device(dev)); }

ssize_t phy_id_show(struct device *dev, struct device_attribute *, char *buf) {
  return sprintf(buf, "0x%.8lx\n", (unsigned long)to_phy_device(dev)->phy_id);
}
struct device_attribute phy_id_attr = __ATTR(phy_id, 0444, phy_id_show, NULL);

// Runs from the driver core on a match by id, and directly from phy_attach_direct for the generic
// driver.
int phy_probe(struct device *dev) {
  struct phy_device *phydev = to_phy_device(dev);
  struct phy_driver *phydrv = to_phy_driver(dev->driver);
  int err = 0;
  phydev->drv = phydrv;
  // A driver that cannot take interrupts polls.
  if (!(phydrv->flags & PHY_HAS_INTERRUPT)) phydev->irq = PHY_POLL;
  mutex_lock(&phydev->lock);
  // The generic driver lists no features, so both masks start empty there and are filled by
  // genphy_config_init on attach.
  phydev->supported = phydrv->features;
  phydev->advertising = phydrv->features;
  tova_phy_probe(phydev);
  phydev->state = PHY_READY;
  if (phydev->drv->probe) err = phydev->drv->probe(phydev);
  mutex_unlock(&phydev->lock);
  return err;
}

int phy_remove(struct device *dev) {
  struct phy_device *phydev = to_phy_device(dev);
  mutex_lock(&phydev->lock);
  // In PHY_DOWN the state machine does nothing, so it no longer calls a driver that is about to
  // go.
  phydev->state = PHY_DOWN;
  mutex_unlock(&phydev->lock);
  if (phydev->drv && phydev->drv->remove) phydev->drv->remove(phydev);
  phydev->drv = NULL;
  return 0;
}

int genphy_config_init(struct phy_device *phydev) {
  // The abilities the PHY reports, within what the generic driver handles.
  u32 features = SUPPORTED_MII | SUPPORTED_TP;
  int val = phy_read(phydev, MII_BMSR);
  if (val < 0) return val;
  // Each bit tested adds one ability, so a PHY reporting 0x4008 gets 100/full and auto-negotiation
  // on top of MII and TP.
  if (val & 0x0008) features |= SUPPORTED_Autoneg;
  if (val & 0x4000) features |= SUPPORTED_100baseT_Full;
  if (val & 0x2000) features |= SUPPORTED_100baseT_Half;
  if (val & 0x1000) features |= SUPPORTED_10baseT_Full;
  if (val & 0x0800) features |= SUPPORTED_10baseT_Half;
  if (val & 0x0100) {  // extended status
    val = phy_read(phydev, MII_ESTATUS);
    if (val < 0) return val;
    if (val & 0x2000) features |= SUPPORTED_1000baseT_Full;
    if (val & 0x1000) features |= SUPPORTED_1000baseT_Half;
  }
  // Replaces what phy_probe copied from the driver; all abilities are advertised until someone
  // narrows them.
  phydev->supported = features;
  phydev->advertising = features;
  return 0;
}

// Not meant to match by id: get_phy_device makes no device for an id read as all ones.
// phy_attach_direct binds it by hand.
struct phy_driver genphy_driver = {
    .phy_id = 0xffffffff,
    .name = "Generic PHY",
    .phy_id_mask = 0xffffffff,
    .features = 0,
    .config_init = genphy_config_init,
    .config_aneg = genphy_config_aneg,
    .read_status = genphy_read_status,
    .driver = {.name = "Generic PHY"},
};

int phy_init(void) {
  // The bus type must exist before a driver can be registered on it. As a subsys_initcall this
  // runs ahead of the module_init of built-in PHY drivers.
  int rc = mdio_bus_init();
  if (rc) return rc;
  rc = phy_driver_register(&genphy_driver);
  if (rc) printk(KERN_ERR "genphy: failed to register generic PHY driver\n");
  return rc;
}
subsys_initcall(phy_init);

}  // namespace

extern "C" {

EXPORT_SYMBOL(phy_device_create);
struct phy_device *phy_device_create(struct mii_bus *bus, int addr, int phy_id) {
  struct phy_device *dev = (struct phy_device *)kzalloc(sizeof *dev, GFP_KERNEL);
  if (!dev) return (struct phy_device *)ERR_PTR(-ENOMEM);
  // From here the reference count owns the memory, so the device is given up with phy_device_free
  // and not with kfree.
  device_initialize(&dev->dev);
  dev->dev.release = phy_device_release;
  dev->speed = 0;
  // Neither half nor full, until a status read or a forced mode sets it.
  dev->duplex = -1;
  dev->pause = dev->asym_pause = 0;
  dev->link = 1;
  dev->interface = PHY_INTERFACE_MODE_GMII;
  dev->autoneg = AUTONEG_ENABLE;
  dev->addr = addr;
  dev->phy_id = (u32)phy_id;
  dev->bus = bus;
  dev->dev.parent = bus->parent;
  dev->dev.bus = &mdio_bus_type;
  // Copied once, so the bus's irq table must be filled in before the device is made; a later
  // change there has no effect.
  dev->irq = bus->irq ? bus->irq[addr] : PHY_POLL;
  dev_set_name(&dev->dev, PHY_ID_FMT, bus->id, addr);
  dev->state = PHY_DOWN;
  mutex_init(&dev->lock);
  // Only prepared here; the first run is queued by phy_start_machine.
  INIT_DELAYED_WORK(&dev->state_queue, phy_state_machine);
  return dev;
}

EXPORT_SYMBOL(phy_device_free);
void phy_device_free(struct phy_device *phydev) { put_device(&phydev->dev); }

EXPORT_SYMBOL(get_phy_id);
// The first register is the upper half: 0x0141 and 0x0cc2 give 0x01410cc2. A failed read gives
// -EIO whatever the bus returned, and after a failure *phy_id may hold only half an id.
int get_phy_id(struct mii_bus *bus, int addr, u32 *phy_id) {
  int phy_reg = mdiobus_read(bus, addr, MII_PHYSID1);
  if (phy_reg < 0) return -EIO;
  *phy_id = (u32)(phy_reg & 0xffff) << 16;
  phy_reg = mdiobus_read(bus, addr, MII_PHYSID2);
  if (phy_reg < 0) return -EIO;
  *phy_id |= (u32)(phy_reg & 0xffff);
  return 0;
}

EXPORT_SYMBOL(get_phy_device);
// Has three results: a device, NULL when nothing answers, or an error pointer when the id cannot
// be read. Callers must check for both of the last two.
struct phy_device *get_phy_device(struct mii_bus *bus, int addr) {
  struct phy_device *dev = NULL;
  if (tova_get_forced_phy(bus, addr, &dev)) return dev;
  u32 phy_id = 0;
  int r = get_phy_id(bus, addr, &phy_id);
  if (r) return (struct phy_device *)ERR_PTR(r);
  // An id of (nearly) all ones: nothing answers at this address.
  if ((phy_id & 0x1fffffff) == 0x1fffffff) return NULL;
  return phy_device_create(bus, addr, (int)phy_id);
}

EXPORT_SYMBOL(phy_device_register);
int phy_device_register(struct phy_device *phydev) {
  // One PHY per address; a second one is refused and stays with the caller to free.
  if (phydev->bus->phy_map[phydev->addr]) return -EINVAL;
  // The slot is taken before device_add, which may already probe a driver, and is emptied again if
  // that fails.
  phydev->bus->phy_map[phydev->addr] = phydev;
  int err = device_add(&phydev->dev);
  if (err) {
    pr_err("phy %d failed to register\n", phydev->addr);
    phydev->bus->phy_map[phydev->addr] = NULL;
    return err;
  }
  device_create_file(&phydev->dev, &phy_id_attr);
  return 0;
}

EXPORT_SYMBOL(phy_driver_register);
int phy_driver_register(struct phy_driver *new_driver) {
  // The driver core uses only the embedded driver struct, so name, bus and the common probe and
  // remove are filled in before it is registered.
  new_driver->driver.name = new_driver->name;
  new_driver->driver.bus = &mdio_bus_type;
  new_driver->driver.probe = phy_probe;
  new_driver->driver.remove = phy_remove;
  int retval = driver_register(&new_driver->driver);
  if (retval) {
    printk(KERN_ERR "%s: Error %d in registering driver\n", new_driver->name, retval);
    return retval;
  }
  pr_debug("%s: Registered new driver\n", new_driver->name);
  return 0;
}

EXPORT_SYMBOL(phy_driver_unregister);
void phy_driver_unregister(struct phy_driver *drv) { driver_unregister(&drv->driver); }

EXPORT_SYMBOL(phy_attach_direct);
int phy_attach_direct(struct net_device *dev, struct phy_device *phydev, u32 flags, phy_interface_t interface) {
  struct device *d = &phydev->dev;
  // A PHY no driver took gets the generic one.
  if (!d->driver) {
    // The driver core is bypassed: the pointer is set and the probe called by hand, and phy_detach
    // undoes both the same way.
    d->driver = &genphy_driver.driver;
    int err = phy_probe(d);
    if (err < 0) {
      d->driver = NULL;
      return err;
    }
  }
  if (phydev->attached_dev) {
    dev_err(&dev->dev, "PHY already attached\n");
    return -EBUSY;
  }
  phydev->attached_dev = dev;
  phydev->dev_flags = flags;
  phydev->interface = interface;
  // Runs on every attach, not just at probe, so the set-up is applied again after a detach.
  if (phydev->drv->config_init) {
    int err = phydev->drv->config_init(phydev);
    if (err < 0) return err;
  }
  return 0;
}

EXPORT_SYMBOL(phy_detach);
void phy_detach(struct phy_device *phydev) {
  phydev->attached_dev = NULL;
  // The generic driver is let go again; a real driver stays bound.
  if (phydev->dev.driver == &genphy_driver.driver) {
    // phy_remove clears phydev->drv; with the driver pointer gone too, the next attach probes
    // again.
    phy_remove(&phydev->dev);
    phydev->dev.driver = NULL;
  }
}

EXPORT_SYMBOL(phy_connect_direct);
int phy_connect_direct(struct net_device *dev, struct phy_device *phydev, void (*handler)(struct net_device *),
                       u32 flags, phy_interface_t interface) {
  int rc = phy_attach_direct(dev, phydev, flags, interface);
  if (rc) return rc;
  // Must be set before the machine starts, because the machine calls adjust_link without a check
  // for NULL.
  phydev->adjust_link = handler;
  phy_start_machine(phydev, NULL);
  // The result is not needed for the fallback: if the line cannot be had, phy_start_interrupts
  // itself switches to polling.
  if (phydev->irq > 0) phy_start_interrupts(phydev);
  return 0;
}

EXPORT_SYMBOL(phy_disconnect);
void phy_disconnect(struct phy_device *phydev) {
  // Interrupts stop first, because phy_change queues the state machine and could start it again
  // after it was stopped. adjust_link is cleared only once neither can call it.
  if (phydev->irq > 0) phy_stop_interrupts(phydev);
  phy_stop_machine(phydev);
  phydev->adjust_link = NULL;
  phy_detach(phydev);
}

// ---- the generic clause-22 functions ----

EXPORT_SYMBOL(genphy_config_advert);
// Returns 1 if a register was written, 0 if the advertisement already stood, or a negative error.
// genphy_config_aneg uses this to avoid a needless restart, which would drop the link.
int genphy_config_advert(struct phy_device *phydev) {
  int changed = 0;
  phydev->advertising &= phydev->supported;
  u32 advertise = phydev->advertising;
  int adv = phy_read(phydev, MII_ADVERTISE);
  if (adv < 0) return adv;
  int oldadv = adv;
  // Only the mode and pause bits are rebuilt; the other bits of the register keep their value, so
  // an unchanged advertisement compares equal below.
  adv &= ~(ADVERTISE_ALL | ADVERTISE_100BASE4 | ADVERTISE_PAUSE_CAP | ADVERTISE_PAUSE_ASYM);
  if (advertise & ADVERTISED_10baseT_Half) adv |= ADVERTISE_10HALF;
  if (advertise & ADVERTISED_10baseT_Full) adv |= ADVERTISE_10FULL;
  if (advertise & ADVERTISED_100baseT_Half) adv |= ADVERTISE_100HALF;
  if (advertise & ADVERTISED_100baseT_Full) adv |= ADVERTISE_100FULL;
  if (advertise & ADVERTISED_Pause) adv |= ADVERTISE_PAUSE_CAP;
  if (advertise & ADVERTISED_Asym_Pause) adv |= ADVERTISE_PAUSE_ASYM;
  adv = tova_phy_advert_1000basex(phydev, adv);
  if (adv != oldadv) {
    int err = phy_write(phydev, MII_ADVERTISE, (u16)adv);
    if (err < 0) return err;
    changed = 1;
  }
  // Gigabit, where the PHY has it.
  if (phydev->supported & (SUPPORTED_1000baseT_Half | SUPPORTED_1000baseT_Full)) {
    adv = phy_read(phydev, MII_CTRL1000);
    if (adv < 0) return adv;
    oldadv = adv;
    adv &= ~(ADVERTISE_1000FULL | ADVERTISE_1000HALF);
    // The SUPPORTED_ and ADVERTISED_ masks share their bit positions, so the advertising word can
    // be tested with either.
    if (advertise & SUPPORTED_1000baseT_Half) adv |= ADVERTISE_1000HALF;
    if (advertise & SUPPORTED_1000baseT_Full) adv |= ADVERTISE_1000FULL;
    if (adv != oldadv) {
      int err = phy_write(phydev, MII_CTRL1000, (u16)adv);
      if (err < 0) return err;
      changed = 1;
    }
  }
  return changed;
}

EXPORT_SYMBOL(genphy_setup_forced);
int genphy_setup_forced(struct phy_device *phydev) {
  // Built from zero and not from the old value, so BMCR_ANENABLE is cleared and auto-negotiation
  // goes off. A speed other than 1000 or 100 sets no speed bit, which means 10.
  int ctl = 0;
  phydev->pause = phydev->asym_pause = 0;
  if (phydev->speed == SPEED_1000)
    ctl |= BMCR_SPEED1000;
  else if (phydev->speed == SPEED_100)
    ctl |= BMCR_SPEED100;
  if (phydev->duplex == DUPLEX_FULL) ctl |= BMCR_FULLDPLX;
  return phy_write(phydev, MII_BMCR, (u16)ctl);
}

EXPORT_SYMBOL(genphy_restart_aneg);
int genphy_restart_aneg(struct phy_device *phydev) {
  int ctl = phy_read(phydev, MII_BMCR);
  if (ctl < 0) return ctl;
  // The other control bits are kept. Isolation is lifted too, since an isolated PHY is cut off
  // from the MAC.
  ctl |= BMCR_ANENABLE | BMCR_ANRESTART;
  ctl &= ~BMCR_ISOLATE;
  return phy_write(phydev, MII_BMCR, (u16)ctl);
}

EXPORT_SYMBOL(genphy_config_aneg);
int genphy_config_aneg(struct phy_device *phydev) {
  if (phydev->autoneg != AUTONEG_ENABLE) return genphy_setup_forced(phydev);
  int result = genphy_config_advert(phydev);
  if (result < 0) return result;
  if (result == 0) {
    // The advertisement stands; auto-negotiation may still be off or the PHY isolated.
    int ctl = phy_read(phydev, MII_BMCR);
    if (ctl < 0) return ctl;
    // A restart is forced when auto-negotiation is off, as after genphy_setup_forced, or the PHY
    // is isolated; otherwise a good link is left alone.
    if (!(ctl & BMCR_ANENABLE) || (ctl & BMCR_ISOLATE)) result = 1;
  }
  if (result > 0) result = genphy_restart_aneg(phydev);
  return result;
}

EXPORT_SYMBOL(genphy_update_link);
int genphy_update_link(struct phy_device *phydev) {
  // The link bit latches low: the first read clears a past drop.
  int status = phy_read(phydev, MII_BMSR);
  if (status < 0) return status;
  // The second read gives the link as it is now, so a short drop between two calls is not
  // reported.
  status = phy_read(phydev, MII_BMSR);
  if (status < 0) return status;
  phydev->link = (status & BMSR_LSTATUS) ? 1 : 0;
  return 0;
}

// Speed and duplex of a link whose auto-negotiation is off, from BMCR.
EXPORT_SYMBOL(genphy_read_status_fixed);
int genphy_read_status_fixed(struct phy_device *phydev) {
    int bmcr = phy_read(phydev, MII_BMCR);
    if (bmcr < 0) return bmcr;
    phydev->duplex = (bmcr & BMCR_FULLDPLX) ? DUPLEX_FULL : DUPLEX_HALF;
    // The 1000 bit is tested first and wins if both speed bits are set.
    if (bmcr & BMCR_SPEED1000)
      phydev->speed = SPEED_1000;
    else if (bmcr & BMCR_SPEED100)
      phydev->speed = SPEED_100;
    else
      phydev->speed = SPEED_10;
    phydev->pause = phydev->asym_pause = 0;
  return 0;
}

EXPORT_SYMBOL(genphy_read_status);
int genphy_read_status(struct phy_device *phydev) {
  int err = genphy_update_link(phydev);
  if (err) return err;
  if (phydev->autoneg == AUTONEG_ENABLE) {
    int lpagb = 0;
    if (phydev->supported & (SUPPORTED_1000baseT_Half | SUPPORTED_1000baseT_Full)) {
      lpagb = phy_read(phydev, MII_STAT1000);
      if (lpagb < 0) return lpagb;
      int adv = phy_read(phydev, MII_CTRL1000);
      if (adv < 0) return adv;
      // In the status register the partner's gigabit bits sit two places above ours:
      // ADVERTISE_1000FULL, 0x0200, shifted by 2 is 0x0800, LPA_1000FULL. What remains is what
      // both ends offer.
      lpagb &= adv << 2;
    }
    int lpa = phy_read(phydev, MII_LPA);
    if (lpa < 0) return lpa;
    int adv = phy_read(phydev, MII_ADVERTISE);
    if (adv < 0) return adv;
    lpa &= adv;
    // The lowest mode is the starting point, so a link with no common bit set is reported as
    // 10/half unless the board's default mode changes it.
    phydev->speed = SPEED_10;
    phydev->duplex = DUPLEX_HALF;
    phydev->pause = phydev->asym_pause = 0;
    tova_phy_default_mode(phydev);
    // The fastest common mode wins, full before half. If both ends offer 1000/full and 100/full,
    // the 100 bits are never looked at.
    if (lpagb & (LPA_1000FULL | LPA_1000HALF)) {
      phydev->speed = SPEED_1000;
      if (lpagb & LPA_1000FULL) phydev->duplex = DUPLEX_FULL;
    } else if (lpa & (LPA_100FULL | LPA_100HALF)) {
      phydev->speed = SPEED_100;
      if (lpa & LPA_100FULL) phydev->duplex = DUPLEX_FULL;
    } else if (lpa & LPA_10FULL) {
      phydev->duplex = DUPLEX_FULL;
    }
    // Pause frames exist only in full duplex, so at half duplex both flags keep the 0 set above.
    if (phydev->duplex == DUPLEX_FULL) {
      phydev->pause = lpa & LPA_PAUSE_CAP ? 1 : 0;
      phydev->asym_pause = lpa & LPA_PAUSE_ASYM ? 1 : 0;
    }
  } else {
    err = genphy_read_status_fixed(phydev);
    if (err < 0) return err;
  }
  // Called last, when link, speed and duplex are all up to date; an earlier read error skips it.
  tova_phy_link_led(phydev);
  return 0;
}

}  // extern "C"
