#pragma once
// Between the parts of the PCI core. Not for drivers.
#include "linux/mutex.h"
#include "linux/pci.h"
#include "linux/spinlock.h"

#ifdef __cplusplus
extern "C" {
#endif
extern spinlock_t pci_bus_lock;               // the buses' function lists
extern struct mutex pci_remove_rescan_mutex;  // one removal or rescan at a time
int pci_create_sysfs_dev_files(struct pci_dev *dev);
void pci_remove_sysfs_dev_files(struct pci_dev *dev);
void pci_create_bus_files(void);  // /sys/bus/pci/rescan
// Start-up: the PCI core (drivers/pci.cpp) and the MSI controller (arch/mpic.cpp).
int pcibios_init(void);
int fsl_msi_init(void);
#ifdef __cplusplus
}
#endif
