// The board's PCI Express tree: bridge windows the scan must not size by
// itself (the CPLD window and the forwarding ASICs' prefetchable window), and
// the interface-module slot table that the machine-check path restores from.
#include "linux/export.h"
#include "linux/init.h"
#include "linux/kernel.h"
#include "linux/notifier.h"
#include "linux/pci.h"
#include "linux/spinlock.h"
#include "tova/board.h"
#include "tova/mchk.h"

#define TOVA_VATEK_VENDOR 0xe7a1
#define TOVA_VATEK_DEVICE 0x005e

struct tova_bridge_fixup {
  u32 bus;
  u32 devfn;
  struct resource res[3];  // I/O, memory, prefetchable window
};

#define TOVA_MEM_WINDOW {.start = 0xf0000000, .end = 0xf7ffffff, .name = NULL, .flags = IORESOURCE_MEM, \
                         .parent = NULL, .sibling = NULL, .child = NULL}
#define TOVA_PREF_WINDOW {.start = 0x400000000ull, .end = 0x47fffffffull, .name = NULL,                \
                          .flags = IORESOURCE_MEM | IORESOURCE_PREFETCH, .parent = NULL, .sibling = NULL, \
                          .child = NULL}
#define TOVA_NO_WINDOW {}

static const struct tova_bridge_fixup pci_bridge_fixup_tbl[3] = {
    {.bus = 1, .devfn = 0x00, .res = {TOVA_NO_WINDOW, TOVA_MEM_WINDOW, TOVA_PREF_WINDOW}},
    {.bus = 2, .devfn = 0x08, .res = {TOVA_NO_WINDOW, TOVA_NO_WINDOW, TOVA_PREF_WINDOW}},
    {.bus = 2, .devfn = 0x20, .res = {TOVA_NO_WINDOW, TOVA_MEM_WINDOW, TOVA_NO_WINDOW}},
};

// Boards whose trees are sized by the scan alone.
static const u32 tova_unforced_ids[] = {0xb51, 0xb52, 0xc4b, 0xc4d, 0xc6b};

extern "C" {

SIM_API struct pci_dev *tovapciarray[TOVA_IM_SLOTS];

static bool tova_subtype_set;

static void tova_write_bridge_windows(struct pci_dev *dev, const struct resource *r) {
  const struct resource *io = &r[0], *mem = &r[1], *pref = &r[2];
  if (!io->flags) {
    pci_write_config_word(dev, PCI_IO_BASE, 0x00f0);
    pci_write_config_dword(dev, PCI_IO_BASE_UPPER16, 0x0000ffff);
  } else {
    pci_write_config_word(dev, PCI_IO_BASE, (u16)(((io->start >> 8) & 0xf0) | (io->end & 0xf000)));
    pci_write_config_dword(dev, PCI_IO_BASE_UPPER16, (u32)(io->end & 0xffff0000));
  }
  if (!mem->flags)
    pci_write_config_dword(dev, PCI_MEMORY_BASE, 0x0000fff0);
  else
    pci_write_config_dword(dev, PCI_MEMORY_BASE,
                           (((u32)mem->start >> 16) & 0xfff0) | ((u32)mem->end & 0xfff00000));
  if (!pref->flags) {
    pci_write_config_dword(dev, PCI_PREF_MEMORY_BASE, 0x0000fff0);
    pci_write_config_dword(dev, PCI_PREF_BASE_UPPER32, 0xffffffff);
    pci_write_config_dword(dev, PCI_PREF_LIMIT_UPPER32, 0);
  } else {
    pci_write_config_dword(dev, PCI_PREF_MEMORY_BASE,
                           (((u32)pref->start >> 16) & 0xfff0) | ((u32)pref->end & 0xfff00000));
    pci_write_config_dword(dev, PCI_PREF_BASE_UPPER32, (u32)(pref->start >> 32));
    pci_write_config_dword(dev, PCI_PREF_LIMIT_UPPER32, (u32)(pref->end >> 32));
  }
}

void tova_pcibios_fixup_resources(struct pci_dev *dev) {
  if (dev->vendor == TOVA_VATEK_VENDOR && dev->device == TOVA_VATEK_DEVICE) printk(KERN_ALERT "vatek found!! \n");
  // The board subtype starts at 16 with the boot-time scan; a later scan
  // (hot-plug, rescan) must not undo what the CPLD driver has found since.
  if (!tova_subtype_set) {
    qrsd_subtype = 16;
    tova_subtype_set = true;
  }
  printk(KERN_ALERT "Board info %x\n", qrsd_bdrev);
  u32 id = qrsd_bdrev >> 16;
  for (u32 unforced : tova_unforced_ids)
    if (id == unforced) return;
  if (!dev->bus) return;
  for (const struct tova_bridge_fixup &f : pci_bridge_fixup_tbl) {
    if (f.bus != dev->bus->number || f.devfn != dev->devfn) continue;
    for (int i = 0; i < 3; i++) {
      struct resource *r = &dev->resource[PCI_BRIDGE_RESOURCES + i];
      r->start = f.res[i].start;
      r->end = f.res[i].end;
      r->flags = f.res[i].flags;
    }
    tova_write_bridge_windows(dev, f.res);
    return;
  }
  if (dev->bus->number != 3) return;
  for (int i = 0; i <= PCI_STD_RESOURCE_END; i++)
    if (dev->resource[i].flags & IORESOURCE_MEM) dev->resource[i].flags |= IORESOURCE_PREFETCH;
}

// Resource assignment on bus n: buses 6-11 are module slots 0-5; bus 3 counts as slot 0.
SIM_API void tova_pci_assign_record(struct pci_dev *dev, struct pci_bus *bus) {
  unsigned n = bus->number;
  if (n >= 6 && n <= 11) tovapciarray[n - 6] = dev;
  if (n == 3) tovapciarray[0] = dev;
}

// A removed device leaves its slot: the machine-check path must never reach
// a device record that is gone.
static int tova_pci_notify(struct notifier_block *nb, unsigned long action, void *data) {
  if (action != BUS_NOTIFY_DEL_DEVICE) return NOTIFY_DONE;
  struct pci_dev *dev = to_pci_dev((struct device *)data);
  for (int i = 0; i < TOVA_IM_SLOTS; i++)
    if (tovapciarray[i] == dev) tovapciarray[i] = NULL;
  return NOTIFY_OK;
}

static struct notifier_block tova_pci_nb = {.notifier_call = tova_pci_notify, .next = NULL, .priority = 0};

static int tova_pci_slots_init(void) { return bus_register_notifier(&pci_bus_type, &tova_pci_nb); }
postcore_initcall(tova_pci_slots_init);

EXPORT_SYMBOL(tova_pci_restore_bars);
void tova_pci_restore_bars(int slot) {
  if (slot < 0 || slot >= TOVA_IM_SLOTS) return;
  struct pci_dev *dev = tovapciarray[slot];
  if (!dev) return;
  u16 cmd;
  pci_read_config_word(dev, PCI_COMMAND, &cmd);
  if (cmd == 0xffff) {
    printk("Kernel:IM in slot %d is not accessible\n", slot);
    return;
  }
  pci_write_config_word(dev, PCI_COMMAND, 0);
  pci_disable_device(dev);
  pci_restore_bars(dev);
  pci_enable_device(dev);
  pci_write_config_word(dev, PCI_COMMAND, 0x0406);
}

EXPORT_SYMBOL_GPL(lock_globle_pci);
unsigned long lock_globle_pci(void) {
  unsigned long flags;
  spin_lock_irqsave(&pci_lock, flags);
  return flags;
}

EXPORT_SYMBOL_GPL(unlock_globle_pci);
void unlock_globle_pci(unsigned long flags) { spin_unlock_irqrestore(&pci_lock, flags); }

}  // extern "C"
