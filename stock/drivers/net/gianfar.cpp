// The eTSEC Ethernet driver, as far as its PHY reaches: each "gianfar" node
// becomes ethN; opening the interface connects the PHY named by "phy-handle"
// and starts it, closing stops and disconnects it; adjust_link sets the MAC's
// interface mode and duplex for the link the PHY library reports.
#include "asm/io.h"
#include "asm/prom.h"
#include "linux/export.h"
#include "linux/init.h"
#include "linux/irqflags.h"
#include "linux/kernel.h"
#include "linux/netdevice.h"
#include "linux/of_mdio.h"
#include "tova/phy.h"

#define ECNTRL_R100 0x00000008
#define ECNTRL_REDUCED_MODE 0x00000010
#define ECNTRL_SGMII_MODE 0x00000002
#define MACCFG2_FULL_DUPLEX 0x00000001
#define MACCFG2_IF 0x00000300
#define MACCFG2_MII 0x00000100
#define MACCFG2_GMII 0x00000200
#define GFAR_ECNTRL 0x020
#define GFAR_MACCFG2 0x504

// The 10 and 100 modes; init_phy adds gigabit, in full duplex only.
#define GFAR_SUPPORTED                                                                                 \
  (SUPPORTED_10baseT_Half | SUPPORTED_10baseT_Full | SUPPORTED_100baseT_Half | SUPPORTED_100baseT_Full | \
   SUPPORTED_Autoneg | SUPPORTED_MII)

namespace {

// Lives in the private area of the net_device and is freed with it.
struct gfar_private {
  void __iomem *regs;
  struct net_device *ndev;
  u32 phy_handle;  // 0: none
  // Set while the interface is open, NULL otherwise.
  struct phy_device *phydev;
  // Link state last applied. A duplex of -1 matches no real value, so the first link after opening
  // or after a loss programs the MAC afresh.
  int oldlink, oldspeed, oldduplex;
};

u32 gfar_read(struct gfar_private *priv, u32 off) {
  return in_be32((u32 __iomem *)((char __iomem *)priv->regs + off));
}
void gfar_write(struct gfar_private *priv, u32 off, u32 v) {
  out_be32((u32 __iomem *)((char __iomem *)priv->regs + off), v);
}

// Reports the mode found in ECNTRL, whose mode bits this driver does not change. SGMII is tested
// first, so it wins if both bits are on.
phy_interface_t gfar_get_interface(struct gfar_private *priv) {
  u32 ecntrl = gfar_read(priv, GFAR_ECNTRL);
  if (ecntrl & ECNTRL_SGMII_MODE) return PHY_INTERFACE_MODE_SGMII;
  if (ecntrl & ECNTRL_REDUCED_MODE) return PHY_INTERFACE_MODE_RGMII;
  return PHY_INTERFACE_MODE_GMII;
}

// Called by the PHY library, to which init_phy hands it. Compares the link with the old* fields
// and alters only what differs. Going from 1000 to 100 at full duplex turns the MACCFG2 mode and
// duplex bits from 0x201 to 0x101 and sets ECNTRL_R100.
void adjust_link(struct net_device *dev) {
  struct gfar_private *priv = (struct gfar_private *)netdev_priv(dev);
  struct phy_device *phydev = priv->phydev;
  // The board can claim the event; then this function touches neither the MAC nor the old* fields.
  if (tova_adjust_link_skip(dev, phydev)) return;
  unsigned long flags;
  int new_state = 0;
  local_irq_save(flags);
  if (phydev->link) {
    u32 tempval = gfar_read(priv, GFAR_MACCFG2);
    u32 ecntrl = gfar_read(priv, GFAR_ECNTRL);
    // Full duplex where the link has it, else half.
    if (phydev->duplex != priv->oldduplex) {
      new_state = 1;
      if (!phydev->duplex)
        tempval &= ~MACCFG2_FULL_DUPLEX;
      else
        tempval |= MACCFG2_FULL_DUPLEX;
      priv->oldduplex = phydev->duplex;
    }
    if (phydev->speed != priv->oldspeed) {
      new_state = 1;
      switch (phydev->speed) {
        case 1000:
          tempval = (tempval & ~MACCFG2_IF) | MACCFG2_GMII;
          ecntrl &= ~ECNTRL_R100;
          break;
        case 100:
        case 10:
          tempval = (tempval & ~MACCFG2_IF) | MACCFG2_MII;
          // Reduced mode tells 10 from 100.
          if (phydev->speed == SPEED_100)
            ecntrl |= ECNTRL_R100;
          else
            ecntrl &= ~ECNTRL_R100;
          break;
        // The mode bits stay as they are, but the speed is still recorded, so the warning is not
        // repeated until the speed changes.
        default:
          printk(KERN_WARNING "%s: Ack!  Speed (%d) is not 10/100/1000!\n", dev->name, phydev->speed);
          break;
      }
      priv->oldspeed = phydev->speed;
    }
    // Both registers are written on each call with the link up, even when nothing changed.
    gfar_write(priv, GFAR_MACCFG2, tempval);
    gfar_write(priv, GFAR_ECNTRL, ecntrl);
    if (!priv->oldlink) {
      new_state = 1;
      priv->oldlink = 1;
    }
  } else if (priv->oldlink) {
    // Forgets the old state so that the next link-up sets speed and duplex again; the registers
    // are left alone.
    new_state = 1;
    priv->oldlink = 0;
    priv->oldspeed = 0;
    priv->oldduplex = -1;
  }
  if (new_state) phy_print_status(phydev);
  local_irq_restore(flags);
}

int init_phy(struct net_device *dev) {
  struct gfar_private *priv = (struct gfar_private *)netdev_priv(dev);
  u32 gigabit_support = SUPPORTED_1000baseT_Full;
  priv->oldlink = 0;
  priv->oldspeed = 0;
  priv->oldduplex = -1;
  struct device_node *phy_node = priv->phy_handle ? of_find_node_by_phandle(priv->phy_handle) : NULL;
  priv->phydev = of_phy_connect(dev, phy_node, adjust_link, 0, gfar_get_interface(priv));
  // Gives back the reference taken by the lookup; of_node_put accepts NULL.
  of_node_put(phy_node);
  if (!priv->phydev) {
    dev_err(&dev->dev, "could not attach to PHY\n");
    return -ENODEV;
  }
  // What the controller cannot do goes.
  priv->phydev->supported &= (GFAR_SUPPORTED | gigabit_support);
  // Advertises no more than is left, or the PHY could agree on a mode the MAC lacks.
  priv->phydev->advertising = priv->phydev->supported;
  return 0;
}

int gfar_enet_open(struct net_device *dev) {
  struct gfar_private *priv = (struct gfar_private *)netdev_priv(dev);
  int err = init_phy(dev);
  if (err) return err;
  // Started only after init_phy has trimmed the advertised modes, so that negotiation uses them.
  phy_start(priv->phydev);
  return 0;
}

int gfar_close(struct net_device *dev) {
  struct gfar_private *priv = (struct gfar_private *)netdev_priv(dev);
  phy_stop(priv->phydev);
  phy_disconnect(priv->phydev);
  // Makes gfar_gsettings answer -ENODEV until the next open.
  priv->phydev = NULL;
  return 0;
}

int gfar_gsettings(struct net_device *dev, struct ethtool_cmd *cmd) {
  struct gfar_private *priv = (struct gfar_private *)netdev_priv(dev);
  if (!priv->phydev) return -ENODEV;
  return phy_ethtool_gset(priv->phydev, cmd);
}

// The controller's transmit rings are not modelled: a frame handed to the
// port is counted as dropped.
netdev_tx_t gfar_start_xmit(struct sk_buff *skb, struct net_device *dev) {
  dev->stats.tx_dropped++;
  // NETDEV_TX_OK tells the stack that the driver has taken the buffer, so it must be freed here.
  dev_kfree_skb(skb);
  return NETDEV_TX_OK;
}

const struct net_device_ops gfar_netdev_ops = {
    .ndo_open = gfar_enet_open,
    .ndo_stop = gfar_close,
    .ndo_start_xmit = gfar_start_xmit,
};

const struct ethtool_ops gfar_ethtool_ops = {
    .get_settings = gfar_gsettings,
};

int gfar_probe(struct device_node *np) {
  int len, err;
  const __be32 *reg = (const __be32 *)of_get_property(np, "reg", &len);
  if (!reg || len < 8) return -EINVAL;
  // The private area comes zeroed, so phy_handle stays 0 when the node has no phy-handle.
  struct net_device *dev = alloc_etherdev(sizeof(struct gfar_private));
  if (!dev) return -ENOMEM;
  struct gfar_private *priv = (struct gfar_private *)netdev_priv(dev);
  priv->ndev = dev;
  priv->regs = ioremap((phys_addr_t)of_translate_address(np, reg), be32_to_cpu(reg[1]));
  if (!priv->regs) {
    err = -ENOMEM;
    goto free_dev;
  }
  {
    const __be32 *ph = (const __be32 *)of_get_property(np, "phy-handle", &len);
    if (ph && len >= 4) priv->phy_handle = be32_to_cpup(ph);
  }
  // In place before registration, as the interface can be opened as soon as that is done.
  dev->netdev_ops = &gfar_netdev_ops;
  dev->ethtool_ops = &gfar_ethtool_ops;
  err = register_netdev(dev);
  if (err) {
    printk(KERN_ERR "%s: Cannot register net device, aborting.\n", dev->name);
    goto unmap;
  }
  // The carrier starts down; the PHY library brings it up.
  netif_carrier_off(dev);
  printk(KERN_INFO "%s: Gianfar Ethernet Controller\n", dev->name);
  return 0;

unmap:
  iounmap(priv->regs);
free_dev:
  free_netdev(dev);
  return err;
}

int gfar_init(void) {
  struct device_node *np;
  // A node must match on both device type and compatible string. Failures are not passed on, so
  // the other ports still come up.
  for_each_compatible_node(np, "network", "gianfar") gfar_probe(np);
  return 0;
}
module_init(gfar_init);

}  // namespace
