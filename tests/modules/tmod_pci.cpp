// A test PCI driver: binds the test functions 1234:5678, takes each one's MSI
// and counts its interrupts ("irq_count": handler calls that found a cause)
// and the causes served ("cause_count": status bits). While the function's
// hold word is set the handler waits in hard-interrupt context, so that a test
// can send more messages while it runs.
#include "linux/bitops.h"
#include "linux/device.h"
#include "linux/interrupt.h"
#include "linux/io.h"
#include "linux/module.h"
#include "linux/pci.h"
#include "linux/slab.h"

#define TEST_STATUS 0x0  // write 1 to clear
#define TEST_HOLD 0x4

// Allocated by probe for each bound function and kept as its driver data, where the interrupt
// handler, the sysfs files and remove find it.
struct tmod_pci_dev {
  void __iomem *regs;
  int irq_count;
  int cause_count;
};

// Takes a byte offset, hence the char pointer arithmetic, and reads the register as a big-endian
// 32-bit word.
static u32 tmod_read(struct tmod_pci_dev *t, unsigned off) {
  return in_be32((u32 __iomem *)((char __iomem *)t->regs + off));
}

static irqreturn_t tmod_pci_irq(int irq, void *dev) {
  struct tmod_pci_dev *t = (struct tmod_pci_dev *)pci_get_drvdata((struct pci_dev *)dev);
  // Each pass reads the device again, so the loop ends once the test clears the hold word.
  while (tmod_read(t, TEST_HOLD)) {
  }
  // Read after the hold ends, so causes raised during the wait are served together. With bits 0
  // and 3 set the status is 0x9: irq_count grows by 1 and cause_count by 2.
  u32 status = tmod_read(t, TEST_STATUS);
  if (!status) return IRQ_NONE;
  // Only the bits just read are cleared; a cause that arrives after the read stays set for the
  // next interrupt.
  out_be32((u32 __iomem *)((char __iomem *)t->regs + TEST_STATUS), status);
  t->irq_count++;
  t->cause_count += hweight32(status);
  return IRQ_HANDLED;
}

static struct tmod_pci_dev *tmod_of(struct device *dev) { return (struct tmod_pci_dev *)dev_get_drvdata(dev); }

static ssize_t irq_count_show(struct device *dev, struct device_attribute *attr, char *buf) {
  return sprintf(buf, "%d\n", tmod_of(dev)->irq_count);
}
static DEVICE_ATTR(irq_count, 0444, irq_count_show, NULL);

static ssize_t cause_count_show(struct device *dev, struct device_attribute *attr, char *buf) {
  return sprintf(buf, "%d\n", tmod_of(dev)->cause_count);
}
static DEVICE_ATTR(cause_count, 0444, cause_count_show, NULL);

static int tmod_pci_probe(struct pci_dev *pdev, const struct pci_device_id *id) {
  struct tmod_pci_dev *t = (struct tmod_pci_dev *)kzalloc(sizeof *t, GFP_KERNEL);
  if (!t) return -ENOMEM;
  // Set before the interrupt is requested, because the handler gets only the pci_dev and fetches
  // its state from there.
  pci_set_drvdata(pdev, t);
  int err = pci_enable_device(pdev);
  if (err) goto free;
  err = pci_request_regions(pdev, "tmod_pci");
  if (err) goto disable;
  t->regs = ioremap(pci_resource_start(pdev, 0), pci_resource_len(pdev, 0));
  if (!t->regs) {
    err = -ENOMEM;
    goto release;
  }
  // An MSI is a memory write made by the device itself, so it needs bus mastering enabled.
  pci_set_master(pdev);
  // Must precede request_irq, since enabling MSI changes pdev->irq to the message's interrupt
  // number.
  err = pci_enable_msi(pdev);
  if (err) goto unmap;
  // The handler may run from here on, so the registers are already mapped.
  err = request_irq(pdev->irq, tmod_pci_irq, 0, "tmod_pci", pdev);
  if (err) goto nomsi;
  // The count files are optional: if one cannot be created the driver warns and stays bound.
  if (device_create_file(&pdev->dev, &dev_attr_irq_count) || device_create_file(&pdev->dev, &dev_attr_cause_count))
    printk(KERN_WARNING "tmod_pci: no count files\n");
  printk(KERN_INFO "tmod_pci: %s bound, irq %u\n", pci_name(pdev), pdev->irq);
  return 0;
// The labels undo the steps in reverse. A failure jumps to the label for the last step that
// succeeded and falls through the rest, with err kept for the caller.
nomsi:
  pci_disable_msi(pdev);
unmap:
  iounmap(t->regs);
release:
  pci_release_regions(pdev);
disable:
  pci_disable_device(pdev);
free:
  pci_set_drvdata(pdev, NULL);
  kfree(t);
  return err;
}

static void tmod_pci_remove(struct pci_dev *pdev) {
  struct tmod_pci_dev *t = (struct tmod_pci_dev *)pci_get_drvdata(pdev);
  // The files go first, so that no reader can reach the counters once they are freed.
  device_remove_file(&pdev->dev, &dev_attr_cause_count);
  device_remove_file(&pdev->dev, &dev_attr_irq_count);
  // Waits for a running handler to finish, so it must come before the unmap and the kfree, and the
  // hold word must be clear or it would not return. The MSI can be disabled only after its handler
  // is released.
  free_irq(pdev->irq, pdev);
  pci_disable_msi(pdev);
  iounmap(t->regs);
  pci_release_regions(pdev);
  pci_disable_device(pdev);
  pci_set_drvdata(pdev, NULL);
  kfree(t);
}

// Matches any subsystem IDs; the empty entry ends the table.
static const struct pci_device_id tmod_pci_ids[] = {{0x1234, 0x5678, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 0}, {}};
static struct pci_driver tmod_pci_driver = {
    .node = {NULL, NULL}, .name = "tmod_pci", .id_table = tmod_pci_ids,
    .probe = tmod_pci_probe, .remove = tmod_pci_remove, .driver = {},
};

static int __init tmod_pci_init(void) { return pci_register_driver(&tmod_pci_driver); }
static void __exit tmod_pci_exit(void) { pci_unregister_driver(&tmod_pci_driver); }
module_init(tmod_pci_init);
module_exit(tmod_pci_exit);
MODULE_LICENSE("GPL");
