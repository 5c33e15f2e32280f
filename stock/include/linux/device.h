/*
 * Declares the structures that bring drivers and devices together: a bus_type lists both, and its
 * match callback takes one of each to decide on a pairing. Devices and drivers hang on those lists
 * by their bus_node, and a device may also belong to a dev_class through class_node. A device
 * embeds its kobject, so to_dev leads from the kobject back to the device, while buses, drivers
 * and classes only point at theirs. Attributes join a sysfs file's name and mode to typed show and
 * store callbacks.
 */
#pragma once
// The driver model: buses, drivers, devices and classes, each with its sysfs
// directory.
#include "linux/ioport.h"
#include "linux/kobject.h"
#include "linux/kdev_t.h"
#include "linux/err.h"
#include "linux/notifier.h"

struct device;
struct device_driver;
struct module;

struct bus_type {
  const char *name;
  int (*match)(struct device *dev, struct device_driver *drv);
  int (*probe)(struct device *dev);
  int (*remove)(struct device *dev);
  void (*shutdown)(struct device *dev);
  struct kobject *devices_kobj;  // /sys/bus/<name>/devices
  struct kobject *drivers_kobj;  // /sys/bus/<name>/drivers
  struct kobject *kobj;
  struct list_head devices;
  struct list_head drivers;
  struct raw_notifier_head bus_notifier;  // called under the driver model's lock
};

// Events of bus_register_notifier.
#define BUS_NOTIFY_ADD_DEVICE 0x00000001
#define BUS_NOTIFY_DEL_DEVICE 0x00000002

struct device_driver {
  const char *name;
  struct bus_type *bus;
  struct module *owner;
  const char *mod_name;
  int (*probe)(struct device *dev);
  int (*remove)(struct device *dev);
  void (*shutdown)(struct device *dev);
  struct kobject *kobj;
  struct list_head bus_node;
};

// The kernel's `struct class` (a C++ keyword here).
struct dev_class {
  const char *name;
  struct module *owner;
  struct kobject *kobj;      // /sys/class/<name>
  struct kobject *dev_kobj;  // /sys/dev/char
  void (*dev_release)(struct device *dev);
  struct list_head devices;
  // The class directory lists each reader's namespace's devices (made up by
  // lookup hooks): adding a device makes no link in it.
  int ns_dir;
};

// The plain attribute is embedded so that code handed only that part can recover the whole record,
// and its callbacks, with container_of.
struct device_attribute {
  struct attribute attr;
  ssize_t (*show)(struct device *dev, struct device_attribute *attr, char *buf);
  ssize_t (*store)(struct device *dev, struct device_attribute *attr, const char *buf, size_t count);
};
// DEVICE_ATTR(speed, ...) defines a variable named dev_attr_speed; put static before the macro to
// keep it local to its source file.
#define DEVICE_ATTR(_name, _mode, _show, _store) \
  struct device_attribute dev_attr_##_name = __ATTR(_name, _mode, _show, _store)

struct driver_attribute {
  struct attribute attr;
  ssize_t (*show)(struct device_driver *driver, char *buf);
  ssize_t (*store)(struct device_driver *driver, const char *buf, size_t count);
};

// What the architecture keeps per device: the DMA offset of its bus masters.
struct dev_archdata {
  unsigned long dma_data;
};

struct device {
  struct device *parent;
  struct kobject kobj;
  const char *init_name;
  struct bus_type *bus;
  struct device_driver *driver;
  void *platform_data;
  void *driver_data;
  // A pointer, unlike the coherent mask below: the mask's storage lies elsewhere and must live as
  // long as the device uses it.
  u64 *dma_mask;
  u64 coherent_dma_mask;
  dev_t devt;
  struct dev_class *class_;
  void (*release)(struct device *dev);
  struct list_head bus_node;
  struct list_head class_node;
  // Untyped here, so users must cast it to the node type they expect.
  void *of_node;
  int registered;
  struct dev_archdata archdata;
};

#ifdef __cplusplus
extern "C" {
#endif
int bus_register(struct bus_type *bus);
int bus_register_notifier(struct bus_type *bus, struct notifier_block *nb);
int bus_unregister_notifier(struct bus_type *bus, struct notifier_block *nb);
void bus_unregister(struct bus_type *bus);
struct device *bus_find_device(struct bus_type *bus, struct device *start, void *data,
                               int (*match)(struct device *dev, void *data));
int driver_register(struct device_driver *drv);
void driver_unregister(struct device_driver *drv);
// device_register is device_initialize followed by device_add. Callers that must fill in or name
// the device between the two steps call them separately.
void device_initialize(struct device *dev);
int device_add(struct device *dev);
int device_register(struct device *dev);
void device_del(struct device *dev);
// Does device_del and then drops the caller's reference, so the device may be gone on return.
void device_unregister(struct device *dev);
struct device *get_device(struct device *dev);
void put_device(struct device *dev);
// The name is a printf format: pass outside text as an argument to "%s", or a percent sign in it
// would be interpreted.
int dev_set_name(struct device *dev, const char *name, ...) __attribute__((format(printf, 2, 3)));
const char *dev_name(const struct device *dev);
void *dev_get_drvdata(const struct device *dev);
int dev_set_drvdata(struct device *dev, void *data);
int device_create_file(struct device *device, struct device_attribute *entry);
// Runs func(dev) soon from a worker: how a device's own attribute removes the device.
int device_schedule_callback_owner(struct device *dev, void (*func)(struct device *dev), struct module *owner);
void device_remove_file(struct device *dev, struct device_attribute *attr);
struct dev_class *__class_create(struct module *owner, const char *name);
void class_destroy(struct dev_class *cls);
struct device *device_create(struct dev_class *cls, struct device *parent, dev_t devt, void *drvdata,
                             const char *fmt, ...) __attribute__((format(printf, 5, 6)));
void device_destroy(struct dev_class *cls, dev_t devt);
extern struct device platform_bus;
#ifdef __cplusplus
}
#endif
// THIS_MODULE expands at the place of use, so the owner passed is the module that schedules the
// callback.
#define device_schedule_callback(dev, func) device_schedule_callback_owner(dev, func, THIS_MODULE)
#define class_create(owner, name) __class_create(owner, name)
// Valid only for a kobject embedded in a struct device; for another one the pointer arithmetic
// yields garbage.
#define to_dev(obj) container_of(obj, struct device, kobj)
// level and fmt are pasted to "%s: " at compile time, so both must be string literals.
#define dev_printk(level, dev, fmt, ...) printk(level "%s: " fmt, dev_name(dev), ##__VA_ARGS__)
#define dev_err(dev, fmt, ...) dev_printk(KERN_ERR, dev, fmt, ##__VA_ARGS__)
#define dev_warn(dev, fmt, ...) dev_printk(KERN_WARNING, dev, fmt, ##__VA_ARGS__)
#define dev_info(dev, fmt, ...) dev_printk(KERN_INFO, dev, fmt, ##__VA_ARGS__)
// Drops its arguments unevaluated, so they must have no side effects the caller relies on.
#define dev_dbg(dev, fmt, ...) do { } while (0)
