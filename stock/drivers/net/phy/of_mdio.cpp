// MDIO buses and PHYs from the device tree: a bus registers only the PHYs its
// node's children name, each with the interrupt the child gives (or polled).
#include "asm/prom.h"
#include "linux/export.h"
#include "linux/irq.h"
#include "linux/kernel.h"
#include "linux/of_mdio.h"

namespace {

int match_of_node(struct device *dev, void *phy_np) {
  return (long)dev->of_node == (long)phy_np;
}

}  // namespace

extern "C" {

EXPORT_SYMBOL(of_mdiobus_register);
int of_mdiobus_register(struct mii_bus *mdio, struct device_node *np) {
  // Only the PHYs of the tree: no scan of the other addresses.
  mdio->phy_mask = ~0u;
  if (mdio->irq)
    for (int i = 0; i < PHY_MAX_ADDR; i++) mdio->irq[i] = PHY_POLL;
  int rc = mdiobus_register(mdio);
  if (rc) return rc;
  struct device_node *child;
  for_each_child_of_node(np, child) {
    int len;
    const __be32 *addr = (const __be32 *)of_get_property(child, "reg", &len);
    if (!addr || len < (int)sizeof(*addr)) {
      dev_err(&mdio->dev, "%s has invalid PHY address\n", child->full_name);
      continue;
    }
    int a = (int)be32_to_cpup(addr);
    if (a < 0 || a >= PHY_MAX_ADDR) continue;
    if (mdio->irq) {
      mdio->irq[a] = (int)irq_of_parse_and_map(child, 0);
      if (!mdio->irq[a]) mdio->irq[a] = PHY_POLL;
    }
    struct phy_device *phy = get_phy_device(mdio, a);
    if (!phy || IS_ERR(phy)) {
      dev_err(&mdio->dev, "error probing PHY at address %i\n", a);
      continue;
    }
    phy->irq = mdio->irq ? mdio->irq[a] : PHY_POLL;
    // The PHY keeps its node's offset; the node record itself goes back.
    phy->dev.of_node = (void *)(long)child->offset;
    if (phy_device_register(phy)) {
      phy_device_free(phy);
      continue;
    }
  }
  return 0;
}

EXPORT_SYMBOL(of_phy_find_device);
struct phy_device *of_phy_find_device(struct device_node *phy_np) {
  if (!phy_np) return NULL;
  struct device *d = bus_find_device(&mdio_bus_type, NULL, (void *)(long)phy_np->offset, match_of_node);
  return d ? to_phy_device(d) : NULL;
}

EXPORT_SYMBOL(of_phy_connect);
struct phy_device *of_phy_connect(struct net_device *dev, struct device_node *phy_np,
                                  void (*hndlr)(struct net_device *), u32 flags, phy_interface_t iface) {
  struct phy_device *phy = of_phy_find_device(phy_np);
  if (!phy) return NULL;
  return phy_connect_direct(dev, phy, hndlr, flags, iface) ? NULL : phy;
}

}  // extern "C"
