// A test PCI driver: binds the test function 1234:5678, takes its MSI and counts
// interrupts, shown in the device's "irq_count" sysfs file.
#include "linux/device.h"
#include "linux/interrupt.h"
#include "linux/io.h"
#include "linux/module.h"
#include "linux/pci.h"

#define TEST_STATUS 0x0

static void __iomem *regs;
static int irq_count;

static irqreturn_t tmod_pci_irq(int irq, void *dev) {
  u32 status = in_be32((u32 __iomem *)((char __iomem *)regs + TEST_STATUS));
  if (!status) return IRQ_NONE;
  out_be32((u32 __iomem *)((char __iomem *)regs + TEST_STATUS), status);
  irq_count++;
  return IRQ_HANDLED;
}

static ssize_t irq_count_show(struct device *dev, struct device_attribute *attr, char *buf) {
  return sprintf(buf, "%d\n", irq_count);
}
static DEVICE_ATTR(irq_count, 0444, irq_count_show, NULL);

static int tmod_pci_probe(struct pci_dev *pdev, const struct pci_device_id *id) {
  int err = pci_enable_device(pdev);
  if (err) return err;
  err = pci_request_regions(pdev, "tmod_pci");
  if (err) goto disable;
  regs = ioremap(pci_resource_start(pdev, 0), pci_resource_len(pdev, 0));
  if (!regs) {
    err = -ENOMEM;
    goto release;
  }
  pci_set_master(pdev);
  err = pci_enable_msi(pdev);
  if (err) goto unmap;
  err = request_irq(pdev->irq, tmod_pci_irq, 0, "tmod_pci", pdev);
  if (err) goto nomsi;
  if (device_create_file(&pdev->dev, &dev_attr_irq_count)) printk(KERN_WARNING "tmod_pci: no irq_count file\n");
  printk(KERN_INFO "tmod_pci: %s bound, irq %u\n", pci_name(pdev), pdev->irq);
  return 0;
nomsi:
  pci_disable_msi(pdev);
unmap:
  iounmap(regs);
release:
  pci_release_regions(pdev);
disable:
  pci_disable_device(pdev);
  return err;
}

static void tmod_pci_remove(struct pci_dev *pdev) {
  device_remove_file(&pdev->dev, &dev_attr_irq_count);
  free_irq(pdev->irq, pdev);
  pci_disable_msi(pdev);
  iounmap(regs);
  pci_release_regions(pdev);
  pci_disable_device(pdev);
}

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
