// The PCI driver of the FPGA whose BAR0 is the CPLD register file: probe and
// remove, the interrupt handler of its MSI and of the power-fail line, the
// "cpldpcie" device, the FPGA's own register files, and the device-node
// routines the module's character devices share.
#include "asm/irq.h"
#include "linux/capability.h"
#include "linux/cdev.h"
#include "linux/interrupt.h"
#include "linux/mm.h"
#include "linux/module.h"
#include "linux/pci.h"
#include "linux/poll.h"

#include "cpld_hvn.h"

#define CPLD_SRC "drivers/morix/cpld/cpld_hvn/fpga_pcie.c"
static int qel_drv_log_level;
module_param(qel_drv_log_level, int, 0);

#define FPGA_HDR "FPGA_PCIE"
#define FPGA_CDEV_HDR "FPGA_CDEV"
#define FPGA_REGS_LEN 32
#define FPGA_REG_VERSION 0x0
#define FPGA_REG_SCRATCH 0x4
#define FPGA_POWER_FAIL_HWIRQ 1

// State of the one FPGA this driver serves. The probe fills it before the interrupts are
// requested, and the same pointer is the handler's cookie, so request and release must both pass
// it.
struct fpga_pci_dev_rec {
  struct pci_dev *pdev;
  void __iomem *bar;
  u32 mmio_start;
  // Also the upper bound on a user mapping. It is zero while no device is bound, which refuses any
  // mapping of non-zero size.
  u32 mmio_len;
  void __iomem *regs;
  // Set by the interrupt handler and taken back to zero by the poll that reports it.
  u32 flag;
  struct fpga_cdev cdev;
  char name[10];
};

static struct fpga_pci_dev_rec fpga_pci_dev;
static unsigned int fpga_pcie_majornum;
static int fpga_pcie_chrdev_allocated;
static int fpga_pcie_driver_registered;
// Both pointers map BAR0 from its start: this one covers the first 32 bytes and is read as
// little-endian words, cpld_regs covers the whole BAR and is accessed big-endian by the interrupt
// handler.
static void __iomem *fpga_regs;
static void __iomem *cpld_regs;
// NULL means the registers are unavailable; the shared register show and store routines test it
// and answer -ENODEV.
void __iomem *cpld_iomem;
// Zero while the power-fail line is not held, so remove knows whether there is anything to free.
static u16 dying_gasp_irq;
u8 dying_gasp_bool;
static DECLARE_WAIT_QUEUE_HEAD(fpga_user_sleep_q);

// The name goes into log messages. Anything beyond nine characters is cut, leaving room for the
// terminator.
void fpga_pcie_set_name(const char *name) { strlcpy(fpga_pci_dev.name, name, sizeof fpga_pci_dev.name); }

// ======== device nodes ========

int fpga_create_devicefs(struct fpga_cdev *d, struct module *owner) {
  // The caller must have filled in name, devt and fops. On failure everything made here is undone,
  // so the caller must not call fpga_destroy_devicefs for it.
  d->cdev = cdev_alloc();
  if (!d->cdev) return -ENOMEM;
  d->cdev->owner = owner;
  d->cdev->ops = d->fops;
  int err = cdev_add(d->cdev, d->devt, 1);
  if (err) {
    printk(KERN_ALERT "%s(%s): cdev_add error %d (%s)\n", FPGA_CDEV_HDR, d->name, err, __func__);
    goto fail_cdev;
  }
  d->cls = class_create(owner, d->name);
  // class_create and device_create report failure as an encoded error pointer, not NULL, so a
  // plain NULL test would miss it.
  if (IS_ERR(d->cls)) {
    printk(KERN_ALERT "%s(%s): class_create error %d (%s)\n", FPGA_CDEV_HDR, d->name, (int)PTR_ERR(d->cls), __func__);
    goto fail_class;
  }
  d->device = device_create(d->cls, NULL, d->devt, NULL, "%s", d->name);
  if (IS_ERR(d->device)) {
    printk(KERN_ALERT "%s(%s): create_drvdata error %d (%s)\n", FPGA_CDEV_HDR, d->name, (int)PTR_ERR(d->device),
           __func__);
    // Destroyed here and not at the label, because the label is also reached when class_create
    // failed and there is no class.
    class_destroy(d->cls);
    goto fail_class;
  }
  return 0;
fail_class:
  // The fields may hold an error pointer or a destroyed class. They must read NULL, since
  // fpga_destroy_devicefs takes a non-NULL cls as one to destroy.
  d->cls = NULL;
  d->device = NULL;
  // Class and device failures are both returned as -EFAULT, whereas a cdev_add failure jumps past
  // this line and keeps its own code.
  err = -EFAULT;
fail_cdev:
  cdev_del(d->cdev);
  d->cdev = NULL;
  return err;
}

// Tears down in reverse order of creation and clears each pointer, so a repeated call, or one for
// a node never created, does nothing. The device is looked up by devt, so callers zero devt only
// afterwards.
void fpga_destroy_devicefs(struct fpga_cdev *d) {
  if (d->cls) {
    device_destroy(d->cls, d->devt);
    class_destroy(d->cls);
    d->cls = NULL;
    d->device = NULL;
  }
  if (d->cdev) cdev_del(d->cdev);
  d->cdev = NULL;
}

// ======== mappings of BAR0 ========

// The CPLD's registers reach user space uncached, for callers with the
// administrator's capability only, whatever the node's mode says.
int fpga_pcie_map_bar(struct vm_area_struct *vma, const char *fn) {
  // Shared mapping routine; fn is the calling handler's name, for the messages. The file offset of
  // the request is not consulted: a mapping starts at the beginning of BAR0.
  if (!capable(CAP_SYS_ADMIN)) return -EPERM;
  unsigned long size = vma->vm_end - vma->vm_start;
  if (size > fpga_pci_dev.mmio_len) {
    printk(KERN_ALERT "%s(%s): invalid size 0x%08x expected 0x%08x (%s)\n", "CPLD_PCIE", fpga_pci_dev.name,
           (unsigned)size, fpga_pci_dev.mmio_len, fn);
    return -ENODEV;
  }
  // Rounds up to whole pages: with 4 KB pages, 0x1234 becomes 0x2000. The limit above is applied
  // to the size before rounding.
  if (size & ~PAGE_MASK) {
    size = PAGE_ALIGN(size);
    printk(KERN_ALERT "%s(%s): rounded size to %d (%s)\n", "CPLD_PCIE", fpga_pci_dev.name, (int)size, fn);
  }
  vma->vm_page_prot = pgprot_noncached(vma->vm_page_prot);
  vma->vm_flags |= VM_IO | VM_RESERVED;
  // remap_pfn_range wants a page frame number, not an address: with 4 KB pages, a BAR at
  // 0x80200000 gives frame 0x80200.
  if (remap_pfn_range(vma, vma->vm_start, fpga_pci_dev.mmio_start >> PAGE_SHIFT, size, vma->vm_page_prot)) {
    printk(KERN_ALERT "%s(%s): remap_pfn_range error (%s)\n", "CPLD_PCIE", fpga_pci_dev.name, fn);
    return -EAGAIN;
  }
  return 0;
}

// ======== interrupt handler ========

static u32 bar_get(struct fpga_pci_dev_rec *f, u32 off) { return in_be32((u32 __iomem *)((char __iomem *)f->bar + off)); }
static void bar_put(struct fpga_pci_dev_rec *f, u32 off, u32 v) { out_be32((u32 __iomem *)((char __iomem *)f->bar + off), v); }

// The FPGA's MSI and the power-fail line. Status bits that are already masked
// were handled by an earlier interrupt and wait for user space to clear them:
// only newly pending bits are masked and queued, so a status left standing
// does not queue an event again at every interrupt.
static irqreturn_t fpga_msi_interrupt(int irq, void *dev_id) {
  struct fpga_pci_dev_rec *f = (struct fpga_pci_dev_rec *)dev_id;
  if (!f) {
    printk(KERN_ALERT "\n%s: fpga device irq %d null device\n", FPGA_HDR, irq);
    return IRQ_NONE;
  }
  if (!f->pdev) {
    printk(KERN_ALERT "\n%s: fpga pdev irq %d null device\n", FPGA_HDR, irq);
    return IRQ_NONE;
  }
  // Tested first and served without the lock or any register access. The flag is set before the
  // wake-up so that a woken reader finds it.
  if (irq == dying_gasp_irq) {
    ACCESS_ONCE(dying_gasp_bool) = 1;
    cpld_core_interrupt_enqueue(CPLD_IRQ_LOCAL, 0, 0);
    wake_up_interruptible(&cpld_user_sleep_q);
    return IRQ_HANDLED;
  }
  if (irq != (int)f->pdev->irq) {
    printk(KERN_ALERT "\n%s: unexpected fpga irq %d\n", FPGA_HDR, irq);
    return IRQ_NONE;
  }

  bool chassis_queued = false;
  unsigned long flags;
  // The mask registers are read, changed and written back below, so the lock is held across the
  // whole sequence, with interrupts off on this CPU.
  raw_spin_lock_irqsave(&cpld_lock, flags);
  u32 chassis = bar_get(f, CPLD_chassis_interrupt_status);
  u32 cmask = bar_get(f, CPLD_chassis_interrupt_mask);
  // With status 0x5 and mask 0x4, bit 0 is new: the mask becomes 0x5 and the event carries the
  // full status 0x5. At the next interrupt with the same status nothing is new and this block is
  // skipped.
  if (chassis & ~cmask) {
    CPLD_INFO_AT(0, "\nhandle  fan and ps irq %x\n", chassis);
    bar_put(f, CPLD_chassis_interrupt_mask, cmask | chassis);
    cpld_core_interrupt_enqueue(CPLD_IRQ_CHASSIS, chassis, 0);
    chassis_queued = true;
  }
  u32 status = bar_get(f, CPLD_rp_locint_status);
  u32 lmask = bar_get(f, CPLD_rp_locint_mask);
  u32 pending = status & ~lmask;
  // No new local bit: the interrupt is passed on to pollers of "cpldpcie" through the flag, which
  // must be set before the wake-up or a woken poller could find nothing and sleep again.
  if (!pending) {
    raw_spin_unlock_irqrestore(&cpld_lock, flags);
    ACCESS_ONCE(f->flag) = 1;
    wake_up_interruptible(&fpga_user_sleep_q);
    // "cpld" polls readable for the chassis event: its pollers must hear of it.
    if (chassis_queued) wake_up_interruptible(&cpld_user_sleep_q);
    return IRQ_NONE;
  }
  CPLD_INFO_AT(0, "\nhandle  fpga local irq \n");
  u32 masked = lmask | status;
  bar_put(f, CPLD_rp_locint_mask, masked);
  // The lock is dropped before the call, and this path returns without queueing a local event.
  if (pending & RP_LOCINT_VIRTUAL_CC) {
    raw_spin_unlock_irqrestore(&cpld_lock, flags);
    cpld_virtual_cc_event();
    if (chassis_queued) wake_up_interruptible(&cpld_user_sleep_q);
    return IRQ_HANDLED;
  }
  if (pending & RP_LOCINT_PHY) {
    // The PHY interrupt is cleared here and its mask bit put back as it was;
    // the other pending bits stay masked for user space.
    bar_put(f, CPLD_rp_locint_status, RP_LOCINT_PHY);
    // Must follow the clearing of the status bit: unmasking while the old status still stood could
    // raise the same interrupt again.
    bar_put(f, CPLD_rp_locint_mask, (masked & ~RP_LOCINT_PHY) | (lmask & RP_LOCINT_PHY));
  }
  // The status value was read before the PHY bit was cleared, so the event still reports that bit.
  cpld_core_interrupt_enqueue(CPLD_IRQ_LOCAL, status, 0);
  raw_spin_unlock_irqrestore(&cpld_lock, flags);
  wake_up_interruptible(&cpld_user_sleep_q);
  return IRQ_HANDLED;
}

// ======== "cpldpcie" ========

static unsigned int fpga_pcie_devfops_poll(struct file *file, poll_table *wait) {
  // Joining the queue before testing the flag closes the gap in which an interrupt could arrive
  // unnoticed. The exchange reads and clears in one step, so each setting of the flag is reported
  // to one poll call, even with several pollers.
  poll_wait(file, &fpga_user_sleep_q, wait);
  return __atomic_exchange_n(&fpga_pci_dev.flag, 0, __ATOMIC_ACQ_REL) ? POLLIN | POLLRDNORM : 0;
}

// Any command is accepted and reported as success; neither cmd nor arg is looked at. The 32-bit
// entry below behaves the same.
static int fpga_pcie_devfops_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long arg) {
  printk(KERN_INFO "%s(fpga%d): ioctl completed (%s)\n", FPGA_HDR, iminor(file->f_inode), __func__);
  return 0;
}

static long fpga_pcie_devfops_ioctl32(struct file *file, unsigned int cmd, unsigned long arg) {
  printk(KERN_INFO "%s(fpga%d): ioctl completed (%s)\n", FPGA_HDR, iminor(file->f_inode), __func__);
  return 0;
}

static int fpga_pcie_devfops_mmap(struct file *file, struct vm_area_struct *vma) {
  unsigned major = imajor(file->f_inode);
  if (major != fpga_pcie_majornum) {
    printk(KERN_ALERT "%s: invalid major %d, expected: %d (%s)\n", FPGA_HDR, major, fpga_pcie_majornum, __func__);
    return -ENODEV;
  }
  return fpga_pcie_map_bar(vma, __func__);
}

static const struct file_operations fpga_pcie_devfops = {
    .owner = THIS_MODULE,
    .llseek = NULL,
    .read = NULL,
    .write = NULL,
    .poll = fpga_pcie_devfops_poll,
    .ioctl = fpga_pcie_devfops_ioctl,
    .unlocked_ioctl = NULL,
    .compat_ioctl = fpga_pcie_devfops_ioctl32,
    .mmap = fpga_pcie_devfops_mmap,
    .open = NULL,
    .flush = NULL,
    .release = NULL,
    .fsync = NULL,
    .fasync = NULL,
};

// ======== the FPGA's own registers (little-endian words) ========

static ssize_t show_version(struct device *dev, struct device_attribute *attr, char *buf) {
  // The pointer is used unchecked here and in the scratch files. That relies on the files being
  // created after the mapping is made and removed before it is undone.
  return scnprintf(buf, PAGE_SIZE, "fpga version: %08X\n", readl((char __iomem *)fpga_regs + FPGA_REG_VERSION));
}

static ssize_t show_scratch(struct device *dev, struct device_attribute *attr, char *buf) {
  return scnprintf(buf, PAGE_SIZE, "scratch: %08X\n", readl((char __iomem *)fpga_regs + FPGA_REG_SCRATCH));
}

static ssize_t set_scratch(struct device *dev, struct device_attribute *attr, const char *buf, size_t count) {
  // The text is read as hexadecimal with or without 0x, so "10" writes 16. Text without a leading
  // hex digit writes 0. The full count is returned so that the writer does not retry a remainder.
  writel((u32)simple_strtoul(buf, NULL, 16), (char __iomem *)fpga_regs + FPGA_REG_SCRATCH);
  return (ssize_t)count;
}

static ssize_t show_test_msi(struct device *dev, struct device_attribute *attr, char *buf) {
  // Runs the real handler in the reader's context, with all its effects: newly pending bits are
  // masked and queued, and pollers are woken. Reading this file therefore changes state.
  fpga_msi_interrupt((int)fpga_pci_dev.pdev->irq, &fpga_pci_dev);
  return scnprintf(buf, PAGE_SIZE, "test msi interrupt\n");
}

static DEVICE_ATTR(reg_version, 0444, show_version, NULL);
static DEVICE_ATTR(reg_scratch, 0644, show_scratch, set_scratch);
static DEVICE_ATTR(reg_test_msi, 0400, show_test_msi, NULL);
static struct device_attribute *const fpga_files[] = {&dev_attr_reg_version, &dev_attr_reg_scratch,
                                                      &dev_attr_reg_test_msi};

// ======== probe and remove ========

// Rewrites the kernel's board identity from the CPLD's board-type register;
// a step of the probe, whose name its messages carry.
static void fpga_board_identity(void) {
  static const char probe[] = "fpga_pcie_probe";
  u32 v = cpld_get(CPLD_cp_board_type);
  CPLD_INFO_AS(probe, 1, "CP Board type - %X\n", v);
  // No board type in the register: the kernel's existing identity stays as it is.
  if (v == CP_BOARD_TYPE_NONE) return;
  // The top byte moves up one digit and the lowest digit is appended; the type is the
  // second-lowest digit left in place. For 0x1A000023 the subtype is 0x1A3 and the type 0x20.
  qrsd_subtype = (int)(((v >> 24) << 4) | (v & 0xF));
  qrsd_gbdtype = qrsd_bdtype = (int)(v & 0xF0);
  CPLD_INFO_AS(probe, 1, "cpld_rsp_driver: qrsd_subtype = %X\n", qrsd_subtype);
  CPLD_INFO_AS(probe, 1, "cpld_rsp_driver: qrsd_bdtype  = %X\n", qrsd_bdtype);
  if (!cpld_subtype_26_28()) return;
  // Interrupts are already live at this step of the probe and the handler rewrites the same two
  // mask registers, so the reads and writes below belong under one guard.
  cpld_lock_guard g;
  u32 cm = cpld_get(CPLD_chassis_interrupt_mask), lm = cpld_get(CPLD_rp_locint_mask),
      led = cpld_get(CPLD_cp_led_control);
  // A set mask bit holds an interrupt back, so clearing bits 22 and 23 here, and bits 2 to 5 of
  // the local mask next, lets those sources through.
  cpld_put(CPLD_chassis_interrupt_mask, cm & ~(3u << 22));
  cpld_put(CPLD_rp_locint_mask, lm & ~0x3Cu);
  cpld_put(CPLD_cp_led_control, led & ~(1u << 24));
  cpld_put(CPLD_subtype_fixup, 1);
}

// Clears both pointers, so a second call finds nothing to unmap; the probe's error path relies on
// this.
static void fpga_unmap(void) {
  if (cpld_regs) iounmap(cpld_regs);
  if (fpga_regs) iounmap(fpga_regs);
  cpld_regs = fpga_regs = NULL;
}

static int fpga_pcie_probe(struct pci_dev *pdev, const struct pci_device_id *id) {
  int err;
  unsigned int pf_irq;
  struct fpga_cdev *iomem;
  printk(KERN_INFO "%s: %s enter\n", FPGA_HDR, __func__);
  init_waitqueue_head(&fpga_user_sleep_q);
  err = pci_enable_device(pdev);
  if (err) {
    printk(KERN_ALERT "%s: pci_enable_device failed %d (%s)\n", FPGA_HDR, err, __func__);
    printk(KERN_ALERT "%s: fpga_pci_enable failed: %d (%s)\n", FPGA_HDR, err, __func__);
    return err;
  }
  err = pci_request_regions(pdev, "cpldpcie");
  if (err) {
    printk(KERN_ALERT "%s: pci_request_regions failed %d (%s)\n", FPGA_HDR, err, __func__);
    printk(KERN_ALERT "%s: fpga_pci_enable failed: %d (%s)\n", FPGA_HDR, err, __func__);
    goto fail_disable;
  }
  {
    u32 start = (u32)pci_resource_start(pdev, 0);
    u32 len = (u32)pci_resource_len(pdev, 0);
    printk(KERN_INFO "%s: fpga mmio_start=%lx fpga mmio_len=%lx\n", FPGA_HDR, (unsigned long)start,
           (unsigned long)len);
    fpga_regs = ioremap(start, FPGA_REGS_LEN);
    // Tried only if the first mapping succeeded. If this one fails, the first is released at
    // fail_regions.
    cpld_regs = fpga_regs ? ioremap(start, len) : NULL;
    if (!fpga_regs || !cpld_regs) {
      printk(KERN_ALERT "%s: ioremap error (%s)\n", FPGA_HDR, __func__);
      printk(KERN_ALERT "%s: fpga_pci_enable failed: %d (%s)\n", FPGA_HDR, -EFAULT, __func__);
      err = -EFAULT;
      goto fail_regions;
    }
    fpga_pci_dev.pdev = pdev;
    fpga_pci_dev.bar = cpld_regs;
    fpga_pci_dev.regs = fpga_regs;
    fpga_pci_dev.mmio_start = start;
    fpga_pci_dev.mmio_len = len;
  }
  // An MSI is a memory write issued by the device, so bus mastering has to be on for it to arrive.
  pci_set_master(pdev);

  strlcpy(fpga_pci_dev.cdev.name, "cpldpcie", sizeof fpga_pci_dev.cdev.name);
  fpga_pci_dev.cdev.devt = MKDEV(fpga_pcie_majornum, 0);
  fpga_pci_dev.cdev.fops = &fpga_pcie_devfops;
  err = fpga_create_devicefs(&fpga_pci_dev.cdev, THIS_MODULE);
  if (err) {
    printk(KERN_ALERT "%s(%s): fpga_create_devicefs(pci) failed: %d (%s)\n", FPGA_HDR, fpga_pci_dev.name, err,
           __func__);
    printk(KERN_ALERT "%s: fpga_pci_create_device failed: %d (%s)\n", FPGA_HDR, err, __func__);
    goto fail_map;
  }
  iomem = fpga_iomem_create_device();
  // NULL here means that fpga_iomem_init got no device number at load; the whole probe then fails.
  if (!iomem) {
    err = -ENODEV;
    printk(KERN_ALERT "%s(%s): fpga_iomem_create_device failed: %d (%s)\n", FPGA_HDR, fpga_pci_dev.name, err,
           __func__);
    goto fail_node;
  }
  err = fpga_create_devicefs(iomem, THIS_MODULE);
  if (err) {
    printk(KERN_ALERT "%s(%s): fpga_create_devicefs(iomem) failed: %d (%s)\n", FPGA_HDR, fpga_pci_dev.name, err,
           __func__);
    goto fail_node;
  }
  err = pci_enable_msi(pdev);
  if (err) {
    printk(KERN_ALERT "\n%s: (%d) failed to enable MSI\n", __func__, err);
    goto fail_iomem;
  }
  // The handler may run as soon as this returns, or even earlier, so the device record and its
  // mappings had to be complete by now.
  if (request_irq(pdev->irq, fpga_msi_interrupt, IRQF_SHARED, "fpga_msi", &fpga_pci_dev)) {
    printk(KERN_ALERT "\n%s: failed to request irq %u\n", __func__, pdev->irq);
    err = -EFAULT;
    goto fail_msi;
  }
  pf_irq = irq_find_mapping(NULL, FPGA_POWER_FAIL_HWIRQ);
  // Stored before the request, because the handler recognises the power-fail line by this number
  // and could be entered at once.
  dying_gasp_irq = (u16)pf_irq;
  if (pf_irq == NO_IRQ || request_irq(pf_irq, fpga_msi_interrupt, IRQF_NODELAY, "fpga_msi", &fpga_pci_dev)) {
    printk(KERN_ALERT "\n%s: failed to request irq %u\n", __func__, pf_irq);
    dying_gasp_irq = 0;
    err = -EFAULT;
    goto fail_irq;
  }
  cpld_iomem = qrsd_cpldp;
  // A missing CPLD mapping does not fail the probe: the board identity is left alone and the
  // shared register routines answer -ENODEV.
  if (!cpld_iomem) CPLD_INFO("CPLD IOMEM not initialed\n");
  else fpga_board_identity();
  cpld_create_files(&pdev->dev, fpga_files, ARRAY_SIZE(fpga_files));
  printk(KERN_INFO "%s: %s exit\n", FPGA_HDR, __func__);
  return 0;

// The labels undo the steps in reverse, each falling into the next. The power-fail line needs no
// release, since its request is the last step that can fail.
fail_irq:
  free_irq(pdev->irq, &fpga_pci_dev);
fail_msi:
  pci_disable_msi(pdev);
fail_iomem:
  // The node was already visible and may have been mapped, so the current block is dropped along
  // with it.
  fpga_iomem_disable();
fail_node:
  fpga_destroy_devicefs(&fpga_pci_dev.cdev);
  fpga_pci_dev.cdev.devt = 0;
fail_map:
  fpga_unmap();
  fpga_pci_dev.pdev = NULL;
  fpga_pci_dev.bar = fpga_pci_dev.regs = NULL;
  fpga_pci_dev.mmio_start = fpga_pci_dev.mmio_len = 0;
fail_regions:
  // Does nothing after fail_map; it is needed for the direct jump taken when a mapping failed.
  fpga_unmap();
  pci_release_regions(pdev);
fail_disable:
  pci_disable_device(pdev);
  return err;
}

static void fpga_pcie_remove(struct pci_dev *pdev) {
  printk(KERN_INFO "%s: %s enter\n", FPGA_HDR, __func__);
  // The files live on the PCI device, which outlasts the driver.
  cpld_remove_files(&pdev->dev, fpga_files, ARRAY_SIZE(fpga_files));
  // Both interrupts go before the BAR is unmapped, because the handler reads and writes through
  // it.
  free_irq(pdev->irq, &fpga_pci_dev);
  if (dying_gasp_irq) free_irq(dying_gasp_irq, &fpga_pci_dev);
  dying_gasp_irq = 0;
  pci_disable_msi(pdev);
  cpld_iomem = NULL;
  fpga_destroy_devicefs(&fpga_pci_dev.cdev);
  fpga_pci_dev.cdev.devt = 0;
  // Drops the current hand-off block; if a process still maps it, its memory lives until the last
  // unmap.
  fpga_iomem_disable();
  fpga_pci_dev.mmio_len = 0;
  fpga_pci_dev.bar = fpga_pci_dev.regs = NULL;
  fpga_unmap();
  pci_release_regions(pdev);
  pci_disable_device(pdev);
  fpga_pci_dev.pdev = NULL;
  printk(KERN_INFO "%s: %s exit\n", FPGA_HDR, __func__);
}

static const struct pci_device_id fpga_pcie_tbl[] = {
    {PCI_DEVICE(0xE7A1, 0x005F)},
    {},
};
MODULE_DEVICE_TABLE(pci, fpga_pcie_tbl);
MODULE_ALIAS("pci:v0000E7A1d0000005Fsv*sd*bc*sc*i*");

static struct pci_driver fpga_pcie_driver = {
    .name = "cpldpcie",
    .id_table = fpga_pcie_tbl,
    .probe = fpga_pcie_probe,
    .remove = fpga_pcie_remove,
};

int fpga_pcie_init_module(void) {
  dev_t dev;
  printk(KERN_INFO "%s: %s enter\n", FPGA_HDR, __func__);
  // Must come before the name is set, as it wipes the whole record.
  memset(&fpga_pci_dev, 0, sizeof fpga_pci_dev);
  fpga_pcie_set_name("fpga0");
  int err = alloc_chrdev_region(&dev, 0, 1, "cpldpcie");
  if (err) {
    printk(KERN_ALERT "%s: alloc_chrdev_region failed %d (%s)\n", FPGA_HDR, err, __func__);
    return -ENODEV;
  }
  fpga_pcie_majornum = MAJOR(dev);
  fpga_pcie_chrdev_allocated = 1;
  // The result is not tested here; a failure surfaces in the probe, which finds no hand-off device
  // and returns -ENODEV.
  fpga_iomem_init();
  // Registration can run the probe before it returns, so both device numbers have to be allocated
  // first.
  err = pci_register_driver(&fpga_pcie_driver);
  if (err) {
    printk(KERN_ALERT "%s: pci_register_driver failed %d (%s)\n", FPGA_HDR, err, __func__);
    goto fail_iomem;
  }
  fpga_pcie_driver_registered = 1;
  printk(KERN_INFO "%s: %s err:%d exit\n", FPGA_HDR, __func__, err);
  return 0;

fail_iomem:
  fpga_iomem_cleanup();
  unregister_chrdev_region(MKDEV(fpga_pcie_majornum, 0), 1);
  fpga_pcie_chrdev_allocated = 0;
  return -ENODEV;
}

void fpga_pcie_exit_module(void) {
  printk(KERN_INFO "%s: %s enter\n", FPGA_HDR, __func__);
  // Unregistering runs remove for a bound device, so its nodes are gone before their numbers are
  // given back below. The two flags let this routine skip whatever load did not complete.
  if (fpga_pcie_driver_registered) pci_unregister_driver(&fpga_pcie_driver);
  fpga_pcie_driver_registered = 0;
  if (fpga_pcie_chrdev_allocated) unregister_chrdev_region(MKDEV(fpga_pcie_majornum, 0), 1);
  fpga_pcie_chrdev_allocated = 0;
  fpga_iomem_cleanup();
  printk(KERN_INFO "%s: %s exit\n", FPGA_HDR, __func__);
}
