// The hand-off device "brolvin": mapping it allocates a physically contiguous
// block, marks three of its pages with headers carrying the block's bus
// address and maps it uncached; reading it returns the first header.
#include "asm/io.h"
#include "linux/capability.h"
#include "linux/mm.h"
#include "linux/module.h"
#include "linux/mutex.h"
#include "linux/slab.h"
#include "linux/uaccess.h"

#include "cpld_hvn.h"

#define CPLD_SRC "drivers/morix/cpld/cpld_hvn/fpga_iomem.c"
static int qel_drv_log_level;
module_param(qel_drv_log_level, int, 0);

#define IOMEM_HDR "FPGA_IOMEM"
#define IOMEM_HEADERS 3
#define IOMEM_MIN_BLOCK (IOMEM_HEADERS * PAGE_SIZE)

static constexpr u32 iomem_patterns[IOMEM_HEADERS][2] = {
    {0xAAAAAAAA, 0x88888888}, {0x11111111, 0x22222222}, {0x33333333, 0x44444444}};

// A block lives while it is the current one or while any mapping of it exists.
struct fpga_iomem_blk {
  void *alloc;  // what kmalloc returned, and what is freed
  void *blk;    // the page-aligned block
  int refs;
};

static unsigned int fpga_iomem_majornum;
static int fpga_iomem_chrdev_allocated;
static struct fpga_cdev fpga_iomem_fpga_cdev;
static struct fpga_iomem_blk *fpga_iomemblk;
static DEFINE_MUTEX(fpga_iomem_mutex);

static u32 iomem_bus_addr(const struct fpga_iomem_blk *b) { return (u32)virt_to_bus(b->blk); }

// Under fpga_iomem_mutex.
static void iomem_put(struct fpga_iomem_blk *b) {
  if (--b->refs) return;
  kfree(b->alloc);
  kfree(b);
}

static void iomem_vm_open(struct vm_area_struct *vma) {
  mutex_lock(&fpga_iomem_mutex);
  ((struct fpga_iomem_blk *)vma->vm_private_data)->refs++;
  mutex_unlock(&fpga_iomem_mutex);
}

static void iomem_vm_close(struct vm_area_struct *vma) {
  mutex_lock(&fpga_iomem_mutex);
  iomem_put((struct fpga_iomem_blk *)vma->vm_private_data);
  mutex_unlock(&fpga_iomem_mutex);
}

static const struct vm_operations_struct fpga_iomem_vm_ops = {
    .open = iomem_vm_open,
    .close = iomem_vm_close,
};

static int fpga_iomem_devfops_mmap(struct file *file, struct vm_area_struct *vma) {
  unsigned major = imajor(file->f_inode);
  struct fpga_iomem_blk *b, *old;
  const struct fpga_iomem_hdr *h;
  void *alloc;
  u32 bus;
  int err;
  if (major != fpga_iomem_majornum) {
    printk(KERN_ALERT "%s invalid major %d, expected %d (%s)\n", IOMEM_HDR, major, fpga_iomem_majornum, __func__);
    return -ENODEV;
  }
  // The block is handed to a bus master: only the administrator may ask for one.
  if (!capable(CAP_SYS_ADMIN)) return -EPERM;
  unsigned long size = vma->vm_end - vma->vm_start;
  // Room for the three headers even when the mapping is smaller.
  unsigned long blksize = max(PAGE_ALIGN(size), (unsigned long)IOMEM_MIN_BLOCK);
  b = (struct fpga_iomem_blk *)kzalloc(sizeof *b, GFP_KERNEL);
  // The block is one allocation: a size no allocation can have fails as an allocation does.
  alloc = b && blksize + PAGE_SIZE <= KMALLOC_MAX_SIZE ? kmalloc(blksize + PAGE_SIZE, GFP_KERNEL | GFP_DMA) : NULL;
  if (!alloc) {
    printk(KERN_ALERT "%s: kmalloc(iomem) failed (%s)\n", IOMEM_HDR, __func__);
    printk(KERN_ALERT "%s: alloc fpga iomemory failed %d (%s)\n", IOMEM_HDR, -ENOMEM, __func__);
    err = -ENOMEM;
    goto fail_blk;
  }
  b->alloc = alloc;
  b->blk = (void *)PAGE_ALIGN((unsigned long)alloc);
  b->refs = 1;
  memset(b->blk, 0, blksize);
  printk(KERN_INFO "%s: iomem kmalloc success, size=%d (%s)\n", IOMEM_HDR, (int)size, __func__);
  if (size & ~PAGE_MASK) {
    size = PAGE_ALIGN(size);
    printk(KERN_INFO "%s:fpga malloc rounded size is %d (%s)\n", IOMEM_HDR, (int)size, __func__);
  }
  vma->vm_page_prot = pgprot_noncached(vma->vm_page_prot);
  vma->vm_flags |= VM_IO | VM_RESERVED;
  if (remap_pfn_range(vma, vma->vm_start, virt_to_phys(b->blk) >> PAGE_SHIFT, size, vma->vm_page_prot)) {
    printk(KERN_ALERT "%s: fpga malloc remap_pfn_range error (%s)\n", IOMEM_HDR, __func__);
    err = -EAGAIN;
    goto fail_alloc;
  }
  bus = iomem_bus_addr(b);
  for (unsigned i = 0; i < IOMEM_HEADERS; i++) {
    struct fpga_iomem_hdr *h = (struct fpga_iomem_hdr *)((char *)b->blk + i * PAGE_SIZE);
    h->pattern0 = cpu_to_be32(iomem_patterns[i][0]);
    h->zero = cpu_to_be32(0);
    h->bus_addr = cpu_to_be32(bus);
    h->pattern1 = cpu_to_be32(iomem_patterns[i][1]);
  }
  vma->vm_ops = &fpga_iomem_vm_ops;
  vma->vm_private_data = b;
  mutex_lock(&fpga_iomem_mutex);
  b->refs++;  // the mapping's
  old = fpga_iomemblk;
  fpga_iomemblk = b;
  if (old) iomem_put(old);
  mutex_unlock(&fpga_iomem_mutex);
  printk(KERN_INFO "fpga malloc: 0x%x memfn:0x%x v2p:0x%x\n", kva_of(b->blk),
         (unsigned)(virt_to_phys(b->blk) >> PAGE_SHIFT), (unsigned)virt_to_phys(b->blk));
  h = (const struct fpga_iomem_hdr *)b->blk;
  printk(KERN_INFO "%s:fpga malloc: 0x%x 0x%x 0x%x 0x%x 0x%x \n", __func__, kva_of(b->blk), be32_to_cpu(h->pattern0),
         be32_to_cpu(h->zero), be32_to_cpu(h->bus_addr), be32_to_cpu(h->pattern1));
  return 0;

fail_alloc:
  kfree(alloc);
fail_blk:
  kfree(b);
  return err;
}

// Every read returns the first header from its start; a short read gets the
// first count bytes of it.
static ssize_t fpga_iomem_read(struct file *file, char __user *buf, size_t count, loff_t *ppos) {
  struct fpga_iomem_hdr hdr;
  mutex_lock(&fpga_iomem_mutex);
  hdr.pattern0 = cpu_to_be32(iomem_patterns[0][0]);
  hdr.zero = cpu_to_be32(0);
  hdr.bus_addr = cpu_to_be32(fpga_iomemblk ? iomem_bus_addr(fpga_iomemblk) : 0);
  hdr.pattern1 = cpu_to_be32(iomem_patterns[0][1]);
  mutex_unlock(&fpga_iomem_mutex);
  size_t n = min(count, sizeof hdr);
  if (copy_to_user(buf, &hdr, n)) {
    printk(KERN_ALERT "handoff fpga copy_to_user failed\n");
    return -EFAULT;
  }
  return (ssize_t)n;
}

static const struct file_operations fpga_iomem_devfops = {
    .owner = THIS_MODULE,
    .llseek = NULL,
    .read = fpga_iomem_read,
    .write = NULL,
    .poll = NULL,
    .ioctl = NULL,
    .unlocked_ioctl = NULL,
    .compat_ioctl = NULL,
    .mmap = fpga_iomem_devfops_mmap,
    .open = NULL,
    .flush = NULL,
    .release = NULL,
    .fsync = NULL,
    .fasync = NULL,
};

int fpga_iomem_init(void) {
  dev_t dev;
  printk(KERN_INFO "%s: %s enter\n", IOMEM_HDR, __func__);
  int err = alloc_chrdev_region(&dev, 0, 1, "brolvin");
  if (err) {
    printk(KERN_ALERT "%s: alloc_chrdev_region failed %d (%s)\n", IOMEM_HDR, err, __func__);
    fpga_iomem_cleanup();
    return -ENODEV;
  }
  fpga_iomem_majornum = MAJOR(dev);
  fpga_iomem_chrdev_allocated = 1;
  printk(KERN_INFO "%s: %s exit\n", IOMEM_HDR, __func__);
  return 0;
}

void fpga_iomem_cleanup(void) {
  if (fpga_iomem_chrdev_allocated) unregister_chrdev_region(MKDEV(fpga_iomem_majornum, 0), 1);
  fpga_iomem_chrdev_allocated = 0;
  printk(KERN_INFO "%s: %s exit\n", IOMEM_HDR, __func__);
}

struct fpga_cdev *fpga_iomem_create_device(void) {
  if (!fpga_iomem_chrdev_allocated) return NULL;
  strlcpy(fpga_iomem_fpga_cdev.name, "brolvin", sizeof fpga_iomem_fpga_cdev.name);
  fpga_iomem_fpga_cdev.devt = MKDEV(fpga_iomem_majornum, 0);
  fpga_iomem_fpga_cdev.fops = &fpga_iomem_devfops;
  return &fpga_iomem_fpga_cdev;
}

// The current block is dropped; one still mapped is freed by its last unmap.
void fpga_iomem_disable(void) {
  mutex_lock(&fpga_iomem_mutex);
  if (fpga_iomemblk) iomem_put(fpga_iomemblk);
  fpga_iomemblk = NULL;
  mutex_unlock(&fpga_iomem_mutex);
  fpga_destroy_devicefs(&fpga_iomem_fpga_cdev);
  fpga_iomem_fpga_cdev.devt = 0;
  printk(KERN_INFO "%s: %s iomem destroyed\n", IOMEM_HDR, __func__);
}
