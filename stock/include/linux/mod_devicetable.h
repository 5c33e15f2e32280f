/*
 * Defines the entries of the tables that match drivers to PCI and device-tree devices.
 */
#pragma once
#include "linux/types.h"
typedef unsigned long kernel_ulong_t;
struct pci_device_id {
  u32 vendor, device;
  u32 subvendor, subdevice;
  u32 class_, class_mask;
  kernel_ulong_t driver_data;
};
struct of_device_id {
  char name[32];
  char type[32];
  char compatible[128];
  const void *data;
};
