// vatek_pci: the board's forwarding ASICs on PCI Express. Probe and remove, the
// per-ASIC records and /dev/vatekpci<n> (a user mapping of the whole BAR), the
// temp_reg attribute and the module's load and unload.
#include "asm/io.h"
#include "linux/delay.h"
#include "linux/err.h"
#include "linux/mm.h"
#include "linux/module.h"
#include "linux/string.h"
#include "tova/board.h"
#include "vatek_internal.h"

// ASIC registers of the chip test.
#define VATEK_REG_DEVICE_ID 0x0000
#define VATEK_REG_DEVICE_VER 0x0004
#define VATEK_REG_RESET_CTL 0x0310
#define VATEK_REG_SCRATCH 0x20104
// The scratch register at 0x20104 plus its 4 bytes, so the test mapping ends right after the last
// register it touches.
#define VATEK_CHIP_TEST_LEN 0x20108
#define VATEK_DEVICE_ID 0x03BA

#define VATEK_PCI_NAME "vatekpci"

// The position in this table is also the minor number of the device node and the ASIC number
// passed to the register functions, so a record must not move while the module is loaded.
struct vatek_pci_dev g_vatek_pci_dev_tbl[VATEK_MAX_DEVICES];
EXPORT_SYMBOL(no_of_vateks);
// Set once at load from the board subtype and used as the bound of the record loops. It is 0 on an
// unknown board; the module still loads then, but a probe finds no record and fails.
int no_of_vateks;
int g_vatek_pci_majornum;
// These two flags tell vatek_pci_cleanup which steps of the load were reached and have to be
// undone.
static int g_vatek_pci_chrdev_allocated;
static int g_vatek_pci_driver_registered;

struct vatek_subtype {
  u32 subtype;
  int asics;
  const char *model;
};

static constexpr vatek_subtype vatek_subtypes[] = {
    {.subtype = 16, .asics = 1, .model = "RP-1 route processor"},
    {.subtype = 17, .asics = 1, .model = "RP-1E route processor"},
    {.subtype = 18, .asics = 1, .model = "RP-1S route processor"},
    {.subtype = 19, .asics = 1, .model = "RP-1X route processor"},
    {.subtype = 20, .asics = 2, .model = "RP-2 route processor"},
    {.subtype = 26, .asics = 1, .model = "RP-3 route processor"},
    {.subtype = 27, .asics = 1, .model = "RP-3E route processor"},
    {.subtype = 28, .asics = 1, .model = "RP-3S route processor"},
};

// Looks the subtype up by exact match: 20 gives 2 ASICs, while 21 is not in the table and gives 0.
// The count sizes the setup loop in vatek_pci_init_module, so an entry must not exceed
// VATEK_MAX_DEVICES.
static int get_num_of_asics(void) {
  u32 subtype = (u32)qrsd_subtype;
  for (const vatek_subtype &s : vatek_subtypes) {
    if (s.subtype == subtype) {
      printk(KERN_INFO "%s: board subtype %u: %s, %d ASIC(s)\n", VATEK_PCI_HDR, subtype, s.model, s.asics);
      return s.asics;
    }
  }
  printk(KERN_CRIT "%s: Unknown Board\n", "get_num_of_asics");
  return 0;
}

EXPORT_SYMBOL(vatek_pci_dev_get);
// A result that is not NULL may still be a record without an ASIC: the limit is the table size,
// not no_of_vateks.
struct vatek_pci_dev *vatek_pci_dev_get(unsigned int index) {
  return index < VATEK_MAX_DEVICES ? &g_vatek_pci_dev_tbl[index] : NULL;
}

// An index out of range gives 0, but a record still waiting for its ASIC gives
// VATEK_MMIO_UNCLAIMED, so a caller has two values to tell apart.
u32 vatek_pci_get_mmio_start(unsigned int index) {
  return index < VATEK_MAX_DEVICES ? g_vatek_pci_dev_tbl[index].mmio_start : 0;
}

// Links a PCI device back to its record for temp_reg and for remove. The lock pairs with the one
// probe holds while storing pdev. The record is part of a static table, so the pointer can be used
// after the lock is dropped.
struct vatek_pci_dev *vatek_pci_find_dev_by_pdev(struct pci_dev *pdev) {
  for (int i = 0; i < no_of_vateks && i < VATEK_MAX_DEVICES; i++) {
    struct vatek_pci_dev *vdev = &g_vatek_pci_dev_tbl[i];
    unsigned long flags;
    spin_lock_irqsave(&vdev->pci_lock, flags);
    bool match = vdev->pdev == pdev;
    spin_unlock_irqrestore(&vdev->pci_lock, flags);
    if (match) return vdev;
  }
  return NULL;
}

// ---- device nodes ----

int vatek_create_devicefs(struct vatek_cdev *blk) {
  // The caller must have filled in name, devt, fops and the owner of the cdev; the class takes its
  // owner from there. Each failure below undoes the earlier steps in reverse, so an error leaves
  // nothing registered.
  blk->cdev.ops = blk->fops;
  int err = cdev_add(&blk->cdev, blk->devt, 1);
  if (err) {
    printk(KERN_ALERT "%s(%s): cdev_add error %d (%s)\n", VATEK_CDEV_HDR, blk->name, err, "vatek_create_devicefs");
    return err;
  }
  blk->cls = class_create(blk->cdev.owner, blk->name);
  if (IS_ERR(blk->cls)) {
    printk(KERN_ALERT "%s(%s): class_create error %ld (%s)\n", VATEK_CDEV_HDR, blk->name, PTR_ERR(blk->cls),
           "vatek_create_devicefs");
    // A NULL cls is what vatek_destroy_devicefs reads as nothing to undo, so an error pointer must
    // not stay here.
    blk->cls = NULL;
    cdev_del(&blk->cdev);
    return -EFAULT;
  }
  blk->dev = device_create(blk->cls, NULL, blk->devt, NULL, "%s", blk->name);
  if (IS_ERR(blk->dev)) {
    printk(KERN_ALERT "%s(%s): create_drvdata error %ld (%s)\n", VATEK_CDEV_HDR, blk->name, PTR_ERR(blk->dev),
           "vatek_create_devicefs");
    blk->dev = NULL;
    class_destroy(blk->cls);
    blk->cls = NULL;
    cdev_del(&blk->cdev);
    return -EFAULT;
  }
  return 0;
}

// Does nothing when cls is NULL, which allows a call after a failed create or a second call. devt
// must still hold the node's number, because device_destroy finds the device by it.
void vatek_destroy_devicefs(struct vatek_cdev *blk) {
  if (blk->cls) {
    device_destroy(blk->cls, blk->devt);
    class_destroy(blk->cls);
    blk->cls = NULL;
    blk->dev = NULL;
    cdev_del(&blk->cdev);
  }
}

// ---- /dev/vatekpci<n> ----

static int vatek_pci_devfops_mmap(struct file *filp, struct vm_area_struct *vma) {
  struct inode *inode = filp->f_inode;
  unsigned major = imajor(inode), minor = iminor(inode);
  if ((int)major != g_vatek_pci_majornum) {
    printk(KERN_ALERT "%s: invalid major %d, expected: %d (%s)\n", VATEK_PCI_HDR, major, g_vatek_pci_majornum,
           "vatek_pci_devfops_mmap");
    return -ENODEV;
  }
  // Has to come before the table access below, which uses the minor as its index.
  if (minor >= VATEK_MAX_DEVICES) {
    printk(KERN_ALERT "%s: invalid minor %d, expected < %d (%s)\n", VATEK_PCI_HDR, minor, VATEK_MAX_DEVICES,
           "vatek_pci_devfops_mmap");
    return -ENODEV;
  }
  struct vatek_pci_dev *vdev = &g_vatek_pci_dev_tbl[minor];
  unsigned long len = vma->vm_end - vma->vm_start;
  // A mapping is accepted only at the full length of the BAR. The file offset plays no part: the
  // mapping starts at the beginning of the BAR.
  if (len != vdev->mmio_len || vdev->mmio_start == VATEK_MMIO_UNCLAIMED) {
    printk(KERN_ALERT "%s(%s): invalid size 0x%08lx, expected 0x%08x (%s)\n", VATEK_PCI_HDR, vdev->name, len,
           vdev->mmio_len, "vatek_pci_devfops_mmap");
    return -ENODEV;
  }
  // These are device registers, so loads and stores must not be served from the CPU cache, and the
  // memory manager must not treat the range as ordinary pages.
  vma->vm_page_prot = pgprot_noncached(vma->vm_page_prot);
  vma->vm_flags |= VM_IO | VM_RESERVED;
  // remap_pfn_range takes a page frame number, hence the shift of the physical address.
  if (remap_pfn_range(vma, vma->vm_start, vdev->mmio_start >> PAGE_SHIFT, len, vma->vm_page_prot)) {
    printk(KERN_ALERT "%s(%s): remap_pfn_range error (%s)\n", VATEK_PCI_HDR, vdev->name, "vatek_pci_devfops_mmap");
    return -EAGAIN;
  }
  printk(KERN_INFO "%s(%s): mmap completed (%s)\n", VATEK_PCI_HDR, vdev->name, "vatek_pci_devfops_mmap");
  return 0;
}

static int vatek_pci_devfops_ioctl(struct inode *inode, struct file *filp, unsigned int cmd, unsigned long arg) {
  printk(KERN_INFO "%s(asic%d): ioctl completed (%s)\n", VATEK_PCI_HDR, iminor(inode), "vatek_pci_devfops_ioctl");
  return 0;
}

// This entry point is not handed an inode, so it is taken from the open file before the common
// handler is called.
static long vatek_pci_devfops_ioctl32(struct file *filp, unsigned int cmd, unsigned long arg) {
  return vatek_pci_devfops_ioctl(filp->f_inode, filp, cmd, arg);
}

static const struct file_operations vatek_pci_fops = {
    .owner = THIS_MODULE,
    .ioctl = vatek_pci_devfops_ioctl,
    .compat_ioctl = vatek_pci_devfops_ioctl32,
    .mmap = vatek_pci_devfops_mmap,
};

// ---- temp_reg ----

static ssize_t temp_reg_show(struct device *dev, struct device_attribute *attr, char *buf) {
  struct vatek_pci_dev *vdev = vatek_pci_find_dev_by_pdev(to_pci_dev(dev));
  if (!vdev) return -ENODEV;
  u32 val = 0;
  vatek_top_reg_read(vdev->index, VATEK_TOP_TEMP_REG, 0, 1, &val);
  // Two digits are the minimum, not a limit: 5 prints as 05 and 0x1234 prints in full.
  return scnprintf(buf, PAGE_SIZE, "%02X\n", val);
}

// The text must be one hexadecimal number that fits the register; anything else
// is refused rather than written as 0.
static ssize_t temp_reg_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count) {
  struct vatek_pci_dev *vdev = vatek_pci_find_dev_by_pdev(to_pci_dev(dev));
  if (!vdev) return -ENODEV;
  unsigned long v;
  // unsigned long can be 64 bits wide, so a number such as 1FFFFFFFF parses without error and has
  // to be stopped by the range check before the cast would cut it to FFFFFFFF.
  if (strict_strtoul(buf, 16, &v) || v > 0xFFFFFFFFul) return -EINVAL;
  u32 val = (u32)v;
  vatek_top_reg_write(vdev->index, VATEK_TOP_TEMP_REG, 0, 1, &val);
  // Returning the full count tells the writer that all of the text was consumed; a smaller value
  // would invite a second write with the rest.
  return (ssize_t)count;
}

// Readable by all, writable by the owner. The macro defines dev_attr_temp_reg, which probe and
// remove use to add and drop the attribute.
static DEVICE_ATTR(temp_reg, 0644, temp_reg_show, temp_reg_store);

// ---- probe and remove ----

// Reports what the chip answers; never fails the probe.
static void vatek_pci_chip_test(struct vatek_pci_dev *vdev, void __iomem *regs) {
  u32 __iomem *reset = (u32 __iomem *)((char __iomem *)regs + VATEK_REG_RESET_CTL);
  u32 __iomem *id = (u32 __iomem *)((char __iomem *)regs + VATEK_REG_DEVICE_ID);
  u32 __iomem *ver = (u32 __iomem *)((char __iomem *)regs + VATEK_REG_DEVICE_VER);
  u32 __iomem *scratch = (u32 __iomem *)((char __iomem *)regs + VATEK_REG_SCRATCH);
  out_be32(reset, 0xFFFFFFFF);
  udelay(10);
  u32 v = in_be32(id);
  // The ID is the lower half of the word, so the upper 16 bits are masked off for the comparison,
  // though the message prints the whole word.
  if ((v & 0xFFFF) != VATEK_DEVICE_ID)
    printk(KERN_ALERT "%s(%s): read deviceId FAILED 0x%04x (%s)\n", VATEK_PCI_HDR, vdev->name, v, "vatek_pci_enable");
  v = in_be32(ver);
  printk(KERN_INFO "%s(%s): read deviceVer 0x%04x (%s)\n", VATEK_PCI_HDR, vdev->name, v & 0xFFFF, "vatek_pci_enable");
  // A register stuck at 0 would pass the first pattern, so the second one, with bits set, is
  // needed to show that a write takes effect.
  static constexpr u32 patterns[] = {0, 0x12345678};
  for (u32 p : patterns) {
    out_be32(scratch, p);
    udelay(10);
    v = in_be32(scratch);
    if (v != p)
      printk(KERN_ALERT "%s(%s): write at 0x%08x failed rv=0x%08x (%s)\n", VATEK_PCI_HDR, vdev->name,
             (u32)(uintptr_t)scratch, v, "vatek_pci_enable");
  }
}

// The record for a BAR: the one that had it before, else the first free one
// when the BAR sits where the board places its ASICs.
static struct vatek_pci_dev *vatek_pci_init_dev_mmio_start(u32 start) {
  static constexpr u32 asic_bars[] = {0xD0000000, 0xE0000000, 0xE8000000};
  // Records are given out in probe order, not by address. If 0xE0000000 is probed first it takes
  // record 0, and 0xD0000000 then takes record 1. When 0xE0000000 is probed again, the first pass
  // finds record 0 by its address, so the minor number stays the same.
  for (int pass = 0; pass < 2; pass++) {
    if (pass == 1) {
      bool known = false;
      for (u32 b : asic_bars) known |= b == start;
      if (!known) break;
    }
    for (int i = 0; i < no_of_vateks && i < VATEK_MAX_DEVICES; i++) {
      struct vatek_pci_dev *vdev = &g_vatek_pci_dev_tbl[i];
      unsigned long flags;
      spin_lock_irqsave(&vdev->pci_lock, flags);
      // Test and claim happen under one hold of the lock, so two probes running together cannot
      // take the same free record.
      bool take = pass == 0 ? vdev->mmio_start == start : vdev->mmio_start == VATEK_MMIO_UNCLAIMED;
      if (take) vdev->mmio_start = start;
      spin_unlock_irqrestore(&vdev->pci_lock, flags);
      if (take) {
        printk(KERN_INFO "%s(asic%d): mmio_start=0x%08x (%s)\n", VATEK_PCI_HDR, i, start,
               "vatek_pci_init_dev_mmio_start");
        return vdev;
      }
    }
  }
  return NULL;
}

static int vatek_pci_create_device(struct vatek_pci_dev *vdev) {
  unsigned long flags;
  spin_lock_irqsave(&vdev->pci_lock, flags);
  // Ten bytes hold the eight letters of the prefix, one digit and the terminator, so an index of
  // 10 or more would be cut short.
  snprintf(vdev->cdev.name, 10, "%s%u", VATEK_PCI_NAME, vdev->index);
  vdev->cdev.devt = MKDEV(g_vatek_pci_majornum, vdev->index);
  vdev->cdev.fops = &vatek_pci_fops;
  spin_unlock_irqrestore(&vdev->pci_lock, flags);
  // cdev_init clears the structure, so the owner has to be set after it and before
  // vatek_create_devicefs uses it.
  cdev_init(&vdev->cdev.cdev, &vatek_pci_fops);
  vdev->cdev.cdev.owner = THIS_MODULE;
  int err = vatek_create_devicefs(&vdev->cdev);
  if (err) {
    printk(KERN_ALERT "%s(%s): vatek_create_devicefs(pci) failed: %d (%s)\n", VATEK_PCI_HDR, vdev->name, err,
           "vatek_pci_create_device");
    printk(KERN_ALERT "%s(%s): vatek_pci_create_device failed: %d (%s)\n", VATEK_PCI_HDR, vdev->name, err,
           "vatek_pci_probe");
  }
  return err;
}

// The node goes first because its removal needs devt, which is cleared only afterwards.
static void vatek_pci_destroy_device(struct vatek_pci_dev *vdev) {
  vatek_destroy_devicefs(&vdev->cdev);
  unsigned long flags;
  spin_lock_irqsave(&vdev->pci_lock, flags);
  vdev->cdev.devt = 0;
  spin_unlock_irqrestore(&vdev->pci_lock, flags);
}

// /dev/vatekmem comes with the first ASIC that gets here.
static int vatek_pci_create_iomem(struct vatek_pci_dev *vdev) {
  // One node serves the ASICs together, so a later probe that finds it present reports success
  // without touching it.
  if (vatek_iomem_created()) return 0;
  struct vatek_cdev *blk = vatek_iomem_create_device();
  if (!blk) {
    printk(KERN_ALERT "%s(%s): vatek_iomem_create_device failed: %d (%s)\n", VATEK_PCI_HDR, vdev->name, -ENOMEM,
           "vatek_pci_probe");
    return -ENOMEM;
  }
  blk->cdev.owner = THIS_MODULE;
  int err = vatek_create_devicefs(blk);
  if (err) {
    printk(KERN_ALERT "%s(%s): vatek_create_devicefs(iomem) failed: %d (%s)\n", VATEK_PCI_HDR, vdev->name, err,
           "vatek_pci_probe");
    // The block goes again with the user count still 0.
    vatek_iomem_disable();
  }
  return err;
}

// Takes the device from enabled PCI function to working node in stages: regions, record, chip
// test, register mapping, interrupt, device nodes, attribute. Each failure jumps to the label that
// undoes what was acquired so far, so a new stage needs its undo step at the matching place in the
// ladder at the end.
static int vatek_pci_probe(struct pci_dev *pdev, const struct pci_device_id *id) {
  printk(KERN_INFO "%s: %s enter\n", VATEK_PCI_HDR, "vatek_pci_probe");
  struct vatek_pci_dev *vdev = NULL;
  int err = pci_enable_device(pdev);
  if (err) {
    printk(KERN_ALERT "%s: pci_enable_device failed %d (%s)\n", VATEK_PCI_HDR, err, "vatek_pci_probe");
    goto fail;
  }
  err = pci_request_regions(pdev, VATEK_PCI_NAME);
  if (err) {
    printk(KERN_ALERT "%s: pci_request_regions failed %d (%s)\n", VATEK_PCI_HDR, err, "vatek_pci_probe");
    goto fail_enabled;
  }
  {
    // The inner block ends the scope of these variables before the labels, because C++ does not
    // let a goto jump forward past an initialised variable that is still in scope.
    u32 start = (u32)pci_resource_start(pdev, 0);
    u32 len = (u32)pci_resource_len(pdev, 0);
    pci_set_master(pdev);
    vdev = vatek_pci_init_dev_mmio_start(start);
    if (!vdev) {
      printk(KERN_ALERT "%s: vatek_dev not found for 0x%08x (%s)\n", VATEK_PCI_HDR, start, "vatek_pci_probe");
      err = -EFAULT;
      goto fail_regions;
    }
    // vatek_pci_devfops_mmap maps mmio_len bytes to user space, so the record's length has to
    // match the real BAR. The record keeps its claim on a mismatch, and a later probe of this BAR
    // finds it again.
    if (len != vdev->mmio_len) {
      printk(KERN_ALERT "%s: 0x%08x vatek mmio_len=0x%08x expected: 0x%08x (%s)\n", VATEK_PCI_HDR, start, len,
             vdev->mmio_len, "vatek_pci_probe");
      err = -EFAULT;
      goto fail_regions;
    }
    printk(KERN_ALERT "init_dev_mmio_start done\n");
    unsigned long flags;
    spin_lock_irqsave(&vdev->pci_lock, flags);
    // From here on vatek_pci_find_dev_by_pdev can find the record, which the temp_reg handlers and
    // remove depend on.
    vdev->pdev = pdev;
    spin_unlock_irqrestore(&vdev->pci_lock, flags);

    void __iomem *regs = ioremap(start, VATEK_CHIP_TEST_LEN);
    if (!regs) {
      printk(KERN_ALERT "%s(%s): ioremap error (%s)\n", VATEK_PCI_HDR, vdev->name, "vatek_pci_probe");
      err = -EFAULT;
      goto fail_regions;
    }
    vatek_pci_chip_test(vdev, regs);
    iounmap(regs);

    // A record probed again after a remove still holds its former mapping.
    if (vdev->csr_virt) iounmap(vdev->csr_virt);
    vdev->csr_start = start;
    vdev->csr_len = VATEK_CSR_LEN;
    // This mapping stays in place after a remove or a later failure in this function. The next
    // probe of the record or vatek_pci_unmap_csrs at unload releases it.
    vdev->csr_virt = ioremap_nocache(vdev->csr_start, vdev->csr_len);
    if (!vdev->csr_virt) {
      printk(KERN_ALERT "%s(%s): ioremap error (%s) for ctrl-status reg\n", VATEK_PCI_HDR, vdev->name,
             "vatek_pci_probe");
      err = -EFAULT;
      goto fail_regions;
    }
  }
  // The interrupt registers are turned off until a handler is installed and turned on right after
  // request_irq, so that the chip does not raise an interrupt nobody handles.
  vatek_disable_interrupt_registers(vdev->csr_virt);
  err = pci_enable_msi(pdev);
  if (err) {
    printk(KERN_ALERT "%s(%s): pci enable msi failure %d (%s)\n", VATEK_PCI_HDR, vdev->name, err, "vatek_pci_probe");
    goto fail_regions;
  }
  // Must follow pci_enable_msi, which replaces pdev->irq with the MSI vector. A shared interrupt
  // needs a cookie that is not NULL, and free_irq has to be given the same one, here pdev.
  if (request_irq(pdev->irq, vatek_pci_irq, IRQF_SHARED, "vatek_pci", pdev)) {
    printk(KERN_ALERT "%s(%s): irq request failed (%s)\n", VATEK_PCI_HDR, vdev->name, "vatek_pci_probe");
    err = -EFAULT;
    goto fail_msi;
  }
  printk(KERN_INFO "%s(%s): irq request successful (%s)\n", VATEK_PCI_HDR, vdev->name, "vatek_pci_probe");
  vatek_enable_interrupt_registers(vdev->csr_virt);

  err = vatek_pci_create_device(vdev);
  // Also taken when the node itself failed; cls is NULL in that case, so vatek_destroy_devicefs
  // skips it and the rest of the ladder runs as usual.
  if (err) goto fail_device;
  err = vatek_pci_create_iomem(vdev);
  if (err) goto fail_device;
  // Comes after the last step that can fail the probe, so the error path has no matching disable;
  // vatek_pci_remove makes that call.
  vatek_iomem_enable();
  // A missing attribute is only logged, and the device stays in use without it.
  if (device_create_file(&pdev->dev, &dev_attr_temp_reg))
    printk(KERN_ALERT "%s(%s): cannot create temp_reg (%s)\n", VATEK_PCI_HDR, vdev->name, "vatek_pci_probe");
  printk(KERN_INFO "%s: %s exit\n", VATEK_PCI_HDR, "vatek_pci_probe");
  return 0;

// The labels fall through from the latest stage to the earliest. A failed pci_enable_msi enters at
// fail_regions and so skips free_irq and pci_disable_msi, which have nothing to undo yet.
fail_device:
  vatek_pci_destroy_device(vdev);
  free_irq(pdev->irq, pdev);
fail_msi:
  pci_disable_msi(pdev);
fail_regions:
  pci_release_regions(pdev);
fail_enabled:
  pci_disable_device(pdev);
fail:
  printk(KERN_ALERT "%s: vatek_pci_enable failed: %d (%s)\n", VATEK_PCI_HDR, err, "vatek_pci_probe");
  printk(KERN_INFO "%s: %s exit\n", VATEK_PCI_HDR, "vatek_pci_probe");
  return err;
}

static void vatek_pci_remove(struct pci_dev *pdev) {
  printk(KERN_INFO "%s: %s enter\n", VATEK_PCI_HDR, "vatek_pci_remove");
  // The record keeps its BAR address and register mapping, so that the same BAR gets the same
  // index when it is probed again.
  struct vatek_pci_dev *vdev = vatek_pci_find_dev_by_pdev(pdev);
  if (vdev) {
    vatek_pci_destroy_device(vdev);
    device_remove_file(&pdev->dev, &dev_attr_temp_reg);
  }
  // The handler has to be gone before MSI is disabled, since pci_disable_msi requires the vector
  // to be free and puts the old number back in pdev->irq.
  free_irq(pdev->irq, pdev);
  pci_disable_msi(pdev);
  vatek_iomem_disable();
  pci_release_regions(pdev);
  pci_disable_device(pdev);
  printk(KERN_INFO "%s: %s exit\n", VATEK_PCI_HDR, "vatek_pci_remove");
}

// The empty entry marks the end of the table for the PCI core.
static const struct pci_device_id vatek_pci_ids[] = {
    {PCI_DEVICE(VATEK_PCI_VENDOR_ID, VATEK_PCI_DEVICE_ID)},
    {},
};
MODULE_DEVICE_TABLE(pci, vatek_pci_ids);

static struct pci_driver g_vatek_pci_driver = {
    .name = VATEK_PCI_NAME,
    .id_table = vatek_pci_ids,
    .probe = vatek_pci_probe,
    .remove = vatek_pci_remove,
};

// ---- load and unload ----

static void vatek_pci_unmap_csrs(void) {
  // Meant for the time after the driver is unregistered, when no probe or interrupt handler of a
  // bound device can still use the mappings.
  for (int i = 0; i < no_of_vateks && i < VATEK_MAX_DEVICES; i++) {
    struct vatek_pci_dev *vdev = &g_vatek_pci_dev_tbl[i];
    if (vdev->csr_virt) {
      iounmap(vdev->csr_virt);
      vdev->csr_virt = NULL;
    }
  }
}

static void vatek_pci_cleanup(void) {
  if (g_vatek_pci_driver_registered) {
    // Has to come first: unregistering runs vatek_pci_remove for each bound device, and that needs
    // the register mappings, the device numbers and the iomem state released below.
    pci_unregister_driver(&g_vatek_pci_driver);
    g_vatek_pci_driver_registered = 0;
  }
  vatek_pci_unmap_csrs();
  if (g_vatek_pci_chrdev_allocated) {
    unregister_chrdev_region(MKDEV(g_vatek_pci_majornum, 0), VATEK_MAX_DEVICES);
    g_vatek_pci_chrdev_allocated = 0;
  }
  vatek_iomem_cleanup();
}

static int __init vatek_pci_init_module(void) {
  printk(KERN_INFO "%s: %s enter\n", VATEK_PCI_HDR, "vatek_pci_init_module");
  no_of_vateks = get_num_of_asics();
  memset(g_vatek_pci_dev_tbl, 0, sizeof g_vatek_pci_dev_tbl);
  // Must be complete before pci_register_driver, which can probe present devices at once: the
  // probe searches for VATEK_MMIO_UNCLAIMED and takes pci_lock.
  for (int i = 0; i < no_of_vateks; i++) {
    struct vatek_pci_dev *vdev = &g_vatek_pci_dev_tbl[i];
    vdev->index = (u32)i;
    vdev->mmio_start = VATEK_MMIO_UNCLAIMED;
    vdev->mmio_len = VATEK_MMIO_LEN;
    snprintf(vdev->name, sizeof vdev->name, "%s%u", VATEK_PCI_NAME, (unsigned)i & 0xF);
    vdev->csr_virt = NULL;
    spin_lock_init(&vdev->pci_lock);
  }
  vatek_init_intr_table();

  dev_t devt;
  int err = alloc_chrdev_region(&devt, 0, VATEK_MAX_DEVICES, VATEK_PCI_NAME);
  if (err) {
    printk(KERN_ALERT "%s: alloc_chrdev_region failed %d (%s)\n", VATEK_PCI_HDR, err, "vatek_pci_init_module");
    goto fail;
  }
  // The probe builds its device numbers from this major, and mmap compares against it, so it is
  // stored before the driver is registered.
  g_vatek_pci_majornum = (int)MAJOR(devt);
  g_vatek_pci_chrdev_allocated = 1;
  vatek_iomem_init();

  err = pci_register_driver(&g_vatek_pci_driver);
  if (err) {
    printk(KERN_ALERT "%s: pci_register_driver failed %d (%s)\n", VATEK_PCI_HDR, err, "vatek_pci_init_module");
    goto fail_iomem;
  }
  g_vatek_pci_driver_registered = 1;
  // Needs the BAR addresses that the probes stored during pci_register_driver; before that the
  // records are unclaimed and would be skipped.
  vatek_ruvio_mmi_init();
  vatek_kiro_intr_init();
  printk(KERN_INFO "%s: %s exit\n", VATEK_PCI_HDR, "vatek_pci_init_module");
  return 0;

fail_iomem:
  vatek_pci_unmap_csrs();
  vatek_iomem_cleanup();
  unregister_chrdev_region(MKDEV(g_vatek_pci_majornum, 0), VATEK_MAX_DEVICES);
  g_vatek_pci_chrdev_allocated = 0;
fail:
  // Load failures end in this one code; the original error appears only in the kernel log.
  return -ENODEV;
}

static void __exit vatek_pci_module_exit(void) {
  printk(KERN_INFO "%s: %s enter\n", VATEK_PCI_HDR, "vatek_pci_module_exit");
  vatek_kiro_intr_exit();
  vatek_ruvio_mmi_exit();
  vatek_pci_cleanup();
  // Left until last because the interrupts are freed in vatek_pci_remove, which runs inside
  // vatek_pci_cleanup.
  vatek_release_intr_table();
  printk(KERN_INFO "%s: %s exit\n", VATEK_PCI_HDR, "vatek_pci_module_exit");
}

module_init(vatek_pci_init_module);
module_exit(vatek_pci_module_exit);
MODULE_LICENSE("GPL");
MODULE_ALIAS("pci:v0000E7A1d0000005Esv*sd*bc*sc*i*");
