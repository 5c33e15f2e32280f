/*
 * Joins the driver's interrupt, register-access, FIFO and shared-memory code through one device
 * table and plain functions. Calls with an asic parameter take an index into that table, while the
 * CSR functions take an already mapped base address. The file operations of /dev/vatekmem call the
 * FIFO functions for read and ioctl, and vatek_iomem_wake_select works the other way, marking an
 * ASIC's event and waking its pollers. vatek_init_intr_table has to run before callbacks are
 * registered, because it empties the registry.
 */
#pragma once
// What the files of vatek_pci share among themselves.
#include "linux/interrupt.h"
#include "vatek/vatek_pci.h"

#define VATEK_PCI_HDR "VATEK_PCI"
#define VATEK_CDEV_HDR "VATEK_CDEV"
#define VATEK_MMI_HDR "VATEK_MMI"
#define VATEK_MEM_HDR "VATEK_MEM"
#define VATEK_MACLRN_HDR "VATEKMACLRN"
#define VATEK_EOAM_HDR "VatekEoamIntr"

// Internal blocks behind the master cache.
#define VATEK_BLOCK_FE 3
#define VATEK_BLOCK_TOP 4
#define VATEK_TOP_TEMP_REG 0x20

extern struct vatek_pci_dev g_vatek_pci_dev_tbl[VATEK_MAX_DEVICES];
extern int g_vatek_pci_majornum;

// vatek_pci.cpp
u32 vatek_pci_get_mmio_start(unsigned int index);
struct vatek_pci_dev *vatek_pci_find_dev_by_pdev(struct pci_dev *pdev);
int vatek_create_devicefs(struct vatek_cdev *blk);
void vatek_destroy_devicefs(struct vatek_cdev *blk);

// vatek_intr.cpp
void vatek_csr_write(void __iomem *csr, u32 off, u32 val);
u32 vatek_csr_read(void __iomem *csr, u32 off);
void vatek_init_intr_table(void);
void vatek_release_intr_table(void);
// dev_id must be the struct pci_dev of the device; the irq number alone selects the ASIC index
// passed to callbacks.
irqreturn_t vatek_pci_irq(int irq, void *dev_id);
// Leaves *out untouched if the ASIC has no mapped CSR, so initialise it first.
void vatek_get_intr_mask(unsigned int asic, u32 *out);
// A set mask bit blocks its source: bits = 0x5 silences sources 0 and 2, and vatek_clr_intr_mask
// lets them through again.
void vatek_set_intr_mask(unsigned int asic, u32 bits);
void vatek_clr_intr_mask(unsigned int asic, u32 bits);
void vatek_disable_interrupt_registers(void __iomem *csr);
void vatek_enable_interrupt_registers(void __iomem *csr);

// vatek_mmi.cpp
void vatek_ruvio_mmi_init(void);
void vatek_ruvio_mmi_exit(void);
void master_cache_k_io_mmiread(u8 sel, u32 addr, u32 *data, u32 count);
void master_cache_k_io_mmiwrite(u8 sel, u32 addr, const u32 *data, u32 count);
void vatek_top_reg_read(unsigned int asic, u32 reg, u32 offset, u32 count, u32 *data);
void vatek_top_reg_write(unsigned int asic, u32 reg, u32 offset, u32 count, const u32 *data);
void vatek_fe_reg_read_intr(unsigned int asic, u32 reg, u32 offset, u32 count, u32 *data);
void vatek_fe_reg_write_intr(unsigned int asic, u32 reg, u32 offset, u32 count, const u32 *data);

// vatek_iomem.cpp
int vatek_iomem_init(void);
void vatek_iomem_cleanup(void);
bool vatek_iomem_created(void);
struct vatek_cdev *vatek_iomem_create_device(void);
void vatek_iomem_enable(void);
void vatek_iomem_disable(void);
void vatek_iomem_wake_select(unsigned int asic);

// vatek_fifo.cpp
void vatek_kiro_intr_init(void);
void vatek_kiro_intr_exit(void);
void vatek_kiro_intr_enable(unsigned int asic);
int vatek_mac_learning_fifo_start(unsigned int asic);
int vatek_eoam_intr_fifo_start(unsigned int asic);
ssize_t vatek_mac_learning_fifo_read(unsigned int asic, char __user *buf, size_t count);
ssize_t vatek_eoam_intr_fifo_read(unsigned int asic, void __user *req);
void vatek_mac_learning_set_polling_mode(unsigned long mode);
void vatek_mac_learning_wake_kthread_if_in_polling_mode(unsigned long value);
