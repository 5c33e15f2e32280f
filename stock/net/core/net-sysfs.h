#pragma once
// The class directory /sys/class/net: each reader sees its own namespace's
// devices. Devices of the initial namespace sit in the device tree as any
// class device; those of other namespaces in a tree of their namespace's own,
// reached only through /sys/class/net.
struct net_device;

void netdev_initialize_kobject(struct net_device *dev);
int netdev_register_kobject(struct net_device *dev);
void netdev_unregister_kobject(struct net_device *dev);
int netdev_sysfs_init(void);

// /proc/net/dev in every namespace (dev_proc.cpp).
int dev_proc_init(void);
