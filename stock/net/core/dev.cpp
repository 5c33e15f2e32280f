// Network devices: registration under ethN, opening and closing through the
// interface flags (rtnl held), the carrier and the operational state, and the
// attributes of /sys/class/net/<name>.
#include "linux/capability.h"
#include "linux/export.h"
#include "linux/init.h"
#include "linux/kernel.h"
#include "linux/list.h"
#include "linux/mutex.h"
#include "linux/netdevice.h"
#include "linux/slab.h"
#include "linux/string.h"

namespace {

struct dev_class *net_class;
int last_ifindex;
// Registered devices by name, for the ethN allocation.
struct net_device *registered[32];

const char *const operstates[] = {"unknown", "notpresent", "down", "lowerlayerdown", "testing", "dormant", "up"};

struct net_device *to_net_dev(struct device *d) { return container_of(d, struct net_device, dev); }

void netdev_release(struct device *d) { kfree(to_net_dev(d)); }

// The lowest free number for a name pattern such as "eth%d".
int dev_alloc_name(struct net_device *dev) {
  char pattern[IFNAMSIZ];
  strlcpy(pattern, dev->name, sizeof pattern);
  if (!strchr(pattern, '%')) return 0;
  for (int i = 0; i < 32; i++) {
    char name[IFNAMSIZ];
    snprintf(name, sizeof name, pattern, i);
    bool used = false;
    for (struct net_device *d : registered)
      if (d && !strcmp(d->name, name)) used = true;
    if (!used) {
      strlcpy(dev->name, name, sizeof dev->name);
      return i;
    }
  }
  return -ENFILE;
}

int __dev_open(struct net_device *dev) {
  if (!test_bit(__LINK_STATE_PRESENT, &dev->state)) return -ENODEV;
  set_bit(__LINK_STATE_START, &dev->state);
  int ret = dev->netdev_ops->ndo_open ? dev->netdev_ops->ndo_open(dev) : 0;
  if (ret) {
    clear_bit(__LINK_STATE_START, &dev->state);
    return ret;
  }
  dev->flags |= IFF_UP;
  return 0;
}

int __dev_close(struct net_device *dev) {
  clear_bit(__LINK_STATE_START, &dev->state);
  if (dev->netdev_ops->ndo_stop) dev->netdev_ops->ndo_stop(dev);
  dev->flags &= ~IFF_UP;
  return 0;
}

void set_operstate(struct net_device *dev) {
  __atomic_store_n(&dev->operstate, netif_carrier_ok(dev) ? IF_OPER_UP : IF_OPER_DOWN, __ATOMIC_RELAXED);
}

// ---- /sys/class/net/<name> ----

ssize_t ifindex_show(struct device *d, struct device_attribute *, char *buf) {
  return sprintf(buf, "%d\n", to_net_dev(d)->ifindex);
}

ssize_t flags_show(struct device *d, struct device_attribute *, char *buf) {
  return sprintf(buf, "%#x\n", to_net_dev(d)->flags);
}

ssize_t flags_store(struct device *d, struct device_attribute *, const char *buf, size_t len) {
  if (!capable(CAP_NET_ADMIN)) return -EPERM;
  char *endp;
  unsigned long v = simple_strtoul(buf, &endp, 0);
  if (endp == buf) return -EINVAL;
  rtnl_lock();
  int ret = dev_change_flags(to_net_dev(d), (unsigned int)v);
  rtnl_unlock();
  return ret ? ret : (ssize_t)len;
}

ssize_t carrier_show(struct device *d, struct device_attribute *, char *buf) {
  struct net_device *dev = to_net_dev(d);
  if (!netif_running(dev)) return -EINVAL;
  return sprintf(buf, "%d\n", netif_carrier_ok(dev) ? 1 : 0);
}

ssize_t operstate_show(struct device *d, struct device_attribute *, char *buf) {
  struct net_device *dev = to_net_dev(d);
  unsigned char st = __atomic_load_n(&dev->operstate, __ATOMIC_RELAXED);
  if (!netif_running(dev)) st = IF_OPER_DOWN;
  return sprintf(buf, "%s\n", st < ARRAY_SIZE(operstates) ? operstates[st] : "unknown");
}

// The link's speed and duplex as the driver's ethtool settings give them,
// while the interface is up.
int link_settings(struct net_device *dev, struct ethtool_cmd *cmd) {
  if (!netif_running(dev) || !dev->ethtool_ops || !dev->ethtool_ops->get_settings) return -EINVAL;
  memset(cmd, 0, sizeof *cmd);
  rtnl_lock();
  int ret = dev->ethtool_ops->get_settings(dev, cmd);
  rtnl_unlock();
  return ret;
}

ssize_t speed_show(struct device *d, struct device_attribute *, char *buf) {
  struct ethtool_cmd cmd;
  int ret = link_settings(to_net_dev(d), &cmd);
  return ret ? ret : sprintf(buf, "%d\n", cmd.speed);
}

ssize_t duplex_show(struct device *d, struct device_attribute *, char *buf) {
  struct ethtool_cmd cmd;
  int ret = link_settings(to_net_dev(d), &cmd);
  return ret ? ret : sprintf(buf, "%s\n", cmd.duplex ? "full" : "half");
}

struct device_attribute net_attrs[] = {
    __ATTR(ifindex, 0444, ifindex_show, NULL),   __ATTR(flags, 0644, flags_show, flags_store),
    __ATTR(carrier, 0444, carrier_show, NULL),   __ATTR(operstate, 0444, operstate_show, NULL),
    __ATTR(speed, 0444, speed_show, NULL),       __ATTR(duplex, 0444, duplex_show, NULL),
};

int net_dev_init(void) {
  net_class = class_create(NULL, "net");
  return IS_ERR(net_class) ? PTR_ERR(net_class) : 0;
}
subsys_initcall(net_dev_init);

}  // namespace

extern "C" {


EXPORT_SYMBOL(alloc_etherdev);
struct net_device *alloc_etherdev(int sizeof_priv) {
  size_t head = (sizeof(struct net_device) + 31) & ~(size_t)31;
  struct net_device *dev = (struct net_device *)kzalloc(head + (size_t)sizeof_priv, GFP_KERNEL);
  if (!dev) return NULL;
  if (sizeof_priv) dev->priv = (char *)dev + head;
  strlcpy(dev->name, "eth%d", sizeof dev->name);
  dev->flags = IFF_BROADCAST | IFF_MULTICAST;
  device_initialize(&dev->dev);
  dev->dev.release = netdev_release;
  return dev;
}

EXPORT_SYMBOL(free_netdev);
void free_netdev(struct net_device *dev) { put_device(&dev->dev); }

EXPORT_SYMBOL(register_netdev);
int register_netdev(struct net_device *dev) {
  rtnl_lock();
  int slot = dev_alloc_name(dev);
  int err = slot < 0 ? slot : 0;
  if (err) goto out;
  if (!net_class) {
    err = -ENODEV;
    goto out;
  }
  dev->ifindex = ++last_ifindex;
  dev->dev.class_ = net_class;
  dev_set_name(&dev->dev, "%s", dev->name);
  err = device_add(&dev->dev);
  if (err) goto out;
  for (auto &a : net_attrs) device_create_file(&dev->dev, &a);
  registered[slot] = dev;
  dev->registered = 1;
  set_bit(__LINK_STATE_PRESENT, &dev->state);
out:
  rtnl_unlock();
  return err;
}

EXPORT_SYMBOL(unregister_netdev);
void unregister_netdev(struct net_device *dev) {
  rtnl_lock();
  if (dev->flags & IFF_UP) __dev_close(dev);
  clear_bit(__LINK_STATE_PRESENT, &dev->state);
  for (auto &r : registered)
    if (r == dev) r = NULL;
  for (auto &a : net_attrs) device_remove_file(&dev->dev, &a);
  device_del(&dev->dev);
  dev->registered = 0;
  rtnl_unlock();
}

// Opening and closing follow IFF_UP; the other user-settable flags are taken
// as given. Called with rtnl held.
EXPORT_SYMBOL(dev_change_flags);
int dev_change_flags(struct net_device *dev, unsigned int flags) {
  unsigned int old_flags = dev->flags;
  dev->flags = (flags & (IFF_DEBUG | IFF_NOTRAILERS | IFF_NOARP | IFF_DYNAMIC | IFF_MULTICAST | IFF_PORTSEL |
                         IFF_AUTOMEDIA)) |
               (dev->flags & (IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_PROMISC | IFF_ALLMULTI));
  int ret = 0;
  if ((old_flags ^ flags) & IFF_UP) ret = (old_flags & IFF_UP) ? __dev_close(dev) : __dev_open(dev);
  return ret;
}

EXPORT_SYMBOL(netif_carrier_on);
void netif_carrier_on(struct net_device *dev) {
  if (!dev) return;
  clear_bit(__LINK_STATE_NOCARRIER, &dev->state);
  set_operstate(dev);
}

EXPORT_SYMBOL(netif_carrier_off);
void netif_carrier_off(struct net_device *dev) {
  if (!dev) return;
  set_bit(__LINK_STATE_NOCARRIER, &dev->state);
  set_operstate(dev);
}

}  // extern "C"
