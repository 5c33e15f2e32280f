// The driver model: buses, drivers, devices and classes, each with its sysfs
// directory. A device that carries a device number gets a "dev" attribute and
// a /dev node; a device on a bus is bound to the first driver that matches and
// probes it successfully.
#include <vector>

#include "fs/vfs.h"
#include "fs/fs.h"
#include "drivers/base.h"
#include "linux/device.h"
#include "linux/export.h"
#include "linux/mm.h"
#include "linux/sched.h"
#include "linux/semaphore.h"
#include "linux/slab.h"

// Keeps buses, drivers, devices and classes in step with sysfs and /dev. A bus holds one list of
// devices and one of drivers: device_add joins the first and tries the bus's drivers,
// driver_register joins the second and tries its devices, so a pair can bind whichever arrives
// first. Both paths end in really_probe, and device_release_driver undoes its work. One nesting
// lock covers the lists, the glue-directory maps and the node-name table. driver_init has to run
// first, because buses and classes are placed in the root directories it makes, and a bus must be
// registered before its drivers and devices.
struct kobject *sysfs_devices_kobj;

// /sys/module, where the module loader puts each module's directory.
struct kobject *module_kobj;

namespace {

// Serialises binding, unbinding and the bus, driver and class lists: a
// semaphore, as the device's lock is, held across probes and removes that
// sleep. Its holder may take it again (a probe may register further devices),
// so it keeps its owner and depth beside it.
struct driver_core_sem {
  struct semaphore sem;
  struct task_struct *owner;  // written only by the holder
  int depth;
};
struct driver_core_sem g_dm_lock = {.sem = __SEMAPHORE_INITIALIZER(g_dm_lock.sem, 1), .owner = NULL, .depth = 0};

// Nests by owner and depth. If a probe running at depth 1 registers a device, the inner dm_lock
// only raises the depth to 2, and the matching dm_unlock brings it back to 1 with the semaphore
// still held. A plain down() there would make the task wait for itself.
void dm_lock(void) {
  struct task_struct *self = current;
  // A relaxed load is enough: the owner can equal `self` only if this same task stored it, and any
  // other value, however stale, leads to down().
  if (__atomic_load_n(&g_dm_lock.owner, __ATOMIC_RELAXED) == self) {
    g_dm_lock.depth++;
    return;
  }
  down(&g_dm_lock.sem);
  __atomic_store_n(&g_dm_lock.owner, self, __ATOMIC_RELAXED);
  g_dm_lock.depth = 1;
}

void dm_unlock(void) {
  if (--g_dm_lock.depth > 0) return;
  // The owner is cleared before up(). Done afterwards, the store could wipe out the owner that the
  // next holder had just written, and that task would then block on its own nested dm_lock.
  __atomic_store_n(&g_dm_lock.owner, (struct task_struct *)NULL, __ATOMIC_RELAXED);
  up(&g_dm_lock.sem);
}

struct dm_guard {
  dm_guard() { dm_lock(); }
  ~dm_guard() { dm_unlock(); }
  dm_guard(const dm_guard &) = delete;
  dm_guard &operator=(const dm_guard &) = delete;
};

struct kobject *bus_kobj, *class_kobj, *virtual_kobj;
// /sys/dev and /sys/dev/char, the default home of a class's device-number directories.
struct kobject *sysfs_dev_kobj, *sysfs_dev_char_kobj;
std::vector<struct bus_type *> g_buses;
std::map<struct dev_class *, const char *(*)(struct device *)> g_devnode;

// Directories between a parent and its class devices ("glue" directories).
struct glue_dir {
  struct kobject *kobj;
  int users;
};
// Keyed by the directory above and the class, so devices of one class under one parent share a
// directory, while two classes under the same parent get one each.
std::map<std::pair<struct kobject *, struct dev_class *>, glue_dir> g_glue;
// Remembers which glue directory a device was counted in, so that removal finds it without working
// out the parent again.
std::map<struct device *, std::pair<struct kobject *, struct dev_class *>> g_dev_glue;

// Runs when the last reference to the kobject is dropped. The device's own release is preferred to
// its class's; with neither, the memory is left alone and only the message is printed.
void device_release(struct kobject *kobj) {
  struct device *dev = to_dev(kobj);
  if (dev->release)
    dev->release(dev);
  else if (dev->class_ && dev->class_->dev_release)
    dev->class_->dev_release(dev);
  else
    printk(KERN_ERR "Device '%s' does not have a release() function, it is broken and must be fixed.\n",
           dev_name(dev));
}

// The sysfs core knows only the embedded attribute and kobject, so container_of and to_dev recover
// the outer structures before the typed callback is called. An attribute with no show callback
// reads as -EIO, as one with no store callback does on writing.
ssize_t dev_attr_show(struct kobject *kobj, struct attribute *attr, char *buf) {
  struct device_attribute *dev_attr = container_of(attr, struct device_attribute, attr);
  struct device *dev = to_dev(kobj);
  ssize_t ret = -EIO;
  if (dev_attr->show) ret = dev_attr->show(dev, dev_attr, buf);
  if (ret >= (ssize_t)PAGE_SIZE) printk(KERN_ERR "dev_attr_show: %s returned bad count\n", attr->name);
  return ret;
}

ssize_t dev_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count) {
  struct device_attribute *dev_attr = container_of(attr, struct device_attribute, attr);
  struct device *dev = to_dev(kobj);
  return dev_attr->store ? dev_attr->store(dev, dev_attr, buf, count) : -EIO;
}

const struct sysfs_ops dev_sysfs_ops = {
    .show = dev_attr_show,
    .store = dev_attr_store,
};
struct kobj_type device_ktype = {
    .release = device_release,
    .sysfs_ops = &dev_sysfs_ops,
};

// The device number as text: major 10 with minor 63 reads as "10:63" and a newline.
ssize_t show_dev(struct device *dev, struct device_attribute *attr, char *buf) {
  return sprintf(buf, "%u:%u\n", MAJOR(dev->devt), MINOR(dev->devt));
}
struct device_attribute devt_attr = __ATTR(dev, S_IRUGO, show_dev, NULL);

bool bus_registered(struct bus_type *bus) {
  for (auto *b : g_buses)
    if (b == bus) return true;
  return false;
}

// Chooses the directory a device goes in. Without a class it is the parent's, or /sys/devices when
// there is no parent. A class device whose parent also has a class goes directly under that
// parent; otherwise a glue directory named after the class is put between. A class device "foo" of
// class "misc" with no parent thus lands in /sys/devices/virtual/misc/foo. NULL means a directory
// could not be made.
struct kobject *get_device_parent(struct device *dev, struct device *parent) {
  if (dev->class_) {
    if (parent && parent->class_) return &parent->kobj;
    struct kobject *base;
    if (parent) {
      base = &parent->kobj;
    } else {
      // Made on first use and then kept for all later class devices without a parent.
      if (!virtual_kobj) virtual_kobj = kobject_create_and_add("virtual", sysfs_devices_kobj);
      base = virtual_kobj;
    }
    if (!base) return NULL;
    auto key = std::make_pair(base, dev->class_);
    auto it = g_glue.find(key);
    if (it == g_glue.end()) {
      struct kobject *k = kobject_create_and_add(dev->class_->name, base);
      if (!k) return NULL;
      it = g_glue.emplace(key, glue_dir{.kobj = k, .users = 0}).first;
    }
    // Each call that returns a glue directory counts the device in. A caller that then fails to
    // add the device has to call cleanup_glue_dir to take the count back, as device_add does.
    it->second.users++;
    g_dev_glue[dev] = key;
    return it->second.kobj;
  }
  if (parent) return &parent->kobj;
  return sysfs_devices_kobj;
}

// Does nothing for a device that was not given a glue directory, so device_add and device_del can
// call it for any device.
void cleanup_glue_dir(struct device *dev) {
  auto dit = g_dev_glue.find(dev);
  if (dit == g_dev_glue.end()) return;
  // The key is stored in the g_dev_glue entry itself, so it must be used before that entry is
  // erased.
  auto it = g_glue.find(dit->second);
  g_dev_glue.erase(dit);
  // class_destroy may already have dropped the directory, which leaves no count to lower.
  if (it == g_glue.end()) return;
  if (--it->second.users == 0) {
    kobject_put(it->second.kobj);
    g_glue.erase(it);
  }
}

void driver_sysfs_add(struct device *dev, struct device_driver *drv) {
  if (drv->kobj) {
    sysfs_create_link(drv->kobj, &dev->kobj, kobject_name(&dev->kobj));
    sysfs_create_link(&dev->kobj, drv->kobj, "driver");
  }
}

void driver_sysfs_remove(struct device *dev, struct device_driver *drv) {
  if (drv->kobj) {
    sysfs_remove_link(drv->kobj, kobject_name(&dev->kobj));
    sysfs_remove_link(&dev->kobj, "driver");
  }
}

// A bus without a match callback accepts every pairing and leaves the decision to the probe.
int driver_match_device(struct device_driver *drv, struct device *dev) {
  return drv->bus->match ? drv->bus->match(dev, drv) : 1;
}

// 1 when bound, 0 when the probe declined or failed.
int really_probe(struct device *dev, struct device_driver *drv) {
  int ret = 0;
  // The driver pointer and the sysfs links are set before the probe, so the probe already sees the
  // device as bound. Both are taken back if it fails.
  dev->driver = drv;
  driver_sysfs_add(dev, drv);
  // The bus's probe takes precedence and the driver's is not called from here as well. With
  // neither, ret stays 0 and the device counts as bound.
  if (dev->bus->probe)
    ret = dev->bus->probe(dev);
  else if (drv->probe)
    ret = drv->probe(dev);
  if (ret) {
    driver_sysfs_remove(dev, drv);
    dev->driver = NULL;
    // -ENODEV and -ENXIO are the ordinary ways for a probe to decline a device, so they are not
    // logged.
    if (ret != -ENODEV && ret != -ENXIO)
      printk(KERN_WARNING "%s: probe of %s failed with error %d\n", drv->name, dev_name(dev), ret);
    return 0;
  }
  return 1;
}

// Tries the drivers in registration order and stops at the first that binds; one that declines or
// fails lets the next have its turn.
void device_attach(struct device *dev) {
  if (dev->driver || !dev->bus) return;
  // Works on a copy of the list, because a probe can take the nested lock again and register
  // drivers on the same bus while this loop runs.
  std::vector<struct device_driver *> drivers;
  struct device_driver *drv;
  list_for_each_entry(drv, &dev->bus->drivers, bus_node) drivers.push_back(drv);
  for (auto *d : drivers)
    if (driver_match_device(d, dev) && really_probe(dev, d)) return;
}

void driver_attach(struct device_driver *drv) {
  std::vector<struct device *> devices;
  struct device *dev;
  // The copy holds a reference to each device, so one that an earlier probe in the loop deletes
  // stays valid memory until its turn is over.
  list_for_each_entry(dev, &drv->bus->devices, bus_node) devices.push_back(get_device(dev));
  for (auto *d : devices) {
    // Tested at each turn, not when copying: an earlier probe may have bound this device to
    // another driver, or deleted it, which clears `registered`.
    if (!d->driver && d->registered && driver_match_device(drv, d)) really_probe(d, drv);
    put_device(d);
  }
}

// dev->driver stays set while the remove callback runs and is cleared only afterwards. The bus's
// remove takes precedence over the driver's, as in really_probe.
void device_release_driver(struct device *dev) {
  struct device_driver *drv = dev->driver;
  if (!drv) return;
  driver_sysfs_remove(dev, drv);
  if (dev->bus && dev->bus->remove)
    dev->bus->remove(dev);
  else if (drv->remove)
    drv->remove(dev);
  dev->driver = NULL;
}

}  // namespace

void class_set_devnode(struct dev_class *cls, const char *(*devnode)(struct device *dev)) {
  dm_guard g;
  g_devnode[cls] = devnode;
}

// The same nesting lock, for callers outside: misc_register holds it and then calls device_create,
// whose device_add takes it again.
void driver_core_lock(void) { dm_lock(); }
void driver_core_unlock(void) { dm_unlock(); }

// ---- buses and drivers ----

// The first device of the bus after `start` that `match` accepts, with a reference.
EXPORT_SYMBOL_GPL(bus_find_device);
struct device *bus_find_device(struct bus_type *bus, struct device *start, void *data,
                               int (*match)(struct device *dev, void *data)) {
  dm_guard g;
  if (!bus || !bus_registered(bus)) return NULL;
  // With no `start` the search begins at the first device. Otherwise everything up to and
  // including `start` is skipped, so a `start` that is not on this bus yields NULL.
  bool started = !start;
  struct device *dev;
  list_for_each_entry(dev, &bus->devices, bus_node) {
    if (!started) {
      started = dev == start;
      continue;
    }
    // The reference belongs to the caller, who drops it with put_device. The one held on `start`
    // is not touched.
    if (match(dev, data)) return get_device(dev);
  }
  return NULL;
}

EXPORT_SYMBOL_GPL(bus_register);
int bus_register(struct bus_type *bus) {
  dm_guard g;
  if (!bus || !bus->name) return -EINVAL;
  // Checked before the lists are initialised: registering a live bus again must not empty its
  // lists. A different bus with the same name is refused too, as the two would share a directory.
  for (auto *b : g_buses)
    if (b == bus || !strcmp(b->name, bus->name)) return -EEXIST;
  INIT_LIST_HEAD(&bus->devices);
  INIT_LIST_HEAD(&bus->drivers);
  bus->kobj = kobject_create_and_add(bus->name, bus_kobj);
  if (!bus->kobj) return -ENOMEM;
  bus->devices_kobj = kobject_create_and_add("devices", bus->kobj);
  bus->drivers_kobj = kobject_create_and_add("drivers", bus->kobj);
  if (!bus->devices_kobj || !bus->drivers_kobj) {
    kobject_put(bus->devices_kobj);
    kobject_put(bus->drivers_kobj);
    kobject_put(bus->kobj);
    bus->kobj = bus->devices_kobj = bus->drivers_kobj = NULL;
    return -ENOMEM;
  }
  g_buses.push_back(bus);
  return 0;
}

EXPORT_SYMBOL_GPL(bus_unregister);
void bus_unregister(struct bus_type *bus) {
  dm_guard g;
  for (auto it = g_buses.begin(); it != g_buses.end(); ++it) {
    if (*it == bus) {
      g_buses.erase(it);
      break;
    }
  }
  kobject_put(bus->devices_kobj);
  kobject_put(bus->drivers_kobj);
  kobject_put(bus->kobj);
  bus->kobj = bus->devices_kobj = bus->drivers_kobj = NULL;
}

EXPORT_SYMBOL_GPL(bus_register_notifier);
int bus_register_notifier(struct bus_type *bus, struct notifier_block *nb) {
  dm_guard g;
  return raw_notifier_chain_register(&bus->bus_notifier, nb);
}

EXPORT_SYMBOL_GPL(bus_unregister_notifier);
int bus_unregister_notifier(struct bus_type *bus, struct notifier_block *nb) {
  dm_guard g;
  return raw_notifier_chain_unregister(&bus->bus_notifier, nb);
}

// Returns 0 once the driver is on the bus, whether or not any device was bound. Failed probes do
// not undo the registration, and devices added later still find the driver in the list.
EXPORT_SYMBOL_GPL(driver_register);
int driver_register(struct device_driver *drv) {
  dm_guard g;
  if (!drv || !drv->name || !drv->bus || !bus_registered(drv->bus)) return -EINVAL;
  struct device_driver *other;
  list_for_each_entry(other, &drv->bus->drivers, bus_node) {
    if (!strcmp(other->name, drv->name)) {
      printk(KERN_ERR "Error: Driver '%s' is already registered, aborting...\n", drv->name);
      return -EBUSY;
    }
  }
  drv->kobj = kobject_create_and_add(drv->name, drv->bus->drivers_kobj);
  if (!drv->kobj) return -ENOMEM;
  list_add_tail(&drv->bus_node, &drv->bus->drivers);
  driver_attach(drv);
  return 0;
}

EXPORT_SYMBOL_GPL(driver_unregister);
void driver_unregister(struct device_driver *drv) {
  dm_guard g;
  if (!drv || !drv->bus) return;
  // The bound devices are collected with references first, because a remove callback may delete
  // devices and so change the bus list during the walk.
  std::vector<struct device *> bound;
  struct device *dev;
  list_for_each_entry(dev, &drv->bus->devices, bus_node) if (dev->driver == drv) bound.push_back(get_device(dev));
  for (auto *d : bound) {
    // Checked again, since an earlier remove may already have unbound this one.
    if (d->driver == drv) device_release_driver(d);
    put_device(d);
  }
  list_del_init(&drv->bus_node);
  kobject_put(drv->kobj);
  drv->kobj = NULL;
}

// ---- devices ----

EXPORT_SYMBOL_GPL(device_initialize);
void device_initialize(struct device *dev) {
  kobject_init(&dev->kobj, &device_ktype);
  INIT_LIST_HEAD(&dev->bus_node);
  INIT_LIST_HEAD(&dev->class_node);
}

// Needs a device set up by device_initialize. On failure the steps are undone through the labels
// at the end, and the caller still owns its own reference, which it drops with put_device. A probe
// that fails is not an error here: the device stays registered without a driver.
EXPORT_SYMBOL_GPL(device_add);
int device_add(struct device *dev) {
  // Held only while this function runs; both the success path and the error path drop it.
  dev = get_device(dev);
  if (!dev) return -EINVAL;
  dm_guard g;
  int error = -EINVAL;
  struct device *parent = NULL;
  struct kobject *kobj;

  // The name is moved into the kobject and the pointer cleared, because dev_name prefers init_name
  // for as long as it is set.
  if (dev->init_name) {
    dev_set_name(dev, "%s", dev->init_name);
    dev->init_name = NULL;
  }
  if (!dev->kobj.name || !dev->kobj.name[0]) goto name_error;
  if (dev->bus && !bus_registered(dev->bus)) goto name_error;

  // On success this reference to the parent is kept for the device's whole registration;
  // device_del drops it.
  parent = get_device(dev->parent);
  kobj = get_device_parent(dev, parent);
  if (!kobj) {
    error = -ENOMEM;
    goto parent_error;
  }
  error = kobject_add_named(&dev->kobj, kobj);
  if (error) goto kobj_error;

  // A major of 0 means the device has no number, so it gets neither the attribute nor a node.
  if (MAJOR(dev->devt)) {
    error = device_create_file(dev, &devt_attr);
    if (error) goto attr_error;
    const char *node = NULL;
    if (dev->class_) {
      auto it = g_devnode.find(dev->class_);
      if (it != g_devnode.end() && it->second) node = it->second(dev);
    }
    // Without a callback, or when the callback returns NULL, the node takes the device's own name.
    if (!node) node = dev_name(dev);
    int err = devtmpfs_create_node(node, dev->devt);
    // A missing node is only logged, and the device is still added.
    if (err) printk(KERN_WARNING "devtmpfs: cannot create /dev/%s (%d)\n", node, err);
  }
  if (dev->class_) {
    if (dev->class_->kobj && !dev->class_->ns_dir) sysfs_create_link(dev->class_->kobj, &dev->kobj, dev_name(dev));
    list_add_tail(&dev->class_node, &dev->class_->devices);
  }
  if (dev->bus) {
    // Listeners hear of the device before it joins the bus list and before device_attach can bind
    // it.
    raw_notifier_call_chain(&dev->bus->bus_notifier, BUS_NOTIFY_ADD_DEVICE, dev);
    sysfs_create_link(dev->bus->devices_kobj, &dev->kobj, dev_name(dev));
    list_add_tail(&dev->bus_node, &dev->bus->devices);
  }
  dev->registered = 1;
  device_attach(dev);
  put_device(dev);
  return 0;

attr_error:
  kobject_del(&dev->kobj);
kobj_error:
  cleanup_glue_dir(dev);
parent_error:
  put_device(parent);
name_error:
  put_device(dev);
  return error;
}

EXPORT_SYMBOL_GPL(device_schedule_callback_owner);
int device_schedule_callback_owner(struct device *dev, void (*func)(struct device *), struct module *owner) {
  return sysfs_schedule_callback(&dev->kobj, (void (*)(void *))func, dev, owner);
}

EXPORT_SYMBOL_GPL(device_register);
int device_register(struct device *dev) {
  device_initialize(dev);
  return device_add(dev);
}

// Takes back what device_add set up, but not the caller's reference, so the structure remains
// valid until put_device.
EXPORT_SYMBOL_GPL(device_del);
void device_del(struct device *dev) {
  dm_guard g;
  struct device *parent = dev->parent;
  if (dev->bus) {
    raw_notifier_call_chain(&dev->bus->bus_notifier, BUS_NOTIFY_DEL_DEVICE, dev);
    // The driver goes first, while the device's node, attributes and directory still exist for its
    // remove callback.
    device_release_driver(dev);
    sysfs_remove_link(dev->bus->devices_kobj, dev_name(dev));
    list_del_init(&dev->bus_node);
  }
  if (MAJOR(dev->devt)) {
    // The node name is worked out again in the same way as in device_add, so the class callback
    // must give the same answer both times.
    const char *node = NULL;
    if (dev->class_) {
      auto it = g_devnode.find(dev->class_);
      if (it != g_devnode.end() && it->second) node = it->second(dev);
    }
    devtmpfs_delete_node(node ? node : dev_name(dev), dev->devt);
    device_remove_file(dev, &devt_attr);
  }
  if (dev->class_) {
    if (dev->class_->kobj && !dev->class_->ns_dir) sysfs_remove_link(dev->class_->kobj, dev_name(dev));
    list_del_init(&dev->class_node);
  }
  dev->registered = 0;
  kobject_del(&dev->kobj);
  // After kobject_del, so that the device has left the glue directory before that directory may be
  // dropped.
  cleanup_glue_dir(dev);
  put_device(parent);
}

// The final put drops the reference that device_initialize created. If it was the last, the device
// is freed here and must not be used afterwards.
EXPORT_SYMBOL_GPL(device_unregister);
void device_unregister(struct device *dev) {
  device_del(dev);
  put_device(dev);
}

EXPORT_SYMBOL_GPL(get_device);
struct device *get_device(struct device *dev) { return dev ? to_dev(kobject_get(&dev->kobj)) : NULL; }

EXPORT_SYMBOL_GPL(put_device);
void put_device(struct device *dev) {
  if (dev) kobject_put(&dev->kobj);
}

EXPORT_SYMBOL_GPL(dev_set_name);
int dev_set_name(struct device *dev, const char *fmt, ...) {
  va_list vargs;
  va_start(vargs, fmt);
  int err = kobject_set_name_vargs(&dev->kobj, fmt, vargs);
  va_end(vargs);
  return err;
}

EXPORT_SYMBOL(dev_name);
const char *dev_name(const struct device *dev) {
  if (dev->init_name) return dev->init_name;
  return kobject_name(&dev->kobj);
}

EXPORT_SYMBOL(dev_get_drvdata);
void *dev_get_drvdata(const struct device *dev) { return dev ? dev->driver_data : NULL; }

EXPORT_SYMBOL(dev_set_drvdata);
int dev_set_drvdata(struct device *dev, void *data) {
  if (!dev) return -EINVAL;
  dev->driver_data = data;
  return 0;
}

EXPORT_SYMBOL_GPL(device_create_file);
int device_create_file(struct device *dev, struct device_attribute *attr) {
  if (!dev) return -EINVAL;
  return sysfs_create_file(&dev->kobj, &attr->attr);
}

EXPORT_SYMBOL_GPL(device_remove_file);
void device_remove_file(struct device *dev, struct device_attribute *attr) {
  if (dev) sysfs_remove_file(&dev->kobj, &attr->attr);
}

// ---- classes ----

EXPORT_SYMBOL_GPL(__class_create);
struct dev_class *__class_create(struct module *owner, const char *name) {
  dm_guard g;
  if (!name) return (struct dev_class *)ERR_PTR(-EINVAL);
  struct dev_class *cls = (struct dev_class *)kzalloc(sizeof(*cls), GFP_KERNEL);
  if (!cls) return (struct dev_class *)ERR_PTR(-ENOMEM);
  cls->name = name;
  cls->owner = owner;
  cls->dev_kobj = sysfs_dev_char_kobj;
  INIT_LIST_HEAD(&cls->devices);
  vnode *existing = class_kobj ? vfs_lookup_child((vnode *)class_kobj->sd, name) : NULL;
  if (existing) {
    vnode_put(existing);
    kfree(cls);
    return (struct dev_class *)ERR_PTR(-EEXIST);
  }
  cls->kobj = kobject_create_and_add(name, class_kobj);
  if (!cls->kobj) {
    kfree(cls);
    return (struct dev_class *)ERR_PTR(-ENOMEM);
  }
  return cls;
}

EXPORT_SYMBOL_GPL(class_destroy);
void class_destroy(struct dev_class *cls) {
  if (!cls || IS_ERR(cls)) return;
  dm_guard g;
  // The table is keyed by address. A stale entry would hand this callback to a later class
  // allocated at the same place.
  g_devnode.erase(cls);
  for (auto it = g_glue.begin(); it != g_glue.end();) {
    if (it->first.second == cls) {
      kobject_put(it->second.kobj);
      it = g_glue.erase(it);
    } else {
      ++it;
    }
  }
  kobject_put(cls->kobj);
  kfree(cls);
}

namespace {
void device_create_release(struct device *dev) { kfree(dev); }
}  // namespace

// Allocates, names and adds a device that frees itself through device_create_release. It returns
// the device or an ERR_PTR value; device_destroy finds it again by its number.
EXPORT_SYMBOL_GPL(device_create);
struct device *device_create(struct dev_class *cls, struct device *parent, dev_t devt, void *drvdata, const char *fmt,
                             ...) {
  if (!cls || IS_ERR(cls)) return (struct device *)ERR_PTR(-ENODEV);
  struct device *dev = (struct device *)kzalloc(sizeof(*dev), GFP_KERNEL);
  if (!dev) return (struct device *)ERR_PTR(-ENOMEM);
  dev->devt = devt;
  dev->class_ = cls;
  dev->parent = parent;
  dev->release = device_create_release;
  // Set before device_add, because the class's node-name callback may read it there, as
  // misc_devnode does.
  dev_set_drvdata(dev, drvdata);
  device_initialize(dev);
  va_list args;
  va_start(args, fmt);
  int retval = kobject_set_name_vargs(&dev->kobj, fmt, args);
  va_end(args);
  if (!retval) retval = device_add(dev);
  if (retval) {
    // Once initialised, the device is released through its reference count and not by kfree, so
    // the kobject can clean up after itself before device_create_release frees the memory.
    put_device(dev);
    return (struct device *)ERR_PTR(retval);
  }
  return dev;
}

// Removes the first device of the class with this number, and does nothing if there is none.
EXPORT_SYMBOL_GPL(device_destroy);
void device_destroy(struct dev_class *cls, dev_t devt) {
  struct device *dev = NULL, *d;
  {
    dm_guard g;
    list_for_each_entry(d, &cls->devices, class_node) {
      if (d->devt == devt) {
        // Keeps the device alive between leaving the lock and device_unregister, which drops the
        // creation reference; the put after it drops this one.
        dev = get_device(d);
        break;
      }
    }
  }
  if (dev) {
    device_unregister(dev);
    put_device(dev);
  }
}

// ---- start-up ----

void driver_init(void) {
  // Makes a second call harmless, since the first root directory doubles as the mark that start-up
  // has run.
  if (sysfs_devices_kobj) return;
  vfs_init();
  sysfs_devices_kobj = kobject_create_and_add("devices", NULL);
  bus_kobj = kobject_create_and_add("bus", NULL);
  class_kobj = kobject_create_and_add("class", NULL);
  sysfs_dev_kobj = kobject_create_and_add("dev", NULL);
  sysfs_dev_char_kobj = sysfs_dev_kobj ? kobject_create_and_add("char", sysfs_dev_kobj) : NULL;
  module_kobj = kobject_create_and_add("module", NULL);
  kernel_kobj = kobject_create_and_add("kernel", NULL);
  // sysfs_dev_kobj needs no test of its own: without it sysfs_dev_char_kobj is NULL as well.
  if (!sysfs_devices_kobj || !bus_kobj || !class_kobj || !sysfs_dev_char_kobj || !module_kobj || !kernel_kobj)
    panic("driver_init: cannot create the sysfs roots");
  // Comes after bus_kobj exists, because bus_register creates the bus's directory under it.
  if (platform_bus_init()) panic("driver_init: cannot register the platform bus");
}
