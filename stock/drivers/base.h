#pragma once
// The driver core's interface to the rest of the kernel (drivers/base.cpp).
// Not for modules.

#include "linux/types.h"

struct kobject;
struct dev_class;
struct device;

extern "C" {
void driver_init(void);  // sysfs roots, the platform bus
// The driver core's lock (binding, unbinding, the bus, driver and class lists).
// Where it nests with the misc-device lock it is taken first: a probe that
// registers a misc device already holds it.
void driver_core_lock(void);
void driver_core_unlock(void);
extern struct kobject *module_kobj;  // /sys/module
// The /dev node name a class gives its devices (devtmpfs).
void class_set_devnode(struct dev_class *cls, const char *(*devnode)(struct device *dev));
// The /dev node of a device (devtmpfs.cpp): made with its directories, and
// removed with the directories left empty.
int devtmpfs_create_node(const char *name, dev_t devt);
void devtmpfs_delete_node(const char *name, dev_t devt);
extern struct kobject *sysfs_devices_kobj;  // /sys/devices
int platform_bus_init(void);  // the platform bus (platform.cpp), registered by driver_init
void misc_init(void);  // the misc major, its class and /proc/misc (char/misc.cpp)
}
