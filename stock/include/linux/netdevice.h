#pragma once
// Network devices, as far as the Ethernet drivers and the PHY library reach:
// registration as ethN, opening and closing through the interface flags, the
// carrier, and the class directory /sys/class/net/<name>.
#include "linux/bitops.h"
#include "linux/device.h"
#include "linux/ethtool.h"
#include "linux/types.h"

#define IFNAMSIZ 16

#define IFF_UP 0x1
#define IFF_BROADCAST 0x2
#define IFF_DEBUG 0x4
#define IFF_NOTRAILERS 0x20
#define IFF_RUNNING 0x40
#define IFF_NOARP 0x80
#define IFF_PROMISC 0x100
#define IFF_ALLMULTI 0x200
#define IFF_MULTICAST 0x1000
#define IFF_PORTSEL 0x2000
#define IFF_AUTOMEDIA 0x4000
#define IFF_DYNAMIC 0x8000

enum netdev_state_t {
  __LINK_STATE_START,
  __LINK_STATE_PRESENT,
  __LINK_STATE_NOCARRIER,
};

enum {
  IF_OPER_UNKNOWN,
  IF_OPER_NOTPRESENT,
  IF_OPER_DOWN,
  IF_OPER_LOWERLAYERDOWN,
  IF_OPER_TESTING,
  IF_OPER_DORMANT,
  IF_OPER_UP,
};

struct net_device;

struct net_device_ops {
  int (*ndo_open)(struct net_device *dev);
  int (*ndo_stop)(struct net_device *dev);
};

struct ethtool_ops {
  int (*get_settings)(struct net_device *dev, struct ethtool_cmd *cmd);
};

struct net_device {
  char name[IFNAMSIZ];
  unsigned long state;
  int ifindex;
  unsigned int flags;
  unsigned char operstate;
  const struct net_device_ops *netdev_ops;
  const struct ethtool_ops *ethtool_ops;
  struct device dev;
  int registered;
  void *priv;
};

#define SET_NETDEV_DEV(net, pdev) ((net)->dev.parent = (pdev))

static inline void *netdev_priv(const struct net_device *dev) { return dev->priv; }
static inline int netif_running(const struct net_device *dev) { return test_bit(__LINK_STATE_START, &dev->state); }
static inline int netif_carrier_ok(const struct net_device *dev) {
  return !test_bit(__LINK_STATE_NOCARRIER, &dev->state);
}

#ifdef __cplusplus
extern "C" {
#endif
struct net_device *alloc_etherdev(int sizeof_priv);
void free_netdev(struct net_device *dev);
int register_netdev(struct net_device *dev);
void unregister_netdev(struct net_device *dev);
int dev_change_flags(struct net_device *dev, unsigned int flags);
void netif_carrier_on(struct net_device *dev);
void netif_carrier_off(struct net_device *dev);
void rtnl_lock(void);
void rtnl_unlock(void);
int rtnl_trylock(void);
#ifdef __cplusplus
}
#endif
