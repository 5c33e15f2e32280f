// The PCI core's sysfs files for hot-plug: writing a non-zero number to a
// function's "remove" removes it, to /sys/bus/pci/rescan rescans every bus.
#include "drivers/pci.h"
#include "linux/capability.h"
#include "linux/kernel.h"
#include "linux/kobject.h"
#include "linux/module.h"
#include "linux/sched.h"

extern "C" {

// Turns writes to two sysfs attributes into removal and rescan of PCI functions. Both store
// methods parse the number first and accept 0 as a successful write that does nothing. The work
// itself runs under pci_remove_rescan_mutex, so a removal and a rescan started from here cannot
// change the buses at the same time.
DEFINE_MUTEX(pci_remove_rescan_mutex);

static void remove_callback(struct device *dev) {
  struct pci_dev *pdev = to_pci_dev(dev);
  mutex_lock(&pci_remove_rescan_mutex);
  pci_remove_bus_device(pdev);
  mutex_unlock(&pci_remove_rescan_mutex);
}

static ssize_t remove_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count) {
  unsigned long val;
  if (strict_strtoul(buf, 0, &val) < 0) return -EINVAL;
  if (!val) return count;
  // The removal goes through a callback because it deletes the very attribute whose store method
  // is running: remove_callback reaches pci_remove_sysfs_dev_files through pci_remove_bus_device.
  // A scheduling error goes back to the writer.
  int ret = device_schedule_callback(dev, remove_callback);
  return ret ? ret : (ssize_t)count;
}
static struct device_attribute dev_remove_attr = __ATTR(remove, 0200, NULL, remove_store);

static ssize_t bus_rescan_store(struct kobject *kobj, struct kobj_attribute *attr, const char *buf, size_t count) {
  unsigned long val;
  if (strict_strtoul(buf, 0, &val) < 0) return -EINVAL;
  if (!val) return count;
  mutex_lock(&pci_remove_rescan_mutex);
  for (struct pci_bus *b = pci_find_next_bus(NULL); b; b = pci_find_next_bus(b)) pci_rescan_bus(b);
  mutex_unlock(&pci_remove_rescan_mutex);
  return count;
}
static struct kobj_attribute bus_rescan_attr = __ATTR(rescan, 0200, NULL, bus_rescan_store);

int pci_create_sysfs_dev_files(struct pci_dev *dev) { return device_create_file(&dev->dev, &dev_remove_attr); }

void pci_remove_sysfs_dev_files(struct pci_dev *dev) { device_remove_file(&dev->dev, &dev_remove_attr); }

void pci_create_bus_files(void) {
  // A failure is only logged, since the per-function files do not depend on this one.
  if (sysfs_create_file(pci_bus_type.kobj, &bus_rescan_attr.attr))
    printk(KERN_WARNING "pci: no /sys/bus/pci/rescan\n");
}

}  // extern "C"
