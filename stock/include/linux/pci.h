/*
 * Describes PCI functions, the buses they sit on and the drivers that bind to them, with the
 * configuration-space offsets needed to program them. Buses and devices form a tree: a bridge's
 * pci_dev points down to the bus behind it through subordinate, and that bus points back through
 * self. Devices and drivers embed the driver model's structures, and the to_pci_ macros get from
 * those back to the PCI types. The inline functions at the end pass PCI-named DMA calls to the
 * generic DMA API on the embedded device.
 */
#pragma once
// PCI devices and drivers.
#include "linux/device.h"
#include "linux/dma-mapping.h"
#include "linux/ioport.h"
#include "linux/mod_devicetable.h"
#include "linux/spinlock.h"

// All ones in an unsigned int; the 16-bit vendor and device fields of pci_dev cannot hold this
// value, so it cannot be mistaken for a real id.
#define PCI_ANY_ID (~0U)
#define PCI_VENDOR_ID 0x00
#define PCI_DEVICE_ID 0x02
#define PCI_COMMAND 0x04
#define PCI_COMMAND_IO 0x1
#define PCI_COMMAND_MEMORY 0x2
#define PCI_COMMAND_MASTER 0x4
#define PCI_STATUS 0x06
#define PCI_STATUS_CAP_LIST 0x10
#define PCI_CLASS_REVISION 0x08
#define PCI_HEADER_TYPE 0x0e
#define PCI_HEADER_TYPE_NORMAL 0
#define PCI_HEADER_TYPE_BRIDGE 1
#define PCI_CLASS_BRIDGE_PCI 0x0604
// The three bus numbers are one byte each, in adjacent registers, so they can be read together in
// one dword at 0x18.
#define PCI_PRIMARY_BUS 0x18
#define PCI_SECONDARY_BUS 0x19
#define PCI_SUBORDINATE_BUS 0x1a
#define PCI_IO_BASE 0x1c
#define PCI_IO_LIMIT 0x1d
// The low four bits of the base and limit registers give the window's addressing type, not its
// address, and must be masked off. With the 32-bit type, the UPPER16 registers supply the rest of
// the address.
#define PCI_IO_RANGE_TYPE_MASK 0x0fUL
#define PCI_IO_RANGE_TYPE_32 0x01
#define PCI_MEMORY_BASE 0x20
#define PCI_MEMORY_LIMIT 0x22
#define PCI_PREF_MEMORY_BASE 0x24
#define PCI_PREF_MEMORY_LIMIT 0x26
// This works as for the I/O window: the low bits are a type, and the 64-bit type means the UPPER32
// registers hold the high halves.
#define PCI_PREF_RANGE_TYPE_MASK 0x0fUL
#define PCI_PREF_RANGE_TYPE_64 0x01
#define PCI_PREF_BASE_UPPER32 0x28
#define PCI_PREF_LIMIT_UPPER32 0x2c
#define PCI_IO_BASE_UPPER16 0x30
#define PCI_IO_LIMIT_UPPER16 0x32
// Offset 0x30 depends on the header type: here it is the ROM address of a normal device, on a
// bridge it is PCI_IO_BASE_UPPER16. A bridge has its ROM register at 0x38 instead, so check
// PCI_HEADER_TYPE first.
#define PCI_ROM_ADDRESS 0x30
#define PCI_ROM_ADDRESS1 0x38
#define PCI_BASE_ADDRESS_0 0x10
#define PCI_BASE_ADDRESS_SPACE_IO 0x01
#define PCI_BASE_ADDRESS_MEM_TYPE_64 0x04
#define PCI_BASE_ADDRESS_MEM_PREFETCH 0x08
// The low four bits of a memory BAR are flags. A BAR reading 0xe000000c has address 0xe0000000 and
// flags 0x0c, that is 64-bit (0x04) and prefetchable (0x08).
#define PCI_BASE_ADDRESS_MEM_MASK (~0x0fUL)
// This applies to a normal header; on a bridge the same offset is PCI_PREF_LIMIT_UPPER32.
#define PCI_SUBSYSTEM_VENDOR_ID 0x2c
#define PCI_SUBSYSTEM_ID 0x2e
#define PCI_CAPABILITY_LIST 0x34
#define PCI_INTERRUPT_LINE 0x3c
#define PCI_CAP_ID_MSI 0x05
// The MSI offsets are relative to the start of the capability, so they must be added to its
// position in configuration space.
#define PCI_MSI_FLAGS 2
#define PCI_MSI_FLAGS_ENABLE 0x1
#define PCI_MSI_ADDRESS_LO 4
// This is the data register's place when the capability has a 32-bit address; in the 64-bit form
// the upper address half sits here.
#define PCI_MSI_DATA_32 8
// Packs five bits of slot above three bits of function: slot 3, function 2 gives (3 << 3) | 2 =
// 0x1a, and PCI_SLOT and PCI_FUNC take it apart again. Larger arguments are silently truncated, so
// slot 32 becomes slot 0.
#define PCI_DEVFN(slot, func) ((((slot) & 0x1f) << 3) | ((func) & 0x07))
#define PCI_SLOT(devfn) (((devfn) >> 3) & 0x1f)
#define PCI_FUNC(devfn) ((devfn) & 0x07)
// Resources of a device: BARs 0-5, the expansion ROM, then a bridge's I/O,
// memory and prefetchable windows.
#define PCI_STD_RESOURCE_END 5
#define PCI_ROM_RESOURCE 6
#define PCI_BRIDGE_RESOURCES 7
#define PCI_BRIDGE_RESOURCE_NUM 4
// Must equal PCI_BRIDGE_RESOURCES + PCI_BRIDGE_RESOURCE_NUM (7 + 4), since it sizes the resource
// array in pci_dev.
#define PCI_NUM_RESOURCES 11
#define PCI_BUS_NUM_RESOURCES 3
#define PCIBIOS_SUCCESSFUL 0x00
#define PCIBIOS_DEVICE_NOT_FOUND 0x86

struct pci_bus;
struct pci_driver;
struct pci_dev {
  struct list_head bus_list;
  struct pci_bus *bus;
  unsigned int devfn;
  unsigned short vendor;
  unsigned short device;
  unsigned short subsystem_vendor;
  unsigned short subsystem_device;
  // The trailing underscore keeps the name legal in C++, where class is a keyword.
  unsigned int class_;
  u8 revision;
  u8 hdr_type;
  u8 msi_cap;
  struct pci_driver *driver;
  struct device dev;
  u64 dma_mask;  // what the function's bus masters can address
  unsigned int irq;
  // These one-bit fields share a word, so writing one rewrites its neighbours; updates from
  // different contexts need common locking.
  unsigned int msi_enabled : 1;
  unsigned int is_busmaster : 1;
  unsigned int is_added : 1;  // registered with the driver model
  unsigned int transparent : 1;  // subtractive-decode bridge
  struct pci_bus *subordinate;   // the bus behind a bridge
  atomic_t enable_cnt;
  struct resource resource[PCI_NUM_RESOURCES];
  char name[16];
};
struct pci_bus {
  struct list_head node;        // in the list of buses
  struct list_head child_node;  // in the parent's children
  struct list_head children;
  struct list_head devices;
  struct pci_bus *parent;
  struct pci_dev *self;       // the bridge leading here; NULL on a root bus
  // These are pointers, not copies, so a change to the resource pointed to is seen through the bus
  // as well.
  struct resource *resource[PCI_BUS_NUM_RESOURCES];  // the bridge's windows
  unsigned char number;
  unsigned char primary;
  // A bus number here, the highest one behind the bridge, whereas the field of the same name in
  // pci_dev is a pointer to a bus.
  unsigned char subordinate;
  void *sysdata;  // the host bridge
};
struct pci_driver {
  struct list_head node;
  const char *name;
  const struct pci_device_id *id_table;
  int (*probe)(struct pci_dev *dev, const struct pci_device_id *id);
  void (*remove)(struct pci_dev *dev);
  struct device_driver driver;
};
// Valid only for a struct device that really is embedded in a pci_dev; the macro just subtracts
// the member's offset and checks nothing at run time.
#define to_pci_dev(n) container_of(n, struct pci_dev, dev)
#define to_pci_driver(drv) container_of(drv, struct pci_driver, driver)
// Expands to designated initialisers for a pci_device_id entry; members not named in the entry are
// left zero.
#define PCI_DEVICE(vend, dev) .vendor = (vend), .device = (dev), .subvendor = PCI_ANY_ID, .subdevice = PCI_ANY_ID

#ifdef __cplusplus
extern "C" {
#endif
extern struct bus_type pci_bus_type;
int __pci_register_driver(struct pci_driver *drv, struct module *owner, const char *mod_name);
void pci_unregister_driver(struct pci_driver *drv);
const struct pci_device_id *pci_match_id(const struct pci_device_id *ids, struct pci_dev *dev);
int pci_enable_device(struct pci_dev *dev);
void pci_disable_device(struct pci_dev *dev);
void pci_set_master(struct pci_dev *dev);
void pci_clear_master(struct pci_dev *dev);
int pci_request_regions(struct pci_dev *pdev, const char *res_name);
void pci_release_regions(struct pci_dev *pdev);
int pci_enable_msi(struct pci_dev *dev);
void pci_disable_msi(struct pci_dev *dev);
int pci_find_capability(struct pci_dev *dev, int cap);
int pci_read_config_byte(struct pci_dev *dev, int where, u8 *val);
int pci_read_config_word(struct pci_dev *dev, int where, u16 *val);
int pci_read_config_dword(struct pci_dev *dev, int where, u32 *val);
int pci_write_config_byte(struct pci_dev *dev, int where, u8 val);
int pci_write_config_word(struct pci_dev *dev, int where, u16 val);
int pci_write_config_dword(struct pci_dev *dev, int where, u32 val);
struct pci_dev *pci_get_device(unsigned int vendor, unsigned int device, struct pci_dev *from);
struct pci_dev *pci_dev_get(struct pci_dev *dev);
void pci_dev_put(struct pci_dev *dev);
const char *pci_name(const struct pci_dev *pdev);
// Scanning, hot-plug removal and rescan.
struct pci_dev *pci_get_slot(struct pci_bus *bus, unsigned int devfn);
void pci_device_add(struct pci_dev *dev, struct pci_bus *bus);
struct pci_dev *pci_scan_single_device(struct pci_bus *bus, int devfn);
int pci_scan_slot(struct pci_bus *bus, int devfn);
void pci_bus_add_devices(const struct pci_bus *bus);
unsigned int pci_rescan_bus(struct pci_bus *bus);
struct pci_bus *pci_find_next_bus(const struct pci_bus *from);
void pci_stop_bus_device(struct pci_dev *dev);
void pci_remove_bus_device(struct pci_dev *dev);
// Resource assignment: places an unassigned resource in a window of the
// device's bus (or, through transparent bridges, of a bus above) and writes
// it to the device; 0 or -EBUSY.
int pci_assign_resource(struct pci_dev *dev, int resno);
void pci_update_resource(struct pci_dev *dev, int resno);
// Writes resources 0-6 back into the device's BARs (after a reset or a fault).
void pci_restore_bars(struct pci_dev *dev);
// The configuration-space lock of the PCI core.
extern spinlock_t pci_lock;
#ifdef __cplusplus
}
#endif
// This has to be a macro so that THIS_MODULE and KBUILD_MODNAME expand in the driver's own source
// and name that driver.
#define pci_register_driver(driver) __pci_register_driver(driver, THIS_MODULE, KBUILD_MODNAME)
#define pci_resource_start(dev, bar) ((dev)->resource[(bar)].start)
#define pci_resource_end(dev, bar) ((dev)->resource[(bar)].end)
#define pci_resource_flags(dev, bar) ((dev)->resource[(bar)].flags)
// The end address is inclusive, hence the + 1: 0x1000 to 0x1fff gives 0x1000 bytes. Start and end
// both 0 mean an unset resource and give 0 rather than 1. The arguments are evaluated several
// times, so they must have no side effects.
#define pci_resource_len(dev, bar)                                                              \
  ((pci_resource_start((dev), (bar)) == 0 && pci_resource_end((dev), (bar)) == pci_resource_start((dev), (bar))) \
       ? 0 : (pci_resource_end((dev), (bar)) - pci_resource_start((dev), (bar)) + 1))
// The pointer is kept in the embedded device, so dev_get_drvdata on &pdev->dev returns the same
// one.
static inline void *pci_get_drvdata(struct pci_dev *pdev) { return dev_get_drvdata(&pdev->dev); }
static inline void pci_set_drvdata(struct pci_dev *pdev, void *data) { dev_set_drvdata(&pdev->dev, data); }

// The PCI names of the DMA API.
#define PCI_DMA_BIDIRECTIONAL 0
// The wrappers below cast these numbers straight to enum dma_data_direction, so the values must
// stay equal to that enum's.
#define PCI_DMA_TODEVICE 1
#define PCI_DMA_FROMDEVICE 2
#define PCI_DMA_NONE 3
// Passes NULL on as NULL. Without the test, taking the member's address from a NULL hwdev would
// give a small bogus pointer, because dev is not the first member.
static inline struct device *pci_dma_dev(struct pci_dev *hwdev) { return hwdev ? &hwdev->dev : NULL; }
// GFP_ATOMIC is used because the caller gives no flags and may be unable to sleep; the allocation
// can therefore fail more readily, and the result must be checked for NULL.
static inline void *pci_alloc_consistent(struct pci_dev *hwdev, size_t size, dma_addr_t *dma_handle) {
  return dma_alloc_coherent(pci_dma_dev(hwdev), size, dma_handle, GFP_ATOMIC);
}
static inline void pci_free_consistent(struct pci_dev *hwdev, size_t size, void *vaddr, dma_addr_t dma_handle) {
  dma_free_coherent(pci_dma_dev(hwdev), size, vaddr, dma_handle);
}
static inline dma_addr_t pci_map_single(struct pci_dev *hwdev, void *ptr, size_t size, int direction) {
  return dma_map_single(pci_dma_dev(hwdev), ptr, size, (enum dma_data_direction)direction);
}
static inline void pci_unmap_single(struct pci_dev *hwdev, dma_addr_t dma_addr, size_t size, int direction) {
  dma_unmap_single(pci_dma_dev(hwdev), dma_addr, size, (enum dma_data_direction)direction);
}
static inline dma_addr_t pci_map_page(struct pci_dev *hwdev, struct page *page, unsigned long offset, size_t size,
                                      int direction) {
  return dma_map_page(pci_dma_dev(hwdev), page, offset, size, (enum dma_data_direction)direction);
}
static inline void pci_unmap_page(struct pci_dev *hwdev, dma_addr_t dma_address, size_t size, int direction) {
  dma_unmap_page(pci_dma_dev(hwdev), dma_address, size, (enum dma_data_direction)direction);
}
static inline void pci_dma_sync_single_for_cpu(struct pci_dev *hwdev, dma_addr_t dma_handle, size_t size,
                                               int direction) {
  dma_sync_single_for_cpu(pci_dma_dev(hwdev), dma_handle, size, (enum dma_data_direction)direction);
}
static inline void pci_dma_sync_single_for_device(struct pci_dev *hwdev, dma_addr_t dma_handle, size_t size,
                                                  int direction) {
  dma_sync_single_for_device(pci_dma_dev(hwdev), dma_handle, size, (enum dma_data_direction)direction);
}
// Takes the member's address directly instead of going through pci_dma_dev, so pdev must not be
// NULL here.
static inline int pci_dma_mapping_error(struct pci_dev *pdev, dma_addr_t dma_addr) {
  return dma_mapping_error(&pdev->dev, dma_addr);
}
static inline int pci_set_dma_mask(struct pci_dev *dev, u64 mask) { return dma_set_mask(&dev->dev, mask); }
// The mask is stored only after dma_supported accepts it; on -EIO the previous coherent mask stays
// in force.
static inline int pci_set_consistent_dma_mask(struct pci_dev *dev, u64 mask) {
  if (!dma_supported(&dev->dev, mask)) return -EIO;
  dev->dev.coherent_dma_mask = mask;
  return 0;
}
