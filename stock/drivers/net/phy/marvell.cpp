// The Marvell gigabit PHY driver: the 88E1111 and the 88E1112. Auto-
// negotiation set-up and the interrupt enable are the board's (tova/phy.h).
#include "linux/export.h"
#include "linux/init.h"
#include "linux/kernel.h"
#include "linux/phy.h"
#include "tova/phy.h"

// Drives two Marvell gigabit PHYs through one table of drivers that share interrupt handling and
// set-up and differ in how the link is read. Registration at init lets the MDIO bus match devices
// to the entries by id. The PHY core then calls the hooks: config_init on attach, config_aneg when
// a mode is set, and read_status from the state machine. No state is kept here; results go into
// the phy_device, and failed register reads come back as negative values.
#define MII_M1011_IEVENT 0x13
#define MII_M1011_PHY_STATUS 0x11
#define MII_M1011_PHY_STATUS_1000 0x8000
#define MII_M1011_PHY_STATUS_100 0x4000
#define MII_M1011_PHY_STATUS_SPD_MASK 0xc000
#define MII_M1011_PHY_STATUS_FULLDUPLEX 0x2000

namespace {

int marvell_ack_interrupt(struct phy_device *phydev) {
  // Reading the event register clears it.
  int err = phy_read(phydev, MII_M1011_IEVENT);
  // The event bits are dropped on success, because phy_change and the resume path treat a nonzero
  // result as an error.
  return err < 0 ? err : 0;
}

int m88e1111_config_init(struct phy_device *phydev) {
  int err = tova_m88e1111_config_init(phydev);
  if (err < 0) return err;
  // The MAC side here is GMII: no delay or mode changes, just a reset to
  // apply the settings.
  err = phy_write(phydev, MII_BMCR, BMCR_RESET);
  return err < 0 ? err : 0;
}

int marvell_read_status(struct phy_device *phydev) {
  int err = genphy_update_link(phydev);
  if (err) return err;
  // With auto-negotiation on, speed and duplex come from the PHY's own status register; otherwise
  // BMCR holds the mode that was set.
  if (AUTONEG_ENABLE == phydev->autoneg) {
    int status = phy_read(phydev, MII_M1011_PHY_STATUS);
    if (status < 0) return status;
    int lpa = phy_read(phydev, MII_LPA);
    if (lpa < 0) return lpa;
    int adv = phy_read(phydev, MII_ADVERTISE);
    if (adv < 0) return adv;
    // A pause ability counts only if both ends advertise it, so the partner's word is masked with
    // ours.
    lpa &= adv;
    phydev->duplex = (status & MII_M1011_PHY_STATUS_FULLDUPLEX) ? DUPLEX_FULL : DUPLEX_HALF;
    // With only the two speed bits left, 0x8000 gives 1000 and 0x4000 gives 100; 0 and 0xc000 both
    // fall to 10.
    status &= MII_M1011_PHY_STATUS_SPD_MASK;
    phydev->pause = phydev->asym_pause = 0;
    switch (status) {
      case MII_M1011_PHY_STATUS_1000:
        phydev->speed = SPEED_1000;
        break;
      case MII_M1011_PHY_STATUS_100:
        phydev->speed = SPEED_100;
        break;
      default:
        phydev->speed = SPEED_10;
        break;
    }
    if (phydev->duplex == DUPLEX_FULL) {
      phydev->pause = lpa & LPA_PAUSE_CAP ? 1 : 0;
      phydev->asym_pause = lpa & LPA_PAUSE_ASYM ? 1 : 0;
    }
    tova_marvell_forced_mode(phydev, lpa);
  } else {
    err = genphy_read_status_fixed(phydev);
    if (err < 0) return err;
  }
  return 0;
}

// The mask ignores the low four id bits, so 0x01410cc0 to 0x01410ccf all take the second entry.
struct phy_driver marvell_drivers[] = {
    {
        .phy_id = 0x01410c90,
        .name = "Marvell 88E1112",
        .phy_id_mask = 0xfffffff0,
        .features = PHY_GBIT_FEATURES,
        .flags = PHY_HAS_INTERRUPT,
        .config_init = m88e1111_config_init,
        .config_aneg = marvell_config_aneg,
        .read_status = genphy_read_status,
        .ack_interrupt = marvell_ack_interrupt,
        .config_intr = marvell_config_intr,
    },
    {
        .phy_id = 0x01410cc0,
        .name = "Marvell 88E1111",
        .phy_id_mask = 0xfffffff0,
        .features = PHY_GBIT_FEATURES,
        .flags = PHY_HAS_INTERRUPT,
        .config_init = m88e1111_config_init,
        .config_aneg = marvell_config_aneg,
        .read_status = marvell_read_status,
        .ack_interrupt = marvell_ack_interrupt,
        .config_intr = marvell_config_intr,
    },
};

int marvell_init(void) {
  for (unsigned i = 0; i < ARRAY_SIZE(marvell_drivers); i++) {
    int ret = phy_driver_register(&marvell_drivers[i]);
    // All or nothing: if entry 1 fails, i steps back to 0 and entry 0 is unregistered; if entry 0
    // fails, there is nothing to undo.
    if (ret) {
      while (i-- > 0) phy_driver_unregister(&marvell_drivers[i]);
      return ret;
    }
  }
  return 0;
}
module_init(marvell_init);

}  // namespace
