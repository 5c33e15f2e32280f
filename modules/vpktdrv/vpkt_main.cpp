// vpktdrv: load and unload, the packet engine's registers, and the control
// device /dev/vpktdrv. The packet interrupts are hooked later, by a write of
// the tbpkt_start attribute.
#include "linux/cdev.h"
#include "linux/delay.h"
#include "linux/device.h"
#include "linux/err.h"
#include "linux/fs.h"
#include "linux/module.h"
#include "linux/moduleparam.h"
#include "linux/string.h"
#include "vpkt_internal.h"

// Brings the packet driver up step by step and takes it down through one shared clean-up routine.
// Most finished steps set a bit in tbpkt_init_state, and the clean-up tests these bits to learn
// how far the load got. Register access goes through the mapping kept in g_tbpkt_asic, so
// tbpkt_remap_dev has to succeed before the ASIC registers are touched. The control device keeps
// no state per open and passes its commands on to tbpkt_stats_ioctl.
MODULE_DESCRIPTION("Vatek packet driver module");
MODULE_LICENSE("GPL");
MODULE_VERSION("0.1");

// Index of the ASIC whose receive side is used. It is range-checked once, at load, and mode 0444
// makes the parameter read-only in sysfs, so later code indexes arrays with it directly.
int rx_asic_num;
module_param_named(asic_punting_packets, rx_asic_num, int, 0444);
MODULE_PARM_DESC(asic_punting_packets, "The asic punting packets");

unsigned long tbpkt_init_state;
struct tbpkt_asic g_tbpkt_asic[TBPKT_MAX_ASICS];
static int g_tbpkt_dev_majornum;
static struct tbpkt_cdev g_tbpkt_cdev;

// The offset counts bytes, hence the char cast before the addition. Every write is followed by a
// 10 microsecond busy wait, so the nine writes of tbpkt_init_asic_registers take at least 90
// microseconds per ASIC.
void tbpkt_write(int asic, u32 off, u32 val) {
  out_be32((u32 __iomem *)((char __iomem *)g_tbpkt_asic[asic].regs + off), val);
  udelay(10);
}

// The cast to 64 bits comes before the shift, otherwise the high word would be lost. A high word
// of 1 and a low word of 2 give 0x100000002.
u64 tbpkt_read64(int asic, u32 hi, u32 lo) { return (u64)tbpkt_read(asic, hi) << 32 | tbpkt_read(asic, lo); }

int tbpkt_start_hooked_all(void) {
  for (int a = 0; a < tbpkt_num_asics(); a++)
    if (!tbpkt_state(TBPKT_ST(a, TBPKT_ST_HOOKED))) return 0;
  return 1;
}

struct tbpkt_cdev *tbpkt_get_cdev(void) { return &g_tbpkt_cdev; }
int tbpkt_get_dev_major_num(void) { return g_tbpkt_dev_majornum; }

// ---- device nodes ----

struct tbpkt_cdev *tbpkt_create_cdev(struct tbpkt_cdev *blk, const char *name, int major,
                                     const struct file_operations *fops) {
  // The caller owns the record and gets it back on success, or NULL on failure; the error code
  // itself only reaches the trace.
  strlcpy(blk->name, name, sizeof blk->name);
  blk->devt = MKDEV(major, 0);
  blk->fops = fops;
  return tbpkt_create_devicefs(blk) ? NULL : blk;
}

int tbpkt_create_devicefs(struct tbpkt_cdev *blk) {
  // cdev_init clears the whole cdev, so the owner has to be set after it.
  cdev_init(&blk->cdev, blk->fops);
  blk->cdev.owner = blk->fops->owner;
  int err = cdev_add(&blk->cdev, blk->devt, 1);
  if (err) {
    TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "%s(%s): cdev_add error %d \n", TBPKT_CDEV_HDR, blk->name, err);
    return err;
  }
  blk->cls = class_create(blk->fops->owner, blk->name);
  // class_create and device_create report failure as an encoded pointer, not as NULL, so a plain
  // null test would miss it.
  if (IS_ERR(blk->cls)) {
    err = (int)PTR_ERR(blk->cls);
    TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "%s(%s): class_create error %d\n", TBPKT_CDEV_HDR, blk->name, err);
    goto fail_class;
  }
  blk->dev = device_create(blk->cls, NULL, blk->devt, NULL, "%s", blk->name);
  if (IS_ERR(blk->dev)) {
    err = (int)PTR_ERR(blk->dev);
    TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "%s(%s): create_drvdata error %d \n", TBPKT_CDEV_HDR, blk->name, err);
    goto fail_device;
  }
  // Set only when all three objects exist; tbpkt_destroy_devicefs relies on it to skip a record
  // whose creation failed and was already unwound here.
  blk->created = 1;
  return 0;

// The labels fall through, so a failed device_create also undoes the class and the cdev, in
// reverse order of creation.
fail_device:
  blk->dev = NULL;
  class_destroy(blk->cls);
fail_class:
  blk->cls = NULL;
  cdev_del(&blk->cdev);
  return err;
}

void tbpkt_destroy_devicefs(struct tbpkt_cdev *blk) {
  // Clearing the flag at the end makes a second call do nothing.
  if (!blk->created) return;
  device_destroy(blk->cls, blk->devt);
  class_destroy(blk->cls);
  cdev_del(&blk->cdev);
  blk->dev = NULL;
  blk->cls = NULL;
  blk->created = 0;
}

// ---- control device ----

static int tbpkt_open(struct inode *inode, struct file *file) {
  TBPKT_TRACE(tbpkt_trace, KERN_INFO "tbpkt device %d \n", iminor(inode));
  // Every open shares the one static record; nothing is allocated, so release has nothing to free.
  file->private_data = &g_tbpkt_cdev;
  return 0;
}

static int tbpkt_release(struct inode *inode, struct file *file) {
  TBPKT_TRACE(tbpkt_trace, KERN_INFO "tbpkt device %d  \n", iminor(inode));
  return 0;
}

static int tbpkt_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long arg) {
  TBPKT_TRACE(tbpkt_trace, KERN_INFO "tbpkt dev %d:\n", iminor(inode));
  return (int)tbpkt_stats_ioctl(cmd, arg);
}

static const struct file_operations tbpkt_fops = {
    .owner = THIS_MODULE,
    .ioctl = tbpkt_ioctl,
    .open = tbpkt_open,
    .release = tbpkt_release,
};

// ---- registers ----

static void tbpkt_init_disable_asic_intr(int a) {
  tbpkt_write(a, TBPKT_TX_STATUS, tbpkt_read(a, TBPKT_TX_STATUS));
  tbpkt_write(a, TBPKT_RX_CTL, 0);
}

// Releases every mapping, also that of an ASIC whose write test failed.
static void tbpkt_unmap_dev(void) {
  for (int a = 0; a < TBPKT_MAX_ASICS; a++) {
    // The state bit goes first, so that code testing it stops using the registers before the
    // mapping disappears. Resetting the pointer keeps a repeated call from unmapping twice.
    clear_bit(TBPKT_ST(a, TBPKT_ST_MAPPED), &tbpkt_init_state);
    if (g_tbpkt_asic[a].regs) iounmap(g_tbpkt_asic[a].regs);
    g_tbpkt_asic[a].regs = NULL;
  }
}

// Maps each ASIC's packet engine and proves the mapping: bit 14 of the
// transmit packet control register must read back as written. On failure the
// clean-up releases what was mapped.
static int tbpkt_remap_dev(void) {
  for (int a = 0; a < tbpkt_num_asics(); a++) {
    struct tbpkt_asic *as = &g_tbpkt_asic[a];
    as->regs = ioremap_nocache(as->vdev->mmio_start, TBPKT_REG_MAP_LEN);
    if (!as->regs) {
      TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "VPKT: device %d ioremap error\n", a);
      return -EFAULT;
    }
    // The original value is kept so that the test leaves no trace: if it reads 0x1, then 0x4001 is
    // written, read back and compared, and 0x1 is restored.
    u32 orig = tbpkt_read(a, TBPKT_TX_CTL), want = orig | TBPKT_TX_CTL_TEST;
    tbpkt_write(a, TBPKT_TX_CTL, want);
    u32 got = tbpkt_read(a, TBPKT_TX_CTL);
    if (got != want) {
      TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "VPKT:read error, expected %d read %d for device %d\n", want, got, a);
      return -EFAULT;
    }
    tbpkt_write(a, TBPKT_TX_CTL, orig);
    // Set only after the test passed. The clean-up writes registers only where this bit is set,
    // but unmaps wherever the pointer is set.
    set_bit(TBPKT_ST(a, TBPKT_ST_MAPPED), &tbpkt_init_state);
  }
  return 0;
}

static void tbpkt_init_asic_registers(int a) {
  TBPKT_TRACE(tbpkt_trace, KERN_INFO "TBPKT init_asic_registers for asic %d mem  0x%x\n", a,
              g_tbpkt_asic[a].vdev->mmio_start);
  tbpkt_write(a, TBPKT_RX_DONE, tbpkt_read(a, TBPKT_RX_DONE));
  tbpkt_write(a, TBPKT_RX_MTU, TBPKT_RX_MTU_VAL);
  tbpkt_write(a, TBPKT_RX_CTL, TBPKT_RX_CTL_RUN);
  tbpkt_write(a, TBPKT_RX_PKTS_LO, 0);
  tbpkt_write(a, TBPKT_RX_CELLS_LO, 0);
  tbpkt_write(a, TBPKT_TX_PKTS_LO, 0);
  tbpkt_write(a, TBPKT_TX_CELLS_LO, 0);
  tbpkt_write(a, TBPKT_REG_10C, 0xFFFFFFFF);
  tbpkt_write(a, TBPKT_TX_CTL, TBPKT_TX_CTL_RUN);
}

// ---- load and unload ----

// One routine for a failed load and for removal: each step undoes only what
// the start-up state records. The start file exists from the sysfs step on,
// so before anything goes the start switch is closed and the interrupts, the
// policer and the tasklet a start may have set going are stopped.
static void tbpkt_cleanup(void) {
  tbpkt_intr_stop();
  // These register writes need the mapping, so they come well before tbpkt_unmap_dev.
  for (int a = 0; a < TBPKT_MAX_ASICS; a++)
    if (tbpkt_state(TBPKT_ST(a, TBPKT_ST_MAPPED))) tbpkt_init_disable_asic_intr(a);
  if (test_and_clear_bit(TBPKT_ST_CHRDEV, &tbpkt_init_state)) unregister_chrdev_region(MKDEV(g_tbpkt_dev_majornum, 0), 1);
  // This call, the sysfs removal and tbif_exit run without a state bit, so they have to cope with
  // a load that failed before their set-up ran.
  if (tbpkt_exit_dma_mem()) TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "VPKT: dma exit of asic failed\n");
  if (tbpkt_sysfs_delete()) TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "VPKT: Failed to delete sysfs kobjects\n");
  if (test_and_clear_bit(TBPKT_ST_SYSCTL, &tbpkt_init_state)) tbpkt_procsys_exit();
  if (test_and_clear_bit(TBPKT_ST_DEVICE, &tbpkt_init_state)) tbpkt_destroy_devicefs(&g_tbpkt_cdev);
  if (test_and_clear_bit(TBPKT_ST_POOL, &tbpkt_init_state)) tbpkt_pool_n_cache_destroy();
  tbpkt_unmap_dev();
  tbif_exit();
  TBPKT_TRACE(tbpkt_trace, KERN_INFO "vpkt_cleanup - exiting cleanup\n");
}

static int __init tbpkt_init(void) {
  int err;
  tbpkt_init_state = 0;
  // An index outside the range falls back to 0, for example 5 with two ASICs. With no ASIC at all
  // it is 0 too, so a valid-looking index does not prove that a mapping exists.
  if (rx_asic_num < 0 || rx_asic_num >= tbpkt_num_asics()) rx_asic_num = 0;

  dev_t devt;
  if (alloc_chrdev_region(&devt, 0, 1, TBPKT_NAME)) {
    printk(KERN_ALERT "TBPKT: Can't register device\n");
    err = -ENODEV;
    goto fail;
  }
  // The region starts at minor 0 and holds one number, so the clean-up can rebuild it from the
  // major alone.
  g_tbpkt_dev_majornum = MAJOR(devt);
  set_bit(TBPKT_ST_CHRDEV, &tbpkt_init_state);

  if (!tbpkt_create_cdev(&g_tbpkt_cdev, TBPKT_NAME, g_tbpkt_dev_majornum, &tbpkt_fops)) {
    printk(KERN_ALERT "failed to create packet device\n");
    printk(KERN_ALERT "TBPKT: cannot create packet device\n");
    err = -ENODEV;
    goto fail;
  }
  set_bit(TBPKT_ST_DEVICE, &tbpkt_init_state);

  for (int a = 0; a < tbpkt_num_asics(); a++) {
    // Has to precede the remap, which reads vdev and stores the mapping pointer in the same
    // record.
    memset(&g_tbpkt_asic[a], 0, sizeof g_tbpkt_asic[a]);
    g_tbpkt_asic[a].vdev = vatek_pci_dev_get((unsigned)a);
  }
  if (tbpkt_remap_dev()) {
    printk(KERN_ALERT "TBPKT : mem remap failed");
    err = -EFAULT;
    goto fail;
  }
  // A failure here does not end the load; the bit stays clear and the clean-up skips the destroy.
  if (!tbpkt_pool_n_cache_init()) set_bit(TBPKT_ST_POOL, &tbpkt_init_state);
  tbpkt_scheduler_init();
  tbpkt_punt_policer_init();

  if (tbpkt_procsys_init()) {
    err = -1;
    goto fail;
  }
  set_bit(TBPKT_ST_SYSCTL, &tbpkt_init_state);
  // Needs the device pointer that tbpkt_create_cdev filled in.
  if (tbpkt_sysfs_init(g_tbpkt_cdev.dev)) {
    printk(KERN_ALERT "TBPKT: Failed to initialize sysfs attributes\n");
    err = -1;
    goto fail;
  }

  tbpkt_init_rxtx_fn();
  tbif_init();
  err = tbpkt_setup_dma_mem();
  if (err) {
    printk(KERN_ALERT "TBPKT: fatal: dma initialization of asic failed\n");
    goto fail;
  }

  // Two separate loops, so that every ASIC is quiet before the first one is set running.
  for (int a = 0; a < tbpkt_num_asics(); a++) tbpkt_init_disable_asic_intr(a);
  for (int a = 0; a < tbpkt_num_asics(); a++) tbpkt_init_asic_registers(a);
  // Comes last, once the DMA memory and the registers are set up.
  tbpkt_start_enable();
  TBPKT_TRACE(tbpkt_trace, KERN_INFO "Vatek packet driver initialized.\n");
  return 0;

fail:
  tbpkt_cleanup();
  return err;
}

module_init(tbpkt_init);
// The clean-up carries no __exit mark because a failed load calls it as well.
module_exit(tbpkt_cleanup);
