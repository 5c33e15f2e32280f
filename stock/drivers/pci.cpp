// The PCI core: host bridges with indirect configuration access, the bus scan
// with the machine's fix-up hooks, PCI drivers and the device helpers drivers use.
#include <vector>

#include "asm/io.h"
#include "asm/machdep.h"
#include "asm/pci-bridge.h"
#include "drivers/pci.h"
#include "linux/export.h"
#include "linux/init.h"
#include "linux/ioport.h"
#include "linux/of.h"
#include "linux/pci.h"
#include "linux/slab.h"
#include "tova/board.h"
#include "tova/mchk.h"

extern "C" {

// Turns the configuration registers of the bridges on hose_list into pci_dev objects that the
// driver model can match and probe. fsl_add_bridge queues the bridges; pcibios_init then scans
// them, places memory BARs left at zero, and last of all registers the functions so that drivers
// see finished resources. Configuration accesses funnel through hose_access, which holds pci_lock
// across its two ports, while pci_bus_lock covers additions to the bus list and the function
// lists. A rescan repeats the same three stages for one bus, with is_added telling old functions
// from new ones.
phys_addr_t primary_phb_addr;
EXPORT_SYMBOL(pci_dram_offset);
// Copied into each function's DMA offset by pci_device_add, so a change after the scan does not
// reach functions already added.
unsigned long pci_dram_offset = 0;
// Host bridges in the order pcibios_init scans them; the entries are allocated by fsl_add_bridge.
LIST_HEAD(hose_list);
// Keeps the address write and the data access of one configuration cycle together; hose_access
// takes it with interrupts off.
SIM_API DEFINE_SPINLOCK(pci_lock);
// Next global_number to hand out. It follows the order of successful fsl_add_bridge calls, not the
// position in hose_list.
static int hose_count;
// Parent in the device tree of every function, whatever bus it sits on; pcibios_init registers it
// before the scan.
static struct device pci_root_dev;
// The buses found at boot, and the lock over them and their function lists.
static LIST_HEAD(pci_root_buses);
DEFINE_SPINLOCK(pci_bus_lock);

// Answers only yes or no, so pci_device_probe looks up the matching entry again to pass it to the
// driver.
static int pci_bus_match(struct device *dev, struct device_driver *drv) {
  return pci_match_id(to_pci_driver(drv)->id_table, to_pci_dev(dev)) != NULL;
}

static int pci_device_probe(struct device *dev) {
  struct pci_dev *pdev = to_pci_dev(dev);
  struct pci_driver *drv = to_pci_driver(dev->driver);
  const struct pci_device_id *id = pci_match_id(drv->id_table, pdev);
  if (!id || !drv->probe) return -ENODEV;
  // Set before the probe callback so that code reached from it already finds the driver; a nonzero
  // return, positive ones included, undoes it.
  pdev->driver = drv;
  int ret = drv->probe(pdev, id);
  if (ret) pdev->driver = NULL;
  return ret;
}

static int pci_device_remove(struct device *dev) {
  struct pci_dev *pdev = to_pci_dev(dev);
  struct pci_driver *drv = pdev->driver;
  // The remove callback is optional, but the driver pointer is cleared either way, so the function
  // can be bound again.
  if (drv && drv->remove) drv->remove(pdev);
  pdev->driver = NULL;
  return 0;
}

EXPORT_SYMBOL(pci_bus_type);
struct bus_type pci_bus_type = {
    .name = "pci",
    .match = pci_bus_match,
    .probe = pci_device_probe,
    .remove = pci_device_remove,
};

// pci_scan_hose stores the host bridge in sysdata of each bus it creates, bridged buses included,
// so one step is enough at any depth.
static struct pci_controller *dev_hose(const struct pci_dev *dev) {
  return (struct pci_controller *)dev->bus->sysdata;
}

// Latches the target of the next data port access, so the caller must hold pci_lock until that
// access is done. Bits 8-11 of the register offset move up to bits 24-27 and the low two bits are
// dropped. Bus 1, devfn 0x10, offset 0x104 gives 0x80000000 | 0x10000 | 0x1000 | 0x04 | 0x01000000
// = 0x81011004.
static void cfg_select(struct pci_controller *hose, unsigned bus, unsigned devfn, int where) {
  out_be32((u32 __iomem *)hose->cfg_addr,
           0x80000000u | (bus << 16) | (devfn << 8) | (where & 0xfc) | ((u32)(where & 0xf00) << 16));
}

// One configuration cycle through the host bridge's indirect port; the data
// port is little-endian, as on the PCI bus.
static int hose_access(struct pci_controller *hose, unsigned bus, unsigned devfn, int where, int size, u32 *val,
                       bool write) {
  // The machine can hide a function. The return comes before any port is touched and leaves *val
  // as it was, so readers must check the code or preset the value.
  if (ppc_md.pci_exclude_device && ppc_md.pci_exclude_device(hose, (u8)bus, (u8)devfn)) return PCIBIOS_DEVICE_NOT_FOUND;
  unsigned long flags;
  // Another access between the address write and the data access would redirect this one to the
  // wrong register, and interrupt handlers may read configuration space too.
  spin_lock_irqsave(&pci_lock, flags);
  cfg_select(hose, bus, devfn, where);
  // The address port selects a whole dword, so the byte lane comes from the data port address: a
  // byte read at 0x0e selects 0x0c and reads at data + 2.
  void __iomem *data = (char __iomem *)hose->cfg_data + (where & 3);
  switch (size) {
    case 1:
      if (write) out_8((u8 __iomem *)data, (u8)*val);
      else *val = in_8((u8 __iomem *)data);
      break;
    case 2:
      if (write) out_le16((u16 __iomem *)data, (u16)*val);
      else *val = in_le16((u16 __iomem *)data);
      break;
    // Any size other than 1 or 2 is done as a full 32-bit access.
    default:
      if (write) out_le32((u32 __iomem *)data, *val);
      else *val = in_le32((u32 __iomem *)data);
      break;
  }
  spin_unlock_irqrestore(&pci_lock, flags);
  return PCIBIOS_SUCCESSFUL;
}

static int hose_read(struct pci_controller *hose, unsigned bus, unsigned devfn, int where, int size, u32 *val) {
  return hose_access(hose, bus, devfn, where, size, val, false);
}

static int hose_write(struct pci_controller *hose, unsigned bus, unsigned devfn, int where, int size, u32 val) {
  return hose_access(hose, bus, devfn, where, size, &val, true);
}

// Builds an exported accessor by pasting rw into both its name and the pci_cfg_ function it calls.
// len must equal the width of the register in bytes: (write, byte, u8, 1) gives
// pci_write_config_byte, which calls pci_cfg_write with length 1.
#define PCI_OP(rw, size, type, len)                                                         \
  EXPORT_SYMBOL(pci_##rw##_config_##size);                                                  \
  int pci_##rw##_config_##size(struct pci_dev *dev, int where, type val) {                 \
    return pci_cfg_##rw(dev, where, len, val);                                              \
  }

// Narrows the 32-bit result to the caller's type, so val must point to an object of exactly len
// bytes.
static int pci_cfg_read(struct pci_dev *dev, int where, int len, void *val) {
  // Preset to all ones because hose_access leaves the value alone for a hidden function; the
  // caller then sees 0xff, 0xffff or 0xffffffff, just as for an absent device.
  u32 v = 0xffffffff;
  int ret = hose_read(dev_hose(dev), dev->bus->number, dev->devfn, where, len, &v);
  if (len == 1) *(u8 *)val = (u8)v;
  else if (len == 2) *(u16 *)val = (u16)v;
  else *(u32 *)val = v;
  return ret;
}
static int pci_cfg_write(struct pci_dev *dev, int where, int len, u32 val) {
  return hose_write(dev_hose(dev), dev->bus->number, dev->devfn, where, len, val);
}
EXPORT_SYMBOL(pci_read_config_byte);
int pci_read_config_byte(struct pci_dev *dev, int where, u8 *val) { return pci_cfg_read(dev, where, 1, val); }
EXPORT_SYMBOL(pci_read_config_word);
int pci_read_config_word(struct pci_dev *dev, int where, u16 *val) { return pci_cfg_read(dev, where, 2, val); }
EXPORT_SYMBOL(pci_read_config_dword);
int pci_read_config_dword(struct pci_dev *dev, int where, u32 *val) { return pci_cfg_read(dev, where, 4, val); }
PCI_OP(write, byte, u8, 1)
PCI_OP(write, word, u16, 2)
PCI_OP(write, dword, u32, 4)

int fsl_add_bridge(struct device_node *dev, int is_primary) {
  int len;
  const __be32 *reg = (const __be32 *)of_get_property(dev, "reg", &len);
  // Two cells are required, though only the first, the address of the configuration ports, is
  // used.
  if (!reg || len < 8) return -ENODEV;
  struct pci_controller *hose = (struct pci_controller *)kzalloc(sizeof *hose, GFP_KERNEL);
  if (!hose) return -ENOMEM;
  hose->cfg_phys = be32_to_cpup(reg);
  hose->cfg_addr = ioremap(hose->cfg_phys, 0x8);
  if (!hose->cfg_addr) {
    kfree(hose);
    return -ENOMEM;
  }
  // The data port follows the address port directly, which is why 8 bytes are mapped.
  hose->cfg_data = (char __iomem *)hose->cfg_addr + 4;
  // Without a usable bus-range property the bridge claims all 256 bus numbers; pci_scan_hose still
  // limits how many it probes.
  hose->first_busno = 0;
  hose->last_busno = 0xff;
  const __be32 *range = (const __be32 *)of_get_property(dev, "bus-range", &len);
  if (range && len >= 8) {
    hose->first_busno = (int)be32_to_cpup(range);
    hose->last_busno = (int)be32_to_cpup(range + 1);
  }
  hose->global_number = hose_count++;
  // The head of the list is scanned first, so the primary bridge's buses also come first in
  // pci_root_buses. If several calls set is_primary, the last one ends up in front.
  if (is_primary) list_add(&hose->list_node, &hose_list);
  else list_add_tail(&hose->list_node, &hose_list);
  printk(KERN_INFO "Found FSL PCI host bridge at 0x%016llx. Firmware bus number: %d->%d\n",
         (unsigned long long)hose->cfg_phys, hose->first_busno, hose->last_busno);
  return 0;
}

void fsl_pcibios_fixup_bus(struct pci_bus *bus) {}

// Returns the first entry that fits, so specific entries must stand before wildcard ones in a
// table. A NULL table matches nothing.
EXPORT_SYMBOL(pci_match_id);
const struct pci_device_id *pci_match_id(const struct pci_device_id *ids, struct pci_dev *dev) {
  if (!ids) return NULL;
  // The table ends at an entry whose vendor, subvendor and class_mask are all zero; without that
  // terminator the loop runs past the array. An entry that matches by class alone is kept alive by
  // its mask.
  for (; ids->vendor || ids->subvendor || ids->class_mask; ids++) {
    if ((ids->vendor == PCI_ANY_ID || ids->vendor == dev->vendor) &&
        (ids->device == PCI_ANY_ID || ids->device == dev->device) &&
        (ids->subvendor == PCI_ANY_ID || ids->subvendor == dev->subsystem_vendor) &&
        (ids->subdevice == PCI_ANY_ID || ids->subdevice == dev->subsystem_device) &&
        !((ids->class_ ^ dev->class_) & ids->class_mask))
      return ids;
  }
  return NULL;
}

EXPORT_SYMBOL(pci_name);
const char *pci_name(const struct pci_dev *pdev) { return pdev->name; }

// The last reference to a removed function frees it.
static void pci_release_dev(struct device *dev) { kfree(to_pci_dev(dev)); }

// Sizes the BARs: the address the firmware left, the size from the bits that
// stick when all ones are written.
static void pci_read_bases(struct pci_dev *dev, int howmany) {
  for (int i = 0; i < howmany; i++) {
    int where = PCI_BASE_ADDRESS_0 + 4 * i;
    u32 orig, mask;
    pci_read_config_dword(dev, where, &orig);
    pci_write_config_dword(dev, where, 0xffffffff);
    pci_read_config_dword(dev, where, &mask);
    // The original value goes back before the mask is even looked at, so BARs skipped below are
    // restored as well.
    pci_write_config_dword(dev, where, orig);
    struct resource *res = &dev->resource[i];
    res->name = dev->name;
    // A BAR that reads zero is not implemented, and I/O BARs are not tracked. Their flags stay 0,
    // which makes the assign, update and request code pass over them.
    if (!mask || mask == 0xffffffff || (mask & PCI_BASE_ADDRESS_SPACE_IO)) continue;
    u64 sz = mask & (u32)PCI_BASE_ADDRESS_MEM_MASK;
    u64 start = orig & (u32)PCI_BASE_ADDRESS_MEM_MASK;
    res->flags = IORESOURCE_MEM | ((orig & PCI_BASE_ADDRESS_MEM_PREFETCH) ? IORESOURCE_PREFETCH : 0);
    // A 64-bit BAR takes two registers. The upper half is sized the same way and i moves past it,
    // leaving the next resource slot with zero flags so that it is never handled as a BAR of its
    // own.
    if ((orig & PCI_BASE_ADDRESS_MEM_TYPE_64) && i + 1 < howmany) {
      u32 hi, hmask;
      pci_read_config_dword(dev, where + 4, &hi);
      pci_write_config_dword(dev, where + 4, 0xffffffff);
      pci_read_config_dword(dev, where + 4, &hmask);
      pci_write_config_dword(dev, where + 4, hi);
      sz |= (u64)hmask << 32;
      start |= (u64)hi << 32;
      res->flags |= IORESOURCE_MEM_64;
      i++;
    } else {
      // Filling the upper half lets the 64-bit negation below yield the size of a 32-bit BAR.
      sz |= 0xffffffff00000000ull;
    }
    res->start = start;
    // The size is the two's complement of the mask: 0xfff00000 becomes 0xfffffffffff00000, its
    // negation is 0x100000, and the end lies 0xfffff above the start.
    res->end = start + (~sz + 1) - 1;
  }
}

// A bridge's windows as the firmware left them, in resources 7-9.
static void pci_read_bridge_bases(struct pci_dev *dev) {
  struct resource *r = &dev->resource[PCI_BRIDGE_RESOURCES];
  u8 iob, iol;
  u16 iobu, iolu;
  pci_read_config_byte(dev, PCI_IO_BASE, &iob);
  pci_read_config_byte(dev, PCI_IO_LIMIT, &iol);
  // The high nibble holds address bits 12-15, so the window has 4 KiB steps. Base 0x10 and limit
  // 0x20 give 0x1000 to 0x2fff, once the low 12 bits of the limit are filled in.
  u64 base = (iob & 0xf0) << 8, limit = (iol & 0xf0) << 8;
  if ((iob & PCI_IO_RANGE_TYPE_MASK) == PCI_IO_RANGE_TYPE_32) {
    pci_read_config_word(dev, PCI_IO_BASE_UPPER16, &iobu);
    pci_read_config_word(dev, PCI_IO_LIMIT_UPPER16, &iolu);
    base |= (u64)iobu << 16;
    limit |= (u64)iolu << 16;
  }
  // A base above the limit is how a bridge marks a window as closed. Its flags then stay 0 and
  // __pci_assign_resource ignores it; the same holds for the two memory windows.
  if (base <= limit) {
    r[0].start = base;
    r[0].end = limit + 0xfff;
    r[0].flags = IORESOURCE_IO;
  }
  u16 mb, ml;
  pci_read_config_word(dev, PCI_MEMORY_BASE, &mb);
  pci_read_config_word(dev, PCI_MEMORY_LIMIT, &ml);
  // Memory windows have 1 MiB steps: base 0x8000 and limit 0x80f0 give 0x80000000 to 0x80ffffff.
  base = (u64)(mb & 0xfff0) << 16;
  limit = (u64)(ml & 0xfff0) << 16;
  if (base <= limit) {
    r[1].start = base;
    r[1].end = limit + 0xfffff;
    r[1].flags = IORESOURCE_MEM;
  }
  u16 pb, pl;
  u32 pbu = 0, plu = 0;
  pci_read_config_word(dev, PCI_PREF_MEMORY_BASE, &pb);
  pci_read_config_word(dev, PCI_PREF_MEMORY_LIMIT, &pl);
  // The upper halves are read only if the bridge decodes 64-bit addresses here; otherwise they
  // stay 0 from the initializers.
  if ((pb & PCI_PREF_RANGE_TYPE_MASK) == PCI_PREF_RANGE_TYPE_64) {
    pci_read_config_dword(dev, PCI_PREF_BASE_UPPER32, &pbu);
    pci_read_config_dword(dev, PCI_PREF_LIMIT_UPPER32, &plu);
  }
  base = ((u64)pbu << 32) | ((u64)(pb & 0xfff0) << 16);
  limit = ((u64)plu << 32) | ((u64)(pl & 0xfff0) << 16);
  if (base <= limit) {
    r[2].start = base;
    r[2].end = limit + 0xfffff;
    r[2].flags = IORESOURCE_MEM | IORESOURCE_PREFETCH;
  }
  for (int i = 0; i < 3; i++) r[i].name = dev->name;
}

// Probes one devfn and builds its pci_dev from the header. NULL means nothing answered, the
// machine hides the function, or memory ran out. The result is not yet on the bus list and has no
// reference count until pci_device_add.
static struct pci_dev *pci_scan_device(struct pci_bus *bus, unsigned devfn) {
  u32 l;
  if (hose_read((struct pci_controller *)bus->sysdata, bus->number, devfn, PCI_VENDOR_ID, 4, &l)) return NULL;
  // All ones is what an empty slot reads as; the other three patterns are not taken as a valid
  // vendor and device pair either.
  if (l == 0xffffffff || l == 0 || l == 0x0000ffff || l == 0xffff0000) return NULL;
  struct pci_dev *dev = (struct pci_dev *)kzalloc(sizeof *dev, GFP_KERNEL);
  if (!dev) return NULL;
  // The bus and devfn must be set before the first pci_read_config call, which finds the host
  // bridge and the address through them.
  dev->bus = bus;
  dev->devfn = devfn;
  dev->vendor = (u16)l;
  dev->device = (u16)(l >> 16);
  // Bus 1 with devfn 0x0a is slot 1, function 2, and is named 0000:01:01.2; the domain part is
  // fixed at 0.
  snprintf(dev->name, sizeof dev->name, "%04x:%02x:%02x.%d", 0, bus->number, PCI_SLOT(devfn), PCI_FUNC(devfn));
  u32 cls;
  pci_read_config_dword(dev, PCI_CLASS_REVISION, &cls);
  // One dword carries both fields: 0x06040001 splits into revision 0x01 and class 0x060400.
  dev->revision = (u8)cls;
  dev->class_ = cls >> 8;
  pci_read_config_byte(dev, PCI_HEADER_TYPE, &dev->hdr_type);
  // Bit 7 is the multi-function flag that pci_scan_slot tests, so it is masked off here. Other
  // header types keep their identity but get no resources.
  switch (dev->hdr_type & 0x7f) {
    case PCI_HEADER_TYPE_NORMAL:
      pci_read_config_word(dev, PCI_SUBSYSTEM_VENDOR_ID, &dev->subsystem_vendor);
      pci_read_config_word(dev, PCI_SUBSYSTEM_ID, &dev->subsystem_device);
      pci_read_bases(dev, 6);
      break;
    case PCI_HEADER_TYPE_BRIDGE:
      // Programming interface 1 marks a subtractive-decode bridge, which also passes on addresses
      // outside its windows; pci_assign_resource relies on this to fall back to the parent bus.
      dev->transparent = (dev->class_ & 0xff) == 1;
      pci_read_bases(dev, 2);
      pci_read_bridge_bases(dev);
      break;
  }
  return dev;
}

// A function found by a scan joins its bus; the machine's fix-ups run on it
// (at boot as on a rescan). It is registered later, by pci_bus_add_devices.
EXPORT_SYMBOL(pci_device_add);
void pci_device_add(struct pci_dev *dev, struct pci_bus *bus) {
  device_initialize(&dev->dev);
  dev->dev.parent = &pci_root_dev;
  dev->dev.bus = &pci_bus_type;
  dev->dev.release = pci_release_dev;
  dev_set_name(&dev->dev, "%s", dev->name);
  // Bus masters reach RAM through the inbound window at pci_dram_offset.
  dev->dma_mask = DMA_BIT_MASK(32);
  dev->dev.dma_mask = &dev->dma_mask;
  dev->dev.coherent_dma_mask = DMA_BIT_MASK(32);
  set_dma_offset(&dev->dev, pci_dram_offset);
  printk(KERN_DEBUG "pci %s: [%04x:%04x] class %06x\n", dev->name, dev->vendor, dev->device, dev->class_);
  // Runs before the function is on the bus list, so the machine can correct its resources before
  // they are assigned or a driver sees them.
  if (ppc_md.pcibios_fixup_resources) ppc_md.pcibios_fixup_resources(dev);
  pci_dev_get(dev);  // the bus's reference, dropped when the function is removed
  spin_lock(&pci_bus_lock);
  list_add_tail(&dev->bus_list, &bus->devices);
  spin_unlock(&pci_bus_lock);
}

// The caller gets its own reference and must drop it with pci_dev_put. It is taken under the lock,
// while the list still holds the function. NULL when no function has that devfn.
EXPORT_SYMBOL(pci_get_slot);
struct pci_dev *pci_get_slot(struct pci_bus *bus, unsigned int devfn) {
  struct pci_dev *dev, *found = NULL;
  spin_lock(&pci_bus_lock);
  list_for_each_entry(dev, &bus->devices, bus_list) if (dev->devfn == devfn) {
    found = pci_dev_get(dev);
    break;
  }
  spin_unlock(&pci_bus_lock);
  return found;
}

// A function already on the bus is kept as it is.
EXPORT_SYMBOL(pci_scan_single_device);
struct pci_dev *pci_scan_single_device(struct pci_bus *bus, int devfn) {
  struct pci_dev *dev = pci_get_slot(bus, devfn);
  if (dev) {
    // The returned pointer carries no reference for the caller; the one held by the bus keeps the
    // function alive.
    pci_dev_put(dev);
    return dev;
  }
  dev = pci_scan_device(bus, devfn);
  if (!dev) return NULL;
  pci_device_add(dev, bus);
  return dev;
}

// Function 0 of the slot, and functions 1-7 when it is a multi-function
// device; returns how many functions are new.
EXPORT_SYMBOL(pci_scan_slot);
int pci_scan_slot(struct pci_bus *bus, int devfn) {
  int nr = 0;
  struct pci_dev *dev = pci_scan_single_device(bus, devfn);
  // Functions 1-7 are not probed when function 0 is absent. devfn must therefore name function 0,
  // a multiple of 8.
  if (!dev) return 0;
  // New means not registered yet, so a function found by an earlier scan but still unregistered is
  // counted again.
  if (!dev->is_added) nr++;
  if (!(dev->hdr_type & 0x80)) return nr;
  for (int fn = 1; fn < 8; fn++) {
    dev = pci_scan_single_device(bus, devfn + fn);
    if (dev && !dev->is_added) nr++;
  }
  return nr;
}

static void pci_scan_child_bus(struct pci_bus *bus) {
  // 256 devfn values in steps of 8 make 32 slots. Buses behind bridges found here are not entered;
  // pci_scan_hose reaches them by their own numbers.
  for (int devfn = 0; devfn < 0x100; devfn += 8) pci_scan_slot(bus, devfn);
  if (ppc_md.pcibios_fixup_bus) ppc_md.pcibios_fixup_bus(bus);
}

// Places resource resno of dev in a window of its bus; a prefetchable
// resource tries the prefetchable windows first.
static int __pci_assign_resource(struct pci_bus *bus, struct pci_dev *dev, int resno) {
  struct resource *res = &dev->resource[resno];
  resource_size_t size = resource_size(res);
  for (int pass = 0; pass < 2; pass++) {
    // A prefetchable resource looks at prefetchable windows in pass 0 and at plain ones in pass 1.
    // Other resources get 0 in both passes, so they never land in a prefetchable window.
    unsigned long want = (res->flags & IORESOURCE_PREFETCH) && pass == 0 ? IORESOURCE_PREFETCH : 0;
    for (int i = 0; i < PCI_BUS_NUM_RESOURCES; i++) {
      struct resource *r = bus->resource[i];
      if (!r || !(r->flags & IORESOURCE_MEM) || (r->flags & IORESOURCE_PREFETCH) != want) continue;
      // A 32-bit BAR cannot reach above 4 GiB.
      resource_size_t max = (res->flags & IORESOURCE_MEM_64) ? r->end : 0xffffffffull;
      // The size doubles as the alignment, because a BAR decodes only addresses that are a
      // multiple of its size.
      if (!allocate_resource(r, res, size, r->start, max, size, NULL, NULL)) return 0;
    }
  }
  return -EBUSY;
}

// Gives a memory BAR a new address and writes it to the device. Any old address is lost even on
// failure, and only the size is kept.
EXPORT_SYMBOL(pci_assign_resource);
int pci_assign_resource(struct pci_dev *dev, int resno) {
  struct resource *res = &dev->resource[resno];
  if (!(res->flags & IORESOURCE_MEM)) return -EINVAL;
  // Rebases the range to zero while keeping its length: 0x80000000-0x800fffff becomes 0-0xfffff,
  // still 1 MiB.
  res->end -= res->start;
  res->start = 0;
  struct pci_bus *bus = dev->bus;
  int ret = -EBUSY;
  while (bus) {
    tova_pci_assign_record(dev, bus);
    ret = __pci_assign_resource(bus, dev, resno);
    if (!ret) break;
    // Climbs to the parent only through a transparent bridge. Behind any other bridge an address
    // outside the windows would not be forwarded, so the search ends with -EBUSY.
    bus = bus->self && bus->self->transparent ? bus->parent : NULL;
  }
  if (ret) {
    printk(KERN_ERR "PCI: Failed to allocate mem resource #%d:%llx@%llx for %s\n", resno,
           (unsigned long long)resource_size(res), (unsigned long long)res->start, pci_name(dev));
    return ret;
  }
  pci_update_resource(dev, resno);
  return 0;
}

// Writes the resource back into its BAR. Slots with zero flags are skipped, which protects the
// upper half of a 64-bit BAR, as that slot has no flags of its own.
EXPORT_SYMBOL(pci_update_resource);
void pci_update_resource(struct pci_dev *dev, int resno) {
  struct resource *res = &dev->resource[resno];
  if (!res->flags || resno > PCI_ROM_RESOURCE) return;
  int reg = resno == PCI_ROM_RESOURCE ? PCI_ROM_ADDRESS : PCI_BASE_ADDRESS_0 + 4 * resno;
  u32 flags = (res->flags & IORESOURCE_PREFETCH) ? PCI_BASE_ADDRESS_MEM_PREFETCH : 0;
  if (res->flags & IORESOURCE_MEM_64) flags |= PCI_BASE_ADDRESS_MEM_TYPE_64;
  pci_write_config_dword(dev, reg, (u32)res->start | flags);
  if (flags & PCI_BASE_ADDRESS_MEM_TYPE_64) pci_write_config_dword(dev, reg + 4, (u32)(res->start >> 32));
}

// Rewrites the BARs from the stored resources, for a device that has lost its register contents.
// The bridge windows, which start at PCI_BRIDGE_RESOURCES, are left out.
EXPORT_SYMBOL(pci_restore_bars);
void pci_restore_bars(struct pci_dev *dev) {
  for (int i = 0; i < PCI_BRIDGE_RESOURCES; i++) pci_update_resource(dev, i);
}

// What the firmware assigned is kept; what it left at 0 is assigned here,
// for the functions of the bus not registered yet (at boot, on a rescan).
static void pci_bus_assign_resources(const struct pci_bus *bus) {
  std::vector<struct pci_dev *> fresh;
  struct pci_dev *dev;
  spin_lock(&pci_bus_lock);
  list_for_each_entry(dev, &bus->devices, bus_list) if (!dev->is_added) fresh.push_back(dev);
  spin_unlock(&pci_bus_lock);
  for (struct pci_dev *dev : fresh) {
    int n = (dev->hdr_type & 0x7f) == PCI_HEADER_TYPE_BRIDGE ? 2 : 6;
    for (int i = 0; i < n; i++) {
      struct resource *r = &dev->resource[i];
      // Start 0 stands for unassigned, so a BAR really placed at address 0 would be moved.
      if ((r->flags & IORESOURCE_MEM) && !r->start) pci_assign_resource(dev, i);
    }
  }
}

// Registers the functions of the bus that are not registered yet: drivers
// probe them, and their sysfs directories appear.
EXPORT_SYMBOL(pci_bus_add_devices);
void pci_bus_add_devices(const struct pci_bus *bus) {
  std::vector<struct pci_dev *> fresh;
  struct pci_dev *dev;
  // The list is copied first because device_add can run driver probes, which may sleep or call
  // pci_get_slot; that takes this same lock and would deadlock.
  spin_lock(&pci_bus_lock);
  list_for_each_entry(dev, &bus->devices, bus_list) if (!dev->is_added) fresh.push_back(dev);
  spin_unlock(&pci_bus_lock);
  for (struct pci_dev *d : fresh) {
    // Set before device_add and kept if that fails, so a function that could not be registered is
    // not tried again by a later rescan.
    d->is_added = 1;
    if (device_add(&d->dev)) {
      printk(KERN_ERR "pci %s: cannot register\n", dev_name(&d->dev));
      continue;
    }
    pci_create_sysfs_dev_files(d);
  }
}

// Finds functions that appeared on the bus since it was last scanned (a
// removed one comes back) and registers them; returns the bus number.
EXPORT_SYMBOL_GPL(pci_rescan_bus);
unsigned int pci_rescan_bus(struct pci_bus *bus) {
  // Covers the slots of this bus alone, not the buses below it. Resources must be placed before
  // the functions are added, since adding them lets drivers probe.
  pci_scan_child_bus(bus);
  pci_bus_assign_resources(bus);
  pci_bus_add_devices(bus);
  return bus->number;
}

// Every bus number of the host bridge is scanned; a bus is kept (for a later
// rescan) once a function was found on it.
// The bridge that leads to the bus (a function on a lower bus whose
// secondary bus it is) gives the bus its parent and its windows; a bus no
// bridge leads to takes the host bridge's whole space.
static void pci_link_bus(struct pci_bus *bus) {
  // Default for a bus without a bridge above it; both entries are overwritten once a bridge is
  // found.
  bus->resource[0] = &ioport_resource;
  bus->resource[1] = &iomem_resource;
  for (struct pci_bus *b = pci_find_next_bus(NULL); b; b = pci_find_next_bus(b)) {
    struct pci_dev *dev;
    list_for_each_entry(dev, &b->devices, bus_list) {
      // A bridge that already has a subordinate bus is taken, so each bridge leads to one bus at
      // most.
      if ((dev->hdr_type & 0x7f) != PCI_HEADER_TYPE_BRIDGE || dev->subordinate) continue;
      u8 sec;
      pci_read_config_byte(dev, PCI_SECONDARY_BUS, &sec);
      if (sec != bus->number) continue;
      bus->parent = b;
      bus->self = dev;
      bus->primary = b->number;
      pci_read_config_byte(dev, PCI_SUBORDINATE_BUS, &bus->subordinate);
      // The bus points at the bridge's own resources instead of copying them, so what is allocated
      // here comes out of the bridge's windows.
      for (int i = 0; i < PCI_BUS_NUM_RESOURCES; i++) bus->resource[i] = &dev->resource[PCI_BRIDGE_RESOURCES + i];
      dev->subordinate = bus;
      list_add_tail(&bus->child_node, &b->children);
      return;
    }
  }
}

static void pci_scan_hose(struct pci_controller *hose) {
  // At most 16 bus numbers are probed per host bridge: a range of 0 to 255 stops at 15.
  int last = hose->last_busno < hose->first_busno + 15 ? hose->last_busno : hose->first_busno + 15;
  for (int busno = hose->first_busno; busno <= last; busno++) {
    struct pci_bus *bus = (struct pci_bus *)kzalloc(sizeof *bus, GFP_KERNEL);
    if (!bus) return;
    INIT_LIST_HEAD(&bus->devices);
    INIT_LIST_HEAD(&bus->children);
    bus->number = (unsigned char)busno;
    bus->sysdata = hose;
    // Linking comes first and relies on ascending numbers: the bridge above must already sit on a
    // listed bus to be found.
    pci_link_bus(bus);
    pci_scan_child_bus(bus);
    // An empty bus behind a bridge is kept, because the bridge's subordinate pointer and the
    // parent's child list already refer to it.
    if (list_empty(&bus->devices) && !bus->self) {
      kfree(bus);
      continue;
    }
    // The first bus kept becomes the root bus of the host bridge.
    if (!hose->bus) hose->bus = bus;
    spin_lock(&pci_bus_lock);
    list_add_tail(&bus->node, &pci_root_buses);
    spin_unlock(&pci_bus_lock);
  }
}

// Steps through pci_root_buses, which holds bridged buses too. NULL starts the walk and also ends
// it; from must still be on the list, and the lock is not held between calls.
EXPORT_SYMBOL(pci_find_next_bus);
struct pci_bus *pci_find_next_bus(const struct pci_bus *from) {
  spin_lock(&pci_bus_lock);
  struct list_head *n = from ? from->node.next : pci_root_buses.next;
  struct pci_bus *bus = n == &pci_root_buses ? NULL : list_entry(n, struct pci_bus, node);
  spin_unlock(&pci_bus_lock);
  return bus;
}

int pcibios_init(void) {
  // The bus type and the root device come first, since functions found by the scan refer to both.
  bus_register(&pci_bus_type);
  device_initialize(&pci_root_dev);
  dev_set_name(&pci_root_dev, "pci0000:00");
  device_add(&pci_root_dev);
  struct pci_controller *hose;
  printk(KERN_INFO "PCI: Probing PCI hardware\n");
  // Functions are registered after every bus is scanned.
  list_for_each_entry(hose, &hose_list, list_node) pci_scan_hose(hose);
  // Every bus gets its resources before any driver probes, so a probe cannot meet a neighbour that
  // is still unplaced.
  for (struct pci_bus *bus = pci_find_next_bus(NULL); bus; bus = pci_find_next_bus(bus)) pci_bus_assign_resources(bus);
  for (struct pci_bus *bus = pci_find_next_bus(NULL); bus; bus = pci_find_next_bus(bus)) pci_bus_add_devices(bus);
  pci_create_bus_files();
  return 0;
}
subsys_initcall(pcibios_init);

// Fills in the embedded device_driver, which the driver core then links, so drv must stay valid
// until pci_unregister_driver.
EXPORT_SYMBOL(__pci_register_driver);
int __pci_register_driver(struct pci_driver *drv, struct module *owner, const char *mod_name) {
  drv->driver.name = drv->name;
  drv->driver.bus = &pci_bus_type;
  drv->driver.owner = owner;
  drv->driver.mod_name = mod_name;
  return driver_register(&drv->driver);
}

EXPORT_SYMBOL(pci_unregister_driver);
void pci_unregister_driver(struct pci_driver *drv) { driver_unregister(&drv->driver); }

// Counts its users: only the first call touches the hardware, and each call needs a matching
// pci_disable_device.
EXPORT_SYMBOL(pci_enable_device);
int pci_enable_device(struct pci_dev *dev) {
  if (atomic_inc_return(&dev->enable_cnt) > 1) return 0;
  u16 cmd;
  pci_read_config_word(dev, PCI_COMMAND, &cmd);
  u16 want = cmd;
  // Memory decoding is switched on if any BAR or the ROM is a memory resource; I/O decoding is
  // left as the firmware set it.
  for (int i = 0; i <= PCI_ROM_RESOURCE; i++)
    if (dev->resource[i].flags & IORESOURCE_MEM) want |= PCI_COMMAND_MEMORY;
  if (want != cmd) pci_write_config_word(dev, PCI_COMMAND, want);
  return 0;
}

EXPORT_SYMBOL(pci_disable_device);
void pci_disable_device(struct pci_dev *dev) {
  // Only the last user gets past this line. It stops bus mastering, while memory decoding stays
  // on.
  if (atomic_dec_return(&dev->enable_cnt) != 0) return;
  pci_clear_master(dev);
}

EXPORT_SYMBOL(pci_set_master);
void pci_set_master(struct pci_dev *dev) {
  u16 cmd;
  pci_read_config_word(dev, PCI_COMMAND, &cmd);
  // The register is written only if the bit has to change, but is_busmaster is updated in either
  // case.
  if (!(cmd & PCI_COMMAND_MASTER)) pci_write_config_word(dev, PCI_COMMAND, cmd | PCI_COMMAND_MASTER);
  dev->is_busmaster = 1;
}

EXPORT_SYMBOL(pci_clear_master);
void pci_clear_master(struct pci_dev *dev) {
  u16 cmd;
  pci_read_config_word(dev, PCI_COMMAND, &cmd);
  if (cmd & PCI_COMMAND_MASTER) pci_write_config_word(dev, PCI_COMMAND, cmd & ~PCI_COMMAND_MASTER);
  dev->is_busmaster = 0;
}

// Claims all memory BARs or none. I/O and empty ones are skipped, and pci_release_regions uses the
// same test, so the two stay in step.
EXPORT_SYMBOL(pci_request_regions);
int pci_request_regions(struct pci_dev *pdev, const char *res_name) {
  for (int i = 0; i <= PCI_STD_RESOURCE_END; i++) {
    if (!pci_resource_len(pdev, i) || !(pci_resource_flags(pdev, i) & IORESOURCE_MEM)) continue;
    if (!request_mem_region(pci_resource_start(pdev, i), pci_resource_len(pdev, i), res_name)) {
      printk(KERN_WARNING "PCI: Unable to reserve mem region #%d:%llx@%llx for device %s\n", i + 1,
             (unsigned long long)pci_resource_len(pdev, i), (unsigned long long)pci_resource_start(pdev, i),
             pci_name(pdev));
      // Gives back just the regions claimed before index i; region i itself belongs to someone
      // else.
      for (int j = 0; j < i; j++)
        if (pci_resource_len(pdev, j) && (pci_resource_flags(pdev, j) & IORESOURCE_MEM))
          release_mem_region(pci_resource_start(pdev, j), pci_resource_len(pdev, j));
      return -EBUSY;
    }
  }
  return 0;
}

EXPORT_SYMBOL(pci_release_regions);
void pci_release_regions(struct pci_dev *pdev) {
  for (int i = 0; i <= PCI_STD_RESOURCE_END; i++)
    if (pci_resource_len(pdev, i) && (pci_resource_flags(pdev, i) & IORESOURCE_MEM))
      release_mem_region(pci_resource_start(pdev, i), pci_resource_len(pdev, i));
}

// Returns the configuration offset of the capability, or 0 if it is absent; 0 cannot be a real
// result, as the list lies at 0x40 and above.
EXPORT_SYMBOL(pci_find_capability);
int pci_find_capability(struct pci_dev *dev, int cap) {
  u16 status;
  pci_read_config_word(dev, PCI_STATUS, &status);
  if (!(status & PCI_STATUS_CAP_LIST)) return 0;
  u8 pos;
  pci_read_config_byte(dev, PCI_CAPABILITY_LIST, &pos);
  // At most 48 entries are followed, so a list that loops back on itself still ends. A pointer
  // below 0x40 ends it as well.
  for (int ttl = 48; pos >= 0x40 && ttl--;) {
    // The low two bits of a capability pointer are reserved and are cleared before use.
    pos &= ~3;
    u8 id, next;
    pci_read_config_byte(dev, pos, &id);
    if (id == 0xff) break;
    if (id == cap) return pos;
    pci_read_config_byte(dev, pos + 1, &next);
    pos = next;
  }
  return 0;
}

// Meant for a loop that passes the last result back in: the reference on from is dropped and the
// result carries a new one. A loop left early must put its last device itself.
EXPORT_SYMBOL(pci_get_device);
struct pci_dev *pci_get_device(unsigned int vendor, unsigned int device, struct pci_dev *from) {
  bool seen = from == NULL;
  struct device *d;
  struct pci_dev *found = NULL;
  list_for_each_entry(d, &pci_bus_type.devices, bus_node) {
    struct pci_dev *p = to_pci_dev(d);
    // Skips up to and including from; if from is no longer on the list, nothing matches and the
    // result is NULL.
    if (!seen) {
      seen = p == from;
      continue;
    }
    if ((vendor == PCI_ANY_ID || p->vendor == vendor) && (device == PCI_ANY_ID || p->device == device)) {
      found = pci_dev_get(p);
      break;
    }
  }
  // Dropped only after the walk, since from is compared against the list until then.
  pci_dev_put(from);
  return found;
}

EXPORT_SYMBOL(pci_dev_get);
struct pci_dev *pci_dev_get(struct pci_dev *dev) {
  if (dev) get_device(&dev->dev);
  return dev;
}

// The last put ends in pci_release_dev, which frees the structure, so dev must not be used
// afterwards. NULL is accepted, which lets pci_get_device pass its starting value straight in.
EXPORT_SYMBOL(pci_dev_put);
void pci_dev_put(struct pci_dev *dev) {
  if (dev) put_device(&dev->dev);
}

}  // extern "C"
