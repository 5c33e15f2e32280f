// The board's PHYs: the link at address 2 of the SoC's MDIO bus has no PHY
// that can be read, so the library makes an 88E1111 there and keeps its link
// up at 1000 Mb/s full duplex; the Ethernet driver leaves the MAC alone for it.
// PHY power follows the interface, the link LED and the PHY interrupt mask are
// CPLD signals, the Marvell PHYs get the board's LED settings, links other than
// the management port's (address 1) are gigabit only, and the library prints
// no link messages.
#include "linux/kernel.h"
#include "linux/netdevice.h"
#include "linux/phy.h"
#include "linux/string.h"
#include "tova/phy.h"
#include "tova/serial.h"

#define MII_M1011_IMASK 0x12
#define MII_M1011_IMASK_INIT 0x6400
#define MII_M1011_IMASK_CLEAR 0x0000
#define MII_M1011_PHY_SCR 0x10
#define MII_M1011_PHY_SCR_AUTO_CROSS 0x0060
#define MII_M1111_PHY_LED_CONTROL 0x18
#define MII_M1111_PHY_LED_DIRECT 0x4100
#define MII_MARVELL_PHY_PAGE 22
#define TOVA_MGMT_PHY_ADDR 1
#define TOVA_10_100_MODES 0x0000000fu

extern "C" {

int tova_get_forced_phy(struct mii_bus *bus, int addr, struct phy_device **out) {
  if (!bus->name || strcmp(bus->name, TOVA_MDIO_BUS_NAME) || addr != TOVA_FORCED_PHY_ADDR) return 0;
  struct phy_device *phydev = phy_device_create(bus, addr, TOVA_FORCED_PHY_ID);
  if (IS_ERR(phydev)) phydev = NULL;
  if (phydev) phydev->forced_link = 1;
  *out = phydev;
  return 1;
}

void tova_phy_probe(struct phy_device *phydev) {
  if (phydev->addr != TOVA_MGMT_PHY_ADDR) {
    phydev->supported &= ~TOVA_10_100_MODES;
    phydev->advertising &= ~TOVA_10_100_MODES;
  }
  printk(KERN_INFO "QEL: phy %d feat %08x supported %08x advert %08x\n", phydev->addr, phydev->drv->features,
         phydev->supported, phydev->advertising);
}

void tova_phy_start(struct phy_device *phydev) {
  int bmcr = phy_read(phydev, MII_BMCR);
  if (bmcr >= 0) phy_write(phydev, MII_BMCR, (u16)(bmcr & ~BMCR_PDOWN));
}

void tova_phy_stop(struct phy_device *phydev) {
  int bmcr = phy_read(phydev, MII_BMCR);
  if (bmcr >= 0) phy_write(phydev, MII_BMCR, (u16)(bmcr | BMCR_PDOWN));
  netif_carrier_off(phydev->attached_dev);
  tova_cpld_update(CPLD_CP_LED_CONTROL, 0, CPLD_CP_LED_ETH_LINK_OFF);
}

int tova_phy_force_link(struct phy_device *phydev) {
  if (!phydev->forced_link) return 0;
  phydev->link = 1;
  phydev->state = PHY_RUNNING;
  netif_carrier_on(phydev->attached_dev);
  return 1;
}

int tova_phy_stays_running(struct phy_device *phydev) { return phydev->forced_link; }

void tova_phy_default_mode(struct phy_device *phydev) {
  if (!phydev->forced_link) return;
  phydev->speed = SPEED_1000;
  phydev->duplex = DUPLEX_FULL;
}

void tova_phy_link_led(struct phy_device *phydev) {
  if (phydev->link && phydev->duplex == DUPLEX_FULL)
    tova_cpld_update(CPLD_CP_LED_CONTROL, CPLD_CP_LED_ETH_LINK_OFF, 0);
  else
    tova_cpld_update(CPLD_CP_LED_CONTROL, 0, CPLD_CP_LED_ETH_LINK_OFF);
}

int tova_phy_advert_1000basex(struct phy_device *phydev, int adv) {
  if (!phydev->advert_1000basex) return adv;
  if (phydev->advertising & ADVERTISED_1000baseT_Half) adv |= ADVERTISE_1000XHALF;
  if (phydev->advertising & ADVERTISED_1000baseT_Full) adv |= ADVERTISE_1000XFULL;
  return adv;
}

void tova_marvell_forced_mode(struct phy_device *phydev, int lpa) {
  if (!phydev->forced_link) return;
  phydev->speed = SPEED_1000;
  phydev->duplex = DUPLEX_FULL;
  phydev->pause = lpa & LPA_PAUSE_CAP ? 1 : 0;
  phydev->asym_pause = lpa & LPA_PAUSE_ASYM ? 1 : 0;
}

// The LEDs' mode in page 3, register 16, bits 11-8.
int tova_m88e1111_config_init(struct phy_device *phydev) {
  int err = phy_write(phydev, MII_MARVELL_PHY_PAGE, 3);
  if (err < 0) return err;
  int v = phy_read(phydev, 16);
  if (v < 0) return v;
  err = phy_write(phydev, 16, (u16)((v & 0xf0ff) | 0x0e00));
  if (err < 0) return err;
  return phy_write(phydev, MII_MARVELL_PHY_PAGE, 0);
}

int tova_adjust_link_skip(struct net_device *, struct phy_device *phydev) { return phydev && phydev->forced_link; }

// No software reset and no errata sequence: automatic crossover, LEDs under
// direct control, then the generic set-up.
int marvell_config_aneg(struct phy_device *phydev) {
  int err = phy_write(phydev, MII_M1011_PHY_SCR, MII_M1011_PHY_SCR_AUTO_CROSS);
  if (err < 0) return err;
  err = phy_write(phydev, MII_M1111_PHY_LED_CONTROL, MII_M1111_PHY_LED_DIRECT);
  if (err < 0) return err;
  err = genphy_config_aneg(phydev);
  if (err < 0) return err;
  if (phydev->autoneg != AUTONEG_ENABLE) {
    int bmcr = phy_read(phydev, MII_BMCR);
    if (bmcr < 0) return bmcr;
    err = phy_write(phydev, MII_BMCR, (u16)(bmcr | BMCR_RESET));
    if (err < 0) return err;
  }
  return 0;
}

// The PHY's interrupt reaches the SoC through the CPLD, which masks it unless
// told otherwise.
int marvell_config_intr(struct phy_device *phydev) {
  int err = phy_write(phydev, MII_M1011_IMASK,
                      phydev->interrupts == PHY_INTERRUPT_ENABLED ? MII_M1011_IMASK_INIT : MII_M1011_IMASK_CLEAR);
  if (phydev->interrupts == PHY_INTERRUPT_ENABLED)
    tova_cpld_update(CPLD_RP_LOCINT_MASK, CPLD_RP_LOCINT_PHY, 0);
  else
    tova_cpld_update(CPLD_RP_LOCINT_MASK, 0, CPLD_RP_LOCINT_PHY);
  return err;
}

// The board prints no link up/down messages.
void phy_print_status(struct phy_device *) {}

}  // extern "C"
