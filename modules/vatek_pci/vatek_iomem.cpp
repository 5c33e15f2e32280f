// /dev/vatekmem: one node for all ASICs. It maps the 128-KiB DMA block (one
// 16-KiB area per ASIC and a header with the areas' bus addresses), reports
// each ASIC's events through poll, and hands out its MAC-learning entries
// (read) and EOAM events (ioctl 50).
#include "asm/io.h"
#include "linux/gfp.h"
#include "linux/mm.h"
#include "linux/module.h"
#include "linux/poll.h"
#include "linux/sched.h"
#include "linux/slab.h"
#include "linux/string.h"
#include "linux/wait.h"
#include "vatek_internal.h"
#include "vatek/vatek_mem_ioctl.h"

#define VATEK_IOMEM_NAME "vatekmem"
// Order 5 gives 32 pages, 0x20000 bytes with 4-KiB pages. The layout ends at 0x1007C, just past 64
// KiB, so order 4 would be too small.
#define VATEK_IOMEM_ORDER 5
#define VATEK_IOMEM_SIZE (PAGE_SIZE << VATEK_IOMEM_ORDER)
#define VATEK_IOMEM_AREA_SIZE 0x4000
#define VATEK_IOMEM_AREA_FILL 0x22
// The header follows the areas as big-endian 32-bit words: start marker at 0x10064, one bus
// address per ASIC from 0x10068, end marker at 0x10078. User space reads these offsets through its
// mapping, so they are part of the interface.
#define VATEK_IOMEM_MARKER_START_OFF 0x10064
#define VATEK_IOMEM_MARKER_START 0xAA7777BBu
#define VATEK_IOMEM_BUS_ADDR_OFF 0x10068
#define VATEK_IOMEM_MARKER_END_OFF 0x10078
#define VATEK_IOMEM_MARKER_END 0xEE7777FFu
#define VATEK_IOMEM_USED 0x1007C
static_assert(VATEK_IOMEM_AREA_SIZE * VATEK_MAX_DEVICES <= VATEK_IOMEM_MARKER_START_OFF);
// The address table must exactly fill the gap between the markers: 0x10068 + 4 * 4 = 0x10078.
// Changing VATEK_MAX_DEVICES therefore stops the build until the layout is adapted.
static_assert(VATEK_IOMEM_BUS_ADDR_OFF + 4 * VATEK_MAX_DEVICES == VATEK_IOMEM_MARKER_END_OFF);
static_assert(VATEK_IOMEM_USED <= VATEK_IOMEM_SIZE);

struct vatek_iomem_asic_data {
  u8 asic;
  u8 ready;
  // A flag and not a count: several wakes before the next poll merge into one report.
  u8 event;
  wait_queue_head_t wq;
};

// The block lives while an ASIC uses it or a user mapping of it exists.
struct vatek_iomem_block {
  unsigned long virt;
  // One reference belongs to g_vatek_iomemblk from creation until the last disable, and one to
  // each user VMA.
  atomic_t refs;
};

// Bound files keep pointers into this table in private_data; being static, it outlives them.
static struct vatek_iomem_asic_data g_vatek_iomem_asic_data[VATEK_MAX_DEVICES];
static int g_vatek_iomem_majornum;
static int g_vatek_iomem_chrdev_allocated;
// Enabled ASICs, held between 0 and VATEK_MAX_DEVICES. The drop to 0 tears down the node and gives
// up the block.
static int g_vatek_devices_enabled;
// Each user takes it with interrupts off, so a wake from interrupt context cannot deadlock against
// a holder on the same CPU.
static DEFINE_SPINLOCK(g_vatek_iomem_spinlock);
static struct vatek_iomem_block *g_vatek_iomemblk;
static struct vatek_cdev g_vatek_iomem_cdev;

static void vatek_iomemblk_get(struct vatek_iomem_block *blk) { atomic_inc(&blk->refs); }

// Whoever drops the last reference frees the pages and the descriptor, so the caller must not
// touch blk afterwards.
static void vatek_iomemblk_put(struct vatek_iomem_block *blk) {
  if (!atomic_dec_and_test(&blk->refs)) return;
  free_pages(blk->virt, VATEK_IOMEM_ORDER);
  kfree(blk);
}

// ---- file operations ----

static struct vatek_iomem_asic_data *vatek_iomem_bound(struct file *filp) {
  // NULL until VATEK_IOMEM_IOC_BIND has chosen an ASIC for this open file; callers have to check
  // for that.
  return (struct vatek_iomem_asic_data *)filp->private_data;
}

static ssize_t vatek_iomem_devfops_read(struct file *filp, char __user *buf, size_t count, loff_t *ppos) {
  struct vatek_iomem_asic_data *d = vatek_iomem_bound(filp);
  // An unbound file reads 0 bytes, which user space sees as end of file and not as an error.
  if (!d) return 0;
  return vatek_mac_learning_fifo_read(d->asic, buf, count);
}

static unsigned int vatek_iomem_devfops_poll(struct file *filp, poll_table *wait) {
  struct vatek_iomem_asic_data *d = vatek_iomem_bound(filp);
  if (!d) {
    printk(KERN_ALERT "%s poll, asic not set\n", VATEK_MEM_HDR);
    return 0;
  }
  if (d->asic >= VATEK_MAX_DEVICES) {
    printk(KERN_ALERT "%s poll, invalid asic %d\n", VATEK_MEM_HDR, d->asic);
    return 0;
  }
  // Queue first, then test the flag: an event arriving between the two steps finds the waiter
  // already on the queue.
  poll_wait(filp, &d->wq, wait);
  unsigned int mask = 0;
  unsigned long flags;
  spin_lock_irqsave(&g_vatek_iomem_spinlock, flags);
  if (d->event) {
    // Reporting an event consumes it. If two files are bound to the same ASIC, only the first to
    // poll sees POLLIN for that event.
    d->event = 0;
    mask = POLLIN | POLLRDNORM;
  }
  spin_unlock_irqrestore(&g_vatek_iomem_spinlock, flags);
  return mask;
}

static int vatek_iomem_asic_arg(unsigned int cmd, unsigned long arg) {
  // Valid indexes run from 0 to no_of_vateks - 1: with two ASICs, 0 and 1 pass and 2 gives
  // -EINVAL.
  if (arg >= (unsigned long)no_of_vateks) {
    printk(KERN_ALERT "%s ioctl(cmd=%d, arg=%d), invalid asic arg\n", VATEK_MEM_HDR, cmd, (int)arg);
    return -EINVAL;
  }
  return 0;
}

// START and BIND take an ASIC index in arg, and START works without a binding. POLLING and SW_READ
// hand arg on unchecked as a plain value. EOAM_READ takes a user pointer and uses the ASIC bound
// earlier.
static int vatek_iomem_devfops_ioctl(struct inode *inode, struct file *filp, unsigned int cmd, unsigned long arg) {
  unsigned long flags;
  int err;
  switch (cmd) {
    case VATEK_IOMEM_IOC_START:
      if ((err = vatek_iomem_asic_arg(cmd, arg))) return err;
      spin_lock_irqsave(&g_vatek_iomem_spinlock, flags);
      g_vatek_iomem_asic_data[arg].ready = 1;
      spin_unlock_irqrestore(&g_vatek_iomem_spinlock, flags);
      err = vatek_mac_learning_fifo_start((unsigned)arg);
      if (err) {
        printk(KERN_ALERT "%s ioctl(cmd=%d, arg=%d), fifo failed(%d)\n", VATEK_MEM_HDR, cmd, (int)arg, err);
        return err;
      }
      err = vatek_eoam_intr_fifo_start((unsigned)arg);
      if (err) {
        printk(KERN_ALERT "%s ioctl(cmd=%d, arg=%d), eoam fifo failed(%d)\n", VATEK_MEM_HDR, cmd, (int)arg, err);
        return err;
      }
      return 0;
    case VATEK_IOMEM_IOC_BIND:
      if ((err = vatek_iomem_asic_arg(cmd, arg))) return err;
      // The binding belongs to the open file, and a later BIND replaces it. It is set before the
      // interrupt is enabled, so read and poll already know their ASIC when events start.
      filp->private_data = &g_vatek_iomem_asic_data[arg];
      vatek_kiro_intr_enable((unsigned)arg);
      return 0;
    case VATEK_IOMEM_IOC_POLLING:
      vatek_mac_learning_set_polling_mode(arg);
      return 0;
    case VATEK_IOMEM_IOC_SW_READ:
      vatek_mac_learning_wake_kthread_if_in_polling_mode(arg);
      return 0;
    case VATEK_IOMEM_IOC_EOAM_READ: {
      struct vatek_iomem_asic_data *d = vatek_iomem_bound(filp);
      if (!d) return 0;
      return (int)vatek_eoam_intr_fifo_read(d->asic, (void __user *)arg);
    }
    default:
      printk(KERN_ALERT "%s ioctl(cmd=%d, arg=%d), invalid cmd\n", VATEK_MEM_HDR, cmd, (int)arg);
      return -EINVAL;
  }
}

// This entry point gets no inode, so it takes the one stored in the file; cmd and arg pass through
// unchanged.
static long vatek_iomem_devfops_ioctl32(struct file *filp, unsigned int cmd, unsigned long arg) {
  return vatek_iomem_devfops_ioctl(filp->f_inode, filp, cmd, arg);
}

// The kernel calls this when a mapping is duplicated or split, as on fork, but not for the first
// mmap, which takes its own reference.
static void vatek_iomem_vma_open(struct vm_area_struct *vma) {
  vatek_iomemblk_get((struct vatek_iomem_block *)vma->vm_private_data);
}

static void vatek_iomem_vma_close(struct vm_area_struct *vma) {
  vatek_iomemblk_put((struct vatek_iomem_block *)vma->vm_private_data);
}

static const struct vm_operations_struct vatek_iomem_vm_ops = {
    .open = vatek_iomem_vma_open,
    .close = vatek_iomem_vma_close,
    .fault = NULL,
};

static int vatek_iomem_devfops_mmap(struct file *filp, struct vm_area_struct *vma) {
  unsigned major = imajor(filp->f_inode);
  if ((int)major != g_vatek_iomem_majornum) {
    printk(KERN_ALERT "%s invalid major %d, expected %d (%s)\n", VATEK_MEM_HDR, major, g_vatek_iomem_majornum,
           "vatek_iomem_devfops_mmap");
    return -ENODEV;
  }
  unsigned long len = vma->vm_end - vma->vm_start;
  // Lengths are whole pages, so with 4-KiB pages the accepted range is 0x11000 to 0x20000 bytes.
  // The lower bound guarantees that the end marker is mapped.
  if (len < VATEK_IOMEM_USED) {
    printk(KERN_ALERT "%s: invalid size 0x%08lx, expected > 0x%08x (%s)\n", VATEK_MEM_HDR, len, VATEK_IOMEM_USED,
           "vatek_iomem_devfops_mmap");
    return -ENODEV;
  }
  if (len > VATEK_IOMEM_SIZE) return -ENODEV;
  unsigned long flags;
  spin_lock_irqsave(&g_vatek_iomem_spinlock, flags);
  struct vatek_iomem_block *blk = g_vatek_iomemblk;
  // The reference is taken under the lock that vatek_iomem_disable holds while clearing the
  // pointer. A block found here thus still has its owner's reference and cannot be freed before
  // the increment.
  if (blk) vatek_iomemblk_get(blk);
  spin_unlock_irqrestore(&g_vatek_iomem_spinlock, flags);
  if (!blk) return -ENODEV;

  vma->vm_page_prot = pgprot_noncached(vma->vm_page_prot);
  vma->vm_flags |= VM_IO | VM_RESERVED;
  // Maps from the first page of the block; the offset passed to mmap is not used.
  if (remap_pfn_range(vma, vma->vm_start, virt_to_phys((void *)blk->virt) >> PAGE_SHIFT, len, vma->vm_page_prot)) {
    // vm_ops is not set yet, so no close will run for this VMA and the reference has to be
    // returned here.
    vatek_iomemblk_put(blk);
    printk(KERN_ALERT "%s: remap_pfn_range error (%s)\n", VATEK_MEM_HDR, "vatek_iomem_devfops_mmap");
    return -EAGAIN;
  }
  // From here on the VMA owns the reference taken above, and vatek_iomem_vma_close returns it.
  vma->vm_private_data = blk;
  vma->vm_ops = &vatek_iomem_vm_ops;
  printk(KERN_INFO "%s: mmap completed (%s)\n", VATEK_MEM_HDR, "vatek_iomem_devfops_mmap");
  return 0;
}

static const struct file_operations vatek_iomem_fops = {
    .owner = THIS_MODULE,
    .read = vatek_iomem_devfops_read,
    .poll = vatek_iomem_devfops_poll,
    .ioctl = vatek_iomem_devfops_ioctl,
    .compat_ioctl = vatek_iomem_devfops_ioctl32,
    .mmap = vatek_iomem_devfops_mmap,
};

// ---- life of the node and the block ----

int vatek_iomem_init(void) {
  printk(KERN_INFO "%s: %s enter\n", VATEK_MEM_HDR, "vatek_iomem_init");
  spin_lock_init(&g_vatek_iomem_spinlock);
  g_vatek_devices_enabled = 0;
  g_vatek_iomemblk = NULL;
  memset(&g_vatek_iomem_cdev, 0, sizeof g_vatek_iomem_cdev);
  dev_t devt;
  int err = alloc_chrdev_region(&devt, 0, 1, VATEK_IOMEM_NAME);
  if (err) {
    printk(KERN_ALERT "%s: alloc_chrdev_region failed %d (%s)\n", VATEK_MEM_HDR, err, "vatek_iomem_init");
    // With the allocated flag still 0, this skips the region release and only resets the count.
    vatek_iomem_cleanup();
    return -ENODEV;
  }
  g_vatek_iomem_majornum = (int)MAJOR(devt);
  g_vatek_iomem_chrdev_allocated = 1;
  for (int i = 0; i < no_of_vateks && i < VATEK_MAX_DEVICES; i++) {
    struct vatek_iomem_asic_data *d = &g_vatek_iomem_asic_data[i];
    d->asic = (u8)i;
    d->ready = 0;
    d->event = 0;
    init_waitqueue_head(&d->wq);
  }
  printk(KERN_INFO "%s: %s exit\n", VATEK_MEM_HDR, "vatek_iomem_init");
  return 0;
}

// Releases the device number but not the block, which goes with the last vatek_iomem_disable.
// Clearing the flag makes a second call harmless.
void vatek_iomem_cleanup(void) {
  if (g_vatek_iomem_chrdev_allocated) {
    unregister_chrdev_region(MKDEV(g_vatek_iomem_majornum, 0), 1);
    g_vatek_iomem_chrdev_allocated = 0;
  }
  g_vatek_devices_enabled = 0;
}

// Follows the enable count, not the block: it stays false after vatek_iomem_create_device until
// vatek_iomem_enable is called.
bool vatek_iomem_created(void) { return g_vatek_devices_enabled > 0; }

// Builds the block, fills in its header and returns the shared cdev descriptor ready for
// registration, but makes no device node itself. Returns NULL if init got no device number or
// memory runs out.
struct vatek_cdev *vatek_iomem_create_device(void) {
  if (!g_vatek_iomem_chrdev_allocated) return NULL;
  struct vatek_iomem_block *blk = (struct vatek_iomem_block *)kzalloc(sizeof *blk, GFP_KERNEL);
  // A failed descriptor allocation leaves virt at 0, so one check covers both failures, and kfree
  // accepts the NULL.
  unsigned long virt = blk ? __get_free_pages(GFP_KERNEL | GFP_DMA, VATEK_IOMEM_ORDER) : 0;
  if (!virt) {
    kfree(blk);
    printk(KERN_ALERT "%s: kmalloc(iomem) failed (%s)\n", VATEK_MEM_HDR, "vatek_iomemblk_alloc");
    printk(KERN_ALERT "%s: alloc vatek iomemory failed %d (%s)\n", VATEK_MEM_HDR, -ENOMEM, "vatek_iomem_create_device");
    return NULL;
  }
  blk->virt = virt;
  // This first reference is the driver's own, dropped by the last vatek_iomem_disable.
  atomic_set(&blk->refs, 1);
  u8 *mem = (u8 *)virt;
  *(__be32 *)(mem + VATEK_IOMEM_MARKER_START_OFF) = cpu_to_be32(VATEK_IOMEM_MARKER_START);
  for (int i = 0; i < no_of_vateks && i < VATEK_MAX_DEVICES; i++) {
    u8 *area = mem + VATEK_IOMEM_AREA_SIZE * i;
    memset(area, VATEK_IOMEM_AREA_FILL, VATEK_IOMEM_AREA_SIZE);
    // The header has 32 bits per address, one for each ASIC present: area 1 starts at offset
    // 0x4000 and its address is stored at 0x1006C.
    u32 bus = (u32)virt_to_bus(area);
    *(__be32 *)(mem + VATEK_IOMEM_BUS_ADDR_OFF + 4 * i) = cpu_to_be32(bus);
  }
  printk(KERN_INFO "%s: vatek kmalloc(iomem) success, size=%d (%s) ASIC_MAX=%d\n", VATEK_MEM_HDR, VATEK_IOMEM_USED,
         "vatek_iomemblk_alloc", VATEK_MAX_DEVICES);
  printk(KERN_INFO "vatek kmalloc: 0x%x memfn:0x%x v2p:0x%lx\n", kva_of(mem), (u32)(virt_to_phys(mem) >> PAGE_SHIFT),
         (unsigned long)virt_to_phys(mem));
  *(__be32 *)(mem + VATEK_IOMEM_MARKER_END_OFF) = cpu_to_be32(VATEK_IOMEM_MARKER_END);

  unsigned long flags;
  spin_lock_irqsave(&g_vatek_iomem_spinlock, flags);
  // Published only after the areas and both markers are written, so an mmap cannot pick up a
  // half-filled block.
  g_vatek_iomemblk = blk;
  spin_unlock_irqrestore(&g_vatek_iomem_spinlock, flags);
  spin_lock_irqsave(&g_vatek_iomem_spinlock, flags);
  strlcpy(g_vatek_iomem_cdev.name, VATEK_IOMEM_NAME, sizeof g_vatek_iomem_cdev.name);
  g_vatek_iomem_cdev.fops = &vatek_iomem_fops;
  g_vatek_iomem_cdev.devt = MKDEV(g_vatek_iomem_majornum, 0);
  spin_unlock_irqrestore(&g_vatek_iomem_spinlock, flags);
  cdev_init(&g_vatek_iomem_cdev.cdev, &vatek_iomem_fops);
  return &g_vatek_iomem_cdev;
}

void vatek_iomem_enable(void) {
  unsigned long flags;
  spin_lock_irqsave(&g_vatek_iomem_spinlock, flags);
  // Capped at the table size; a call beyond that leaves the count unchanged.
  if (g_vatek_devices_enabled < VATEK_MAX_DEVICES) g_vatek_devices_enabled++;
  int n = g_vatek_devices_enabled;
  spin_unlock_irqrestore(&g_vatek_iomem_spinlock, flags);
  printk(KERN_INFO "%s: %s device(%d)\n", VATEK_MEM_HDR, "vatek_iomem_enable", n);
}

// The last ASIC takes the node and its hold on the block with it; a user
// mapping keeps the pages until it goes.
void vatek_iomem_disable(void) {
  unsigned long flags;
  spin_lock_irqsave(&g_vatek_iomem_spinlock, flags);
  if (g_vatek_devices_enabled > 0) g_vatek_devices_enabled--;
  int n = g_vatek_devices_enabled;
  struct vatek_iomem_block *blk = NULL;
  if (n == 0) {
    blk = g_vatek_iomemblk;
    // Cleared before the node is removed, so an mmap arriving in between gets -ENODEV instead of a
    // block on its way out.
    g_vatek_iomemblk = NULL;
  }
  spin_unlock_irqrestore(&g_vatek_iomem_spinlock, flags);
  if (n > 0) {
    printk(KERN_INFO "%s: %s device(%d)\n", VATEK_MEM_HDR, "vatek_iomem_disable", n);
    return;
  }
  // Dropped outside the spinlock, since this may free the pages. With a user mapping left, it only
  // lowers the count.
  if (blk) vatek_iomemblk_put(blk);
  vatek_destroy_devicefs(&g_vatek_iomem_cdev);
  spin_lock_irqsave(&g_vatek_iomem_spinlock, flags);
  // Reset only after vatek_destroy_devicefs, which is thus handed the descriptor with its device
  // number intact.
  g_vatek_iomem_cdev.devt = 0;
  spin_unlock_irqrestore(&g_vatek_iomem_spinlock, flags);
  printk(KERN_INFO "%s: %s iomem destroyed\n", VATEK_MEM_HDR, "vatek_iomem_disable");
}

// Records an event for one ASIC and wakes its pollers. With nobody waiting, the flag stays set and
// the next poll returns at once.
void vatek_iomem_wake_select(unsigned int asic) {
  if (asic >= VATEK_MAX_DEVICES) return;
  struct vatek_iomem_asic_data *d = &g_vatek_iomem_asic_data[asic];
  unsigned long flags;
  spin_lock_irqsave(&g_vatek_iomem_spinlock, flags);
  // Waking before setting the flag loses nothing: a woken poller needs this same lock to read
  // event, so it sees the 1 written below.
  if (waitqueue_active(&d->wq)) wake_up_interruptible(&d->wq);
  d->event = 1;
  spin_unlock_irqrestore(&g_vatek_iomem_spinlock, flags);
}
