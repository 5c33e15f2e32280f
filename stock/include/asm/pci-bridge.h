#pragma once
#include "linux/pci.h"
struct device_node;
struct pci_controller {
  struct pci_bus *bus;
  struct device_node *dn;
  struct list_head list_node;
  int first_busno;
  int last_busno;
  int global_number;
  phys_addr_t cfg_phys;
  void __iomem *cfg_addr;
  void __iomem *cfg_data;
};
#ifdef __cplusplus
extern "C" {
#endif
int fsl_add_bridge(struct device_node *dev, int is_primary);
void fsl_pcibios_fixup_bus(struct pci_bus *bus);
extern phys_addr_t primary_phb_addr;
// Offset of system memory as PCI bus masters see it (0 on the 85xx boards).
extern unsigned long pci_dram_offset;
extern struct list_head hose_list;
#ifdef __cplusplus
}
#endif
