#pragma once
// The forwarding-ASIC driver vatek_pci as the packet driver sees it: the per-ASIC
// record, the interrupt callback record and the three exports.
#include "linux/cdev.h"
#include "linux/device.h"
#include "linux/fs.h"
#include "linux/pci.h"
#include "linux/spinlock.h"
#include "linux/types.h"

#define VATEK_PCI_VENDOR_ID 0xE7A1
#define VATEK_PCI_DEVICE_ID 0x005E
#define VATEK_MAX_DEVICES 4
#define VATEK_MMIO_LEN 0x08000000u
#define VATEK_MMIO_UNCLAIMED 0xFFFFFFFFu
#define VATEK_CSR_LEN 0x493

// Interrupt registers of BAR0 (each write wants 10 microseconds before the next).
#define VATEK_INTR_PENDING 0x200
#define VATEK_INTR_MASK 0x204
#define VATEK_INTR_MASK_SET 0x208
#define VATEK_INTR_MASK_CLR 0x20C
#define VATEK_NUM_INTR 28

// Sources of the pending word.
#define VATEK_INTR_RX_DONE 16
#define VATEK_INTR_RX_ERROR 17
#define VATEK_INTR_TX_ERROR 19
#define VATEK_INTR_KIRO 22
#define VATEK_INTR_TX_DONE 25

// A character device with its own class and node.
struct vatek_cdev {
  char name[12];
  dev_t devt;
  const struct file_operations *fops;
  struct cdev cdev;
  struct dev_class *cls;
  struct device *dev;
};

struct vatek_pci_dev {
  u32 index;
  char name[16];
  struct pci_dev *pdev;
  u32 mmio_start;  // BAR0; VATEK_MMIO_UNCLAIMED until a probe claims the record
  u32 mmio_len;
  struct vatek_cdev cdev;
  spinlock_t pci_lock;
  u32 csr_len;
  u32 csr_start;
  void __iomem *csr_virt;
};

// Registration descriptor and table entry: the registrant fills callback and
// bit; vatek_pci fills mask and next in its own copy. Callbacks run in hard
// interrupt context with the ASIC's index and the pending bits not yet served.
struct vatek_int_cb {
  void (*callback)(int asic, u32 status);
  u32 bit;
  u32 mask;
  struct vatek_int_cb *next;
};

#ifdef __cplusplus
extern "C" {
#endif
extern int no_of_vateks;
struct vatek_pci_dev *vatek_pci_dev_get(unsigned int index);
// 1 when the callback serves its bit from now on, 0 when refused (bit above 27,
// the bit already served by another callback, or its module going away). The
// registering module stays loaded for as long as vatek_pci is.
int vatek_register_int_cb(struct vatek_int_cb *cb);
#ifdef __cplusplus
}
#endif
