#pragma once
// The board's steps in the PHY library, the Marvell PHY driver and the
// Ethernet driver: the PHY at address 2 of the SoC's MDIO bus, made without
// reading it and kept up at 1000 Mb/s full duplex; PHY power, the link LED and
// the PHY interrupt mask through the CPLD; the board's PHY settings.
#include "linux/types.h"

#define TOVA_FORCED_PHY_ID 0x01410cc1  // Marvell 88E1111
#define TOVA_FORCED_PHY_ADDR 2
#define TOVA_MDIO_BUS_NAME "Freescale PowerQUICC MII Bus"

struct mii_bus;
struct phy_device;
struct net_device;

#ifdef __cplusplus
extern "C" {
#endif
// get_phy_device: 1 when the board made the device itself (*out: the device,
// or null when it could not be made); 0 for the stock path.
int tova_get_forced_phy(struct mii_bus *bus, int addr, struct phy_device **out);
// phy_probe, after the driver's features are copied.
void tova_phy_probe(struct phy_device *phydev);
// phy_start after its state change; phy_stop before its stock steps.
void tova_phy_start(struct phy_device *phydev);
void tova_phy_stop(struct phy_device *phydev);
// The state machine: a forced PHY's link comes up (link, RUNNING, carrier);
// 1 when it did.
int tova_phy_force_link(struct phy_device *phydev);
// A polled PHY in RUNNING is read again at the next run, except the forced one.
int tova_phy_stays_running(struct phy_device *phydev);
// genphy_read_status: the defaults before the partner's abilities apply, and
// the link LED at its successful end.
void tova_phy_default_mode(struct phy_device *phydev);
void tova_phy_link_led(struct phy_device *phydev);
// genphy_config_advert: register 4 with the 1000BASE-X abilities.
int tova_phy_advert_1000basex(struct phy_device *phydev, int adv);
// marvell_read_status, after the stock decoding (lpa: partner & own abilities).
void tova_marvell_forced_mode(struct phy_device *phydev, int lpa);
// m88e1111_config_init before its stock steps.
int tova_m88e1111_config_init(struct phy_device *phydev);
// The Ethernet driver's adjust_link: 1 when it must leave the MAC alone.
int tova_adjust_link_skip(struct net_device *dev, struct phy_device *phydev);
// Replacements of the Marvell driver's functions.
int marvell_config_aneg(struct phy_device *phydev);
int marvell_config_intr(struct phy_device *phydev);
#ifdef __cplusplus
}
#endif
