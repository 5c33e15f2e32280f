// /sys/class/net: the attribute files of each device, and the class
// directory, whose entries are made up on lookup as links to the devices of
// the reader's namespace.
#include "net/core/net-sysfs.h"

#include <string>
#include <vector>

#include "fs/fs.h"
#include "linux/capability.h"
#include "linux/dirent.h"
#include "linux/ethtool.h"
#include "linux/kobject.h"
#include "linux/netdevice.h"
#include "linux/nsproxy.h"
#include "linux/rtnetlink.h"
#include "linux/sched.h"
#include "linux/slab.h"
#include "net/net_namespace.h"

namespace {

// Publishes network devices in sysfs and answers reads and writes of their attribute files.
// netdev_sysfs_init must come first: it makes the class and gives each namespace but the initial
// one a detached directory, kept in the namespace's generic slot. A device is then initialised,
// registered under the device tree or that directory, and given the files of net_attrs. Lookups in
// the class directory pick the device by the reader's namespace under dev_base_lock. The memory of
// a device goes with the last reference to its embedded kobject, through netdev_release.
struct dev_class *net_class;

// Indexed by the IF_OPER_* value, so the order is fixed; operstate_show prints "unknown" for a
// value past the end.
const char *const operstates[] = {"unknown", "notpresent", "down", "lowerlayerdown", "testing", "dormant", "up"};

// The namespace of the task looking at /sys (the initial one for a kernel
// thread).
struct net *reader_net(void) {
  if (current && current->nsproxy && current->nsproxy->net_ns) return current->nsproxy->net_ns;
  return &init_net;
}

// ---- attributes ----

ssize_t ifindex_show(struct device *d, struct device_attribute *, char *buf) {
  return sprintf(buf, "%d\n", to_net_dev(d)->ifindex);
}

ssize_t type_show(struct device *d, struct device_attribute *, char *buf) {
  return sprintf(buf, "%d\n", to_net_dev(d)->type);
}

ssize_t mtu_show(struct device *d, struct device_attribute *, char *buf) {
  return sprintf(buf, "%u\n", to_net_dev(d)->mtu);
}

ssize_t address_show(struct device *d, struct device_attribute *, char *buf) {
  struct net_device *dev = to_net_dev(d);
  int len = 0;
  // Six bytes give 17 characters, since the last one gets no colon; an address length of 0 leaves
  // just the newline.
  for (int i = 0; i < dev->addr_len; i++) len += sprintf(buf + len, "%02x%s", dev->dev_addr[i], i + 1 < dev->addr_len ? ":" : "");
  return len + sprintf(buf + len, "\n");
}

ssize_t flags_show(struct device *d, struct device_attribute *, char *buf) {
  return sprintf(buf, "%#x\n", to_net_dev(d)->flags);
}

ssize_t flags_store(struct device *d, struct device_attribute *, const char *buf, size_t len) {
  if (!capable(CAP_NET_ADMIN)) return -EPERM;
  char *endp;
  // Base 0 takes decimal, 0x hex and leading-0 octal. Text after the number, such as the newline
  // echo adds, is ignored; input without a number is refused.
  unsigned long v = simple_strtoul(buf, &endp, 0);
  if (endp == buf) return -EINVAL;
  // The state test and the change share one hold of the mutex, so a change of reg_state made under
  // it cannot fall between them.
  rtnl_lock();
  struct net_device *dev = to_net_dev(d);
  int ret = dev->reg_state == NETREG_REGISTERED ? dev_change_flags(dev, (unsigned int)v) : -ENODEV;
  rtnl_unlock();
  // Returning the full length tells the writer that nothing is left to write again.
  return ret ? ret : (ssize_t)len;
}

ssize_t carrier_show(struct device *d, struct device_attribute *, char *buf) {
  struct net_device *dev = to_net_dev(d);
  // On an interface that is down the read itself fails, rather than reporting 0.
  if (!netif_running(dev)) return -EINVAL;
  return sprintf(buf, "%d\n", netif_carrier_ok(dev) ? 1 : 0);
}

ssize_t operstate_show(struct device *d, struct device_attribute *, char *buf) {
  struct net_device *dev = to_net_dev(d);
  unsigned char st = __atomic_load_n(&dev->operstate, __ATOMIC_RELAXED);
  // A stopped interface reads as "down" whatever operstate holds.
  if (!netif_running(dev)) st = IF_OPER_DOWN;
  return sprintf(buf, "%s\n", st < ARRAY_SIZE(operstates) ? operstates[st] : "unknown");
}

// The link's speed and duplex as the driver's ethtool settings give them,
// while the interface is up.
int link_settings(struct net_device *dev, struct ethtool_cmd *cmd) {
  if (!netif_running(dev) || !dev->ethtool_ops || !dev->ethtool_ops->get_settings) return -EINVAL;
  // Fields the driver does not fill in read as 0, which the callers print as speed 0 and "half".
  memset(cmd, 0, sizeof *cmd);
  rtnl_lock();
  int ret = dev->ethtool_ops->get_settings(dev, cmd);
  rtnl_unlock();
  return ret;
}

ssize_t speed_show(struct device *d, struct device_attribute *, char *buf) {
  struct ethtool_cmd cmd;
  int ret = link_settings(to_net_dev(d), &cmd);
  // On an error cmd may never have been written, so it is looked at only when ret is 0.
  return ret ? ret : sprintf(buf, "%d\n", cmd.speed);
}

ssize_t duplex_show(struct device *d, struct device_attribute *, char *buf) {
  struct ethtool_cmd cmd;
  int ret = link_settings(to_net_dev(d), &cmd);
  return ret ? ret : sprintf(buf, "%s\n", cmd.duplex ? "full" : "half");
}

// Registration creates files from this table and unregistration removes them by it, so a new
// attribute needs just an entry here.
struct device_attribute net_attrs[] = {
    __ATTR(ifindex, 0444, ifindex_show, NULL), __ATTR(type, 0444, type_show, NULL),
    __ATTR(address, 0444, address_show, NULL), __ATTR(mtu, 0444, mtu_show, NULL),
    __ATTR(flags, 0644, flags_show, flags_store), __ATTR(carrier, 0444, carrier_show, NULL),
    __ATTR(operstate, 0444, operstate_show, NULL), __ATTR(speed, 0444, speed_show, NULL),
    __ATTR(duplex, 0444, duplex_show, NULL),
};

void netdev_release(struct device *d) {
  struct net_device *dev = to_net_dev(d);
  // The queue array goes first, as its pointer lives in dev.
  kfree(dev->_tx);
  kfree(dev);
}

// ---- the per-namespace trees ----

int net_sysfs_id;

void net_dir_release(struct kobject *kobj) { kfree(kobj); }
struct kobj_type net_dir_ktype = {
    .release = net_dir_release,
    .sysfs_ops = &kobj_sysfs_ops,
};

// The root of a namespace's own tree of device directories.
int netdev_sysfs_net_init(struct net *net) {
  // The initial namespace's devices go through device_add, so it gets no directory and its slot
  // stays unset.
  if (net_eq(net, &init_net)) return 0;
  struct kobject *kobj = (struct kobject *)kzalloc(sizeof(*kobj), GFP_KERNEL);
  if (!kobj) return -ENOMEM;
  kobject_init(kobj, &net_dir_ktype);
  int err = kobject_set_name(kobj, "%s", "net");
  if (!err) err = kobject_add_detached(kobj);
  if (!err) err = net_assign_generic(net, net_sysfs_id, kobj);
  // Once kobject_init has run, the object must be given up by a put, which leads to
  // net_dir_release, and not by a direct kfree.
  if (err) kobject_put(kobj);
  return err;
}

void netdev_sysfs_net_exit(struct net *net) {
  // Mirrors the init: there is no slot to read for the initial namespace.
  if (net_eq(net, &init_net)) return;
  struct kobject *kobj = (struct kobject *)net_generic(net, net_sysfs_id);
  kobject_del(kobj);
  kobject_put(kobj);
}

struct pernet_operations netdev_sysfs_ops = {
    .list = {},
    .init = netdev_sysfs_net_init,
    .exit = netdev_sysfs_net_exit,
};

// /sys/class/net/<name>: a link to the reader's namespace's device.
void *net_class_lookup(struct kobject *dir, const char *name) {
  void *target = NULL;
  read_lock(&dev_base_lock);
  struct net_device *dev = __dev_get_by_name(reader_net(), name);
  // The reference is taken before the lock is dropped, so the entry stays valid for the caller
  // even if the device goes away.
  if (dev) target = sysfs_get(dev->dev.kobj.sd);
  read_unlock(&dev_base_lock);
  return target;
}

// The devices of the reader's namespace, in its list's order.
void net_class_list(struct kobject *dir, void (*emit)(void *ctx, const char *name), void *ctx) {
  struct net *net = reader_net();
  struct net_device *dev;
  read_lock(&dev_base_lock);
  // emit runs under a read lock and so must not sleep.
  for_each_netdev(net, dev) emit(ctx, dev->name);
  read_unlock(&dev_base_lock);
}

const struct sysfs_dynamic_dir_ops net_class_ops = {
    .lookup = net_class_lookup,
    .list = net_class_list,
};

}  // namespace

void netdev_initialize_kobject(struct net_device *dev) {
  // Must precede registration: from here on the device is reference-counted, and the final put
  // frees it.
  device_initialize(&dev->dev);
  dev->dev.release = netdev_release;
}

int netdev_register_kobject(struct net_device *dev) {
  struct device *d = &dev->dev;
  struct net *net = dev_net(dev);
  d->class_ = net_class;
  int err = dev_set_name(d, "%s", dev->name);
  if (err) return err;
  // net_generic holds a directory only for the other namespaces, so this test must match the one
  // in netdev_sysfs_net_init.
  if (net_eq(net, &init_net))
    err = device_add(d);
  else
    err = kobject_add_named(&d->kobj, (struct kobject *)net_generic(net, net_sysfs_id));
  if (err) return err;
  for (size_t i = 0; i < ARRAY_SIZE(net_attrs); i++) {
    err = device_create_file(d, &net_attrs[i]);
    if (err) {
      // Removes the files made so far and the device itself. That call also takes the reference
      // meant for netdev_run_todo, which has no part in this failure, so the put below gives it
      // back.
      netdev_unregister_kobject(dev);
      kobject_put(&d->kobj);
      return err;
    }
  }
  return 0;
}

// Takes a reference that netdev_run_todo drops once the device is gone.
void netdev_unregister_kobject(struct net_device *dev) {
  struct device *d = &dev->dev;
  // Taken before the removal, so that dev outlives the references dropped by it.
  kobject_get(&d->kobj);
  for (size_t i = 0; i < ARRAY_SIZE(net_attrs); i++) device_remove_file(d, &net_attrs[i]);
  // Undoes whichever of the two additions netdev_register_kobject chose.
  if (d->registered)
    device_del(d);
  else
    kobject_del(&d->kobj);
}

int netdev_sysfs_init(void) {
  net_class = class_create(NULL, "net");
  if (IS_ERR(net_class)) return PTR_ERR(net_class);
  net_class->ns_dir = 1;
  int err = sysfs_make_dynamic_dir(net_class->kobj, &net_class_ops);
  if (err) return err;
  // Sets net_sysfs_id and then runs the init at once for the namespaces already listed, so their
  // directories exist when this returns.
  return register_pernet_gen_subsys(&net_sysfs_id, &netdev_sysfs_ops);
}
