#pragma once
// The driver core's interface to the rest of the kernel (drivers/base.cpp).
// Not for modules.

struct kobject;

extern "C" {
void driver_init(void);  // sysfs roots, the platform bus, the misc class
// The driver core's lock (binding, unbinding, the bus, driver and class lists).
// Where it nests with the misc-device lock it is taken first: a probe that
// registers a misc device already holds it.
void driver_core_lock(void);
void driver_core_unlock(void);
extern struct kobject *module_kobj;  // /sys/module
}
