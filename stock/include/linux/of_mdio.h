#pragma once
// MDIO buses and PHYs described by the device tree.
#include "linux/of.h"
#include "linux/phy.h"

#ifdef __cplusplus
extern "C" {
#endif
int of_mdiobus_register(struct mii_bus *mdio, struct device_node *np);
struct phy_device *of_phy_find_device(struct device_node *phy_np);
struct phy_device *of_phy_connect(struct net_device *dev, struct device_node *phy_np,
                                  void (*hndlr)(struct net_device *), u32 flags, phy_interface_t iface);
#ifdef __cplusplus
}
#endif
