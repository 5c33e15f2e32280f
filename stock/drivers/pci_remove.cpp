// Removal of a PCI function, as hot-plug does it: its driver lets go (the
// driver's remove runs), its sysfs files and directory go, and it leaves its
// bus; the last reference frees it. A rescan of the bus finds it again.
#include "drivers/pci.h"
#include "linux/export.h"
#include "linux/ioport.h"

extern "C" {

static void pci_stop_dev(struct pci_dev *dev) {
  if (!dev->is_added) return;
  pci_remove_sysfs_dev_files(dev);
  device_unregister(&dev->dev);
  dev->is_added = 0;
}

static void pci_free_resources(struct pci_dev *dev) {
  for (int i = 0; i < PCI_NUM_RESOURCES; i++) {
    struct resource *res = &dev->resource[i];
    if (res->parent) release_resource(res);
  }
}

static void pci_destroy_dev(struct pci_dev *dev) {
  spin_lock(&pci_bus_lock);
  list_del(&dev->bus_list);
  dev->bus_list.next = dev->bus_list.prev = NULL;
  spin_unlock(&pci_bus_lock);
  pci_free_resources(dev);
  pci_dev_put(dev);
}

// Unbinds and unregisters the function; it stays on its bus.
EXPORT_SYMBOL(pci_stop_bus_device);
void pci_stop_bus_device(struct pci_dev *dev) { pci_stop_dev(dev); }

EXPORT_SYMBOL(pci_remove_bus_device);
void pci_remove_bus_device(struct pci_dev *dev) {
  pci_stop_bus_device(dev);
  pci_destroy_dev(dev);
}

}  // extern "C"
