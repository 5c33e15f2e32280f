// The route-processor front end: module start-up and unload, the "cpld"
// platform device and driver, the three misc devices and their file
// operations, and the ioctl dispatcher.
#include "asm/uaccess.h"
#include "linux/capability.h"
#include "linux/miscdevice.h"
#include "linux/mm.h"
#include "linux/module.h"
#include "linux/notifier.h"
#include "linux/poll.h"
#include "linux/reboot.h"
#include "linux/slab.h"
#include "linux/sysctl.h"

#include "cpld_hvn.h"

// Brings the driver up on a route processor and gives user space its device nodes. Loading
// registers the sysctl, the notifiers, the platform devices and then the driver, whose probe sets
// up the event queue, the nodes and the sysfs files. An open allocates a context that poll, ioctl
// and release find in private_data. Commands go to the registry first and to a fixed switch
// second. Each virtual node has at most one owner, guarded by a spinlock shared with the interrupt
// side. Unload and the failure paths depend on undoing these steps in a set order.
#define CPLD_SRC "drivers/morix/cpld/cpld_hvn/cpld_rsp.c"
// The front end's message level; the load-time parameter of this name sets it.
int qel_drv_log_level;
// Permission 0 means the parameter gets no file in sysfs. At the default level 0, CPLD_ERR prints
// and CPLD_INFO does not, as it needs 2 or more; a negative level silences both.
module_param(qel_drv_log_level, int, 0);

MODULE_VERSION("1.0");
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("OZU RSP CPLD driver");
MODULE_INFO(depends, "hasync");

#define CPLD_MINOR 13
#define CPLD_VIRTUAL_CC_MINOR 15
#define CPLD_VIRTUAL_FP_MINOR 16
#define CPLD_EVENT_POOL 32
#define CPLD_LOAD_FAILED (-512)

static const char cpld_name[] = "cpld";

struct platform_device *cpld_platform_dev;
static struct platform_device *cpld_virtual_cc_dev, *cpld_virtual_fp_dev;
// NULL means the virtual node is free. A non-null pointer is the context of its one opener, which
// that opener's release frees.
static struct cpld_ioctl_ctx *cpld_virtual_cc_ctx, *cpld_virtual_fp_ctx;
// Guards the virtual devices' owners against the interrupt handler.
static DEFINE_SPINLOCK(cpld_virtual_lock);
DECLARE_WAIT_QUEUE_HEAD(cpld_user_sleep_q);
DECLARE_WAIT_QUEUE_HEAD(cpld_virtual_cc_user_sleep_q);
DECLARE_WAIT_QUEUE_HEAD(cpld_virtual_fp_user_sleep_q);
static struct ctl_table_header *cpld_sysctl_hdr;

static struct ctl_table cpld_ctl_table[] = {
    {
        .ctl_name = CTL_UNNUMBERED,
        .procname = "debug",
        .data = &cpld_debug,
        .maxlen = sizeof(int),
        .mode = 0644,
        .proc_handler = cpld_log_level,
    },
    {},
};
static struct ctl_table cpld_sysctl_root[] = {
    {.ctl_name = CTL_UNNUMBERED, .procname = "cpld", .mode = 0555, .child = cpld_ctl_table},
    {},
};

// Two blocks share one callback because a notifier block carries its own chain link and can sit on
// only one chain at a time. Priority -1 places them after callbacks with the default priority 0.
static struct notifier_block cpld_panic_block = {.notifier_call = cpld_core_rp_panic_reboot, .priority = -1};
static struct notifier_block cpld_reboot_block = {.notifier_call = cpld_core_rp_panic_reboot, .priority = -1};

// The "cpld" device's resources; the driver reads none of them.
static const struct resource cpld_resources[] = {
    {.start = 0xFC000000, .end = 0xFC007FFE, .flags = IORESOURCE_MEM},
    {.start = 0, .end = 0, .flags = IORESOURCE_IRQ},
    {.start = 5, .end = 5, .flags = IORESOURCE_IRQ},
    {.start = 6, .end = 6, .flags = IORESOURCE_IRQ},
    {.start = 7, .end = 7, .flags = IORESOURCE_IRQ},
    {.start = 0, .end = 0, .flags = IORESOURCE_MEM},
    {.start = 9, .end = 9, .flags = IORESOURCE_IRQ},
    {.start = 8, .end = 8, .flags = IORESOURCE_IRQ},
    {.start = 4, .end = 4, .flags = IORESOURCE_IRQ},
};

// ======== file operations ========

static int cpld_open(struct inode *inode, struct file *file) {
  unsigned minor = iminor(inode);
  unsigned long flags;
  struct cpld_ioctl_ctx *ctx;
  int err;
  if (file->private_data) {
    CPLD_ERR("non-null context passed to open\n");
    return -ENODEV;
  }
  // Allocated before the spinlock is taken, since GFP_KERNEL may sleep. The zeroed memory starts
  // event_pending at 0 and leaves wq NULL for the main node.
  ctx = (struct cpld_ioctl_ctx *)kzalloc(sizeof *ctx, GFP_KERNEL);
  if (!ctx) {
    CPLD_ERR("failed to allocate context\n");
    return -ENOMEM;
  }
  switch (minor) {
    case CPLD_VIRTUAL_CC_MINOR:
    case CPLD_VIRTUAL_FP_MINOR: {
      bool cc = minor == CPLD_VIRTUAL_CC_MINOR;
      struct cpld_ioctl_ctx **owner = cc ? &cpld_virtual_cc_ctx : &cpld_virtual_fp_ctx;
      // The test for an owner and the claim happen under one hold of the lock, so two simultaneous
      // opens cannot both win. The context is filled in before it is published, because the
      // interrupt side may use it as soon as the lock is dropped.
      spin_lock_irqsave(&cpld_virtual_lock, flags);
      if (*owner) {
        spin_unlock_irqrestore(&cpld_virtual_lock, flags);
        if (cc) CPLD_ERR("Virtual CC IRQ already used");
        else CPLD_ERR("Virtual FP IRQ already used");
        err = -ENOSPC;
        goto fail_ctx;
      }
      ctx->dev = cc ? cpld_virtual_cc_dev : cpld_virtual_fp_dev;
      ctx->wq = cc ? &cpld_virtual_cc_user_sleep_q : &cpld_virtual_fp_user_sleep_q;
      *owner = ctx;
      spin_unlock_irqrestore(&cpld_virtual_lock, flags);
      break;
    }
    case CPLD_MINOR:
      ctx->dev = cpld_platform_dev;
      break;
    default:
      CPLD_ERR("invalid device minor number: %d\n", minor);
      err = -EINVAL;
      goto fail_ctx;
  }
  // Set only on success, so a failed open leaves no pointer to the freed context.
  file->private_data = ctx;
  return 0;

fail_ctx:
  // No path that jumps here has published the context as an owner, so freeing it is the whole
  // cleanup.
  kfree(ctx);
  return err;
}

// The owner is cleared under the lock the interrupt handler takes, so the
// handler can no longer reach the context once it is freed.
static int cpld_release(struct inode *inode, struct file *file) {
  struct cpld_ioctl_ctx *ctx = (struct cpld_ioctl_ctx *)file->private_data;
  if (!ctx) {
    CPLD_ERR("null context passed to release\n");
    return -ENODEV;
  }
  unsigned long flags;
  spin_lock_irqsave(&cpld_virtual_lock, flags);
  // Clearing the owner also lets the next open claim the node. A context of the main node matches
  // neither pointer and passes through unchanged.
  if (ctx == cpld_virtual_cc_ctx) cpld_virtual_cc_ctx = NULL;
  else if (ctx == cpld_virtual_fp_ctx) cpld_virtual_fp_ctx = NULL;
  spin_unlock_irqrestore(&cpld_virtual_lock, flags);
  ctx->dev = NULL;
  file->private_data = NULL;
  kfree(ctx);
  return 0;
}

void cpld_virtual_cc_event(void) {
  unsigned long flags;
  spin_lock_irqsave(&cpld_virtual_lock, flags);
  // The lock keeps the owner from being freed during the store. The poll side takes the flag
  // without this lock, hence the single whole store here and the atomic exchange there.
  if (cpld_virtual_cc_ctx) ACCESS_ONCE(cpld_virtual_cc_ctx->event_pending) = 1;
  spin_unlock_irqrestore(&cpld_virtual_lock, flags);
  // The flag is set before the wake-up, so a woken poller finds it.
  wake_up_interruptible(&cpld_virtual_cc_user_sleep_q);
}

static unsigned int cpld_poll(struct file *file, poll_table *wait) {
  if (!file->private_data) {
    CPLD_ERR("null context passed poll\n");
    return (unsigned int)CPLD_LOAD_FAILED;
  }
  // The caller joins the queue before the event check; in the other order, an event arriving
  // between the two could be missed.
  poll_wait(file, &cpld_user_sleep_q, wait);
  return cpld_core_interrupt_current() ? POLLIN | POLLRDNORM : 0;
}

static unsigned int cpld_virtual_fru_poll(struct file *file, poll_table *wait) {
  struct cpld_ioctl_ctx *ctx = (struct cpld_ioctl_ctx *)file->private_data;
  if (!ctx) {
    CPLD_ERR("null context passed poll\n");
    return (unsigned int)CPLD_LOAD_FAILED;
  }
  if (ctx->wq) poll_wait(file, ctx->wq, wait);
  // Reading the flag also clears it, in one atomic step, so an event set meanwhile is not lost.
  // The flag does not count: two events before a poll give one POLLIN, and the next poll returns
  // 0.
  if (__atomic_exchange_n(&ctx->event_pending, 0, __ATOMIC_ACQ_REL)) {
    CPLD_INFO("Virtual FRU IRQ Event\n");
    return POLLIN | POLLRDNORM;
  }
  return 0;
}

static int cpld_fpga_devfops_mmap(struct file *file, struct vm_area_struct *vma) {
  fpga_pcie_set_name("cpld0");
  return fpga_pcie_map_bar(vma, __func__);
}

// ======== the dispatcher ========

static int cpld_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long arg) {
  // The command word carries its own type, number, direction and argument size. Type and number
  // are checked before the capability, so an unprivileged caller with a foreign command gets
  // -ENOTTY and not -EPERM.
  unsigned type = _IOC_TYPE(cmd), nr = _IOC_NR(cmd), size = _IOC_SIZE(cmd);
  if (type != CPLD_IOC_MAGIC) {
    CPLD_ERR("invalid ioctl type: type=%d number=%d\n", type, nr);
    return -ENOTTY;
  }
  if (nr < CPLD_IOC_FIRST_NR) {
    CPLD_ERR("invalid ioctl number: type=%d number=%d\n", type, nr);
    return -ENOTTY;
  }
  if (!capable(CAP_SYS_ADMIN)) {
    CPLD_INFO_AT(0, "cpld ioctl invalid permission\n");
    return -EPERM;
  }
  // Directions are named from the caller's side: IOC_OUT means the kernel writes to user memory,
  // hence VERIFY_WRITE. access_ok checks only the address range, so a handler's own copy can still
  // fault and must check its result.
  if ((cmd & IOC_OUT) && !access_ok(VERIFY_WRITE, (void __user *)arg, size)) {
    CPLD_ERR("address not writeable\n");
    return -EFAULT;
  }
  if ((cmd & IOC_IN) && !access_ok(VERIFY_READ, (void __user *)arg, size)) {
    CPLD_ERR("address not readable\n");
    return -EFAULT;
  }
  struct cpld_ioctl_ctx *ctx = (struct cpld_ioctl_ctx *)file->private_data;
  if (!ctx) {
    CPLD_ERR("invalid context\n");
    return -ENODEV;
  }
  if (!ctx->dev) {
    CPLD_ERR("invalid device\n");
    return -ENODEV;
  }
  // Separates a command that ran and failed from one that nobody knows, as ret alone could not. It
  // has no initial value, so cpld_core_process_ioctl must set it on every path.
  int handled;
  int ret = cpld_core_process_ioctl(cmd, arg, &handled);
  if (handled) return ret;
  CPLD_INFO("ioctl not found in subscribed list: type=%d number=%d\n", type, nr);
  // Reached only when the registry did not handle the command, so a registry entry takes
  // precedence over a case in the switch.
  ret = cpld_ioctl_rsp_switch(cmd, arg, &handled);
  if (handled) return ret;
  CPLD_INFO_AT(0, "ioctl not implemented: type=%d number=%d\n", type, nr);
  return -ENOTTY;
}

static long cpld_ioctl32(struct file *file, unsigned int cmd, unsigned long arg) {
  // Passing a NULL inode works because cpld_ioctl does not use that argument. The argument word
  // goes through unconverted, so 32-bit and 64-bit callers share the same record layouts.
  return cpld_ioctl(NULL, file, cmd, arg);
}

// The owner field keeps the module loaded while a file is open. Native and 32-bit callers end in
// the same dispatcher.
static const struct file_operations cpld_fops = {
    .owner = THIS_MODULE,
    .llseek = NULL,
    .read = NULL,
    .write = NULL,
    .poll = cpld_poll,
    .ioctl = cpld_ioctl,
    .unlocked_ioctl = NULL,
    .compat_ioctl = cpld_ioctl32,
    .mmap = cpld_fpga_devfops_mmap,
    .open = cpld_open,
    .flush = NULL,
    .release = cpld_release,
    .fsync = NULL,
    .fasync = NULL,
};

// Shares open and release with the main node, and those tell the nodes apart by minor number.
// Events are the only service here, so poll is the only other operation.
static const struct file_operations cpld_virtual_fru_fops = {
    .owner = THIS_MODULE,
    .llseek = NULL,
    .read = NULL,
    .write = NULL,
    .poll = cpld_virtual_fru_poll,
    .ioctl = NULL,
    .unlocked_ioctl = NULL,
    .compat_ioctl = NULL,
    .mmap = NULL,
    .open = cpld_open,
    .flush = NULL,
    .release = cpld_release,
    .fsync = NULL,
    .fasync = NULL,
};

// The fixed minors of these three devices are the values cpld_open switches on; a new node needs a
// case there too.
static struct miscdevice cpld_miscdev = {
    .minor = CPLD_MINOR,
    .name = cpld_name,
    .fops = &cpld_fops,
};
static struct miscdevice cpld_virtual_cc_miscdev = {
    .minor = CPLD_VIRTUAL_CC_MINOR,
    .name = "cpld-virtual-cc",
    .fops = &cpld_virtual_fru_fops,
};
static struct miscdevice cpld_virtual_fp_miscdev = {
    .minor = CPLD_VIRTUAL_FP_MINOR,
    .name = "cpld-virtual-fp",
    .fops = &cpld_virtual_fru_fops,
};

// ======== platform driver ========

static int cpld_probe(struct platform_device *pdev) {
  // The queue comes first because the node can be opened and polled as soon as misc_register
  // succeeds, and cpld_poll looks into the queue.
  int err = cpld_core_interrupt_init(CPLD_EVENT_POOL);
  if (err) {
    CPLD_ERR("Failed to initialize interrupt caching\n");
    return err;
  }
  err = misc_register(&cpld_miscdev);
  if (err) {
    CPLD_ERR("misc device register failed\n");
    goto fail_queue;
  }
  cpld_core_cp_sysfs_device_create_files();
  cpld_core_rp_device_create_files();
  cpld_rsp_create_files();
  err = misc_register(&cpld_virtual_cc_miscdev);
  if (err) {
    CPLD_ERR("misc virtual CC device register failed\n");
    goto fail_cpld;
  }
  err = misc_register(&cpld_virtual_fp_miscdev);
  if (err) {
    CPLD_ERR("misc virtual FP device register failed\n");
    goto fail_virtual_cc;
  }
  return 0;

// Each label undoes what succeeded before its jump and falls through to the next. A failure of the
// FP node enters here and unwinds everything; a failure of the CC node enters one label lower, as
// that node was never registered.
fail_virtual_cc:
  misc_deregister(&cpld_virtual_cc_miscdev);
fail_cpld:
  cpld_rsp_remove_files();
  cpld_core_remove_files();
  misc_deregister(&cpld_miscdev);
fail_queue:
  cpld_core_interrupt_exit();
  return err;
}

// A failed deregistration is logged and the rest still goes on. The event queue is left alone
// here; module cleanup releases it after the FPGA driver has exited.
static int cpld_remove(struct platform_device *pdev) {
  int err;
  cpld_rsp_remove_files();
  cpld_core_remove_files();
  if ((err = misc_deregister(&cpld_miscdev))) CPLD_ERR("failed to dereg device: %d\n", err);
  if ((err = misc_deregister(&cpld_virtual_cc_miscdev))) CPLD_ERR("failed to dereg virtual-cc device: %d\n", err);
  if ((err = misc_deregister(&cpld_virtual_fp_miscdev))) CPLD_ERR("failed to dereg virtual-fp device: %d\n", err);
  return 0;
}

// Platform matching goes by name, so the probe binds to the "cpld" device and not to the two
// virtual ones.
static struct platform_driver cpld_drv = {
    .probe = cpld_probe,
    .remove = cpld_remove,
    .driver = {.name = cpld_name, .owner = THIS_MODULE},
};

// ======== module start-up and unload ========

static void cpld_unregister_devices(void) {
  if (cpld_virtual_cc_dev) platform_device_unregister(cpld_virtual_cc_dev);
  if (cpld_virtual_fp_dev) platform_device_unregister(cpld_virtual_fp_dev);
  if (cpld_platform_dev) platform_device_unregister(cpld_platform_dev);
  cpld_virtual_fp_dev = cpld_virtual_cc_dev = cpld_platform_dev = NULL;
}

// The id -1 gives the device its bare name without a number. An error pointer is folded into NULL,
// so callers and cpld_unregister_devices need only a null test, at the price of the exact error
// code.
static struct platform_device *cpld_register_device(const char *name, const struct resource *res, unsigned n) {
  struct platform_device *pdev = platform_device_register_simple(name, -1, res, n);
  return IS_ERR(pdev) ? NULL : pdev;
}

// Fills the registry in layers, and the order matters: each removal loop runs before the next
// group is subscribed, so it cannot drop entries that a later group adds. A command left without
// an entry is passed on to cpld_ioctl_rsp_switch by the dispatcher.
static void cpld_fill_registry(void) {
  static constexpr u8 removed_non_rp[] = {0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94};
  static constexpr u8 removed_rp[] = {0xD7, 0xDC, 0xDB, 0xDA, 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xB7, 0xB8, 0xB9, 0xBA,
                                      0x8F, 0x90, 0x91, 0xB4, 0xB5, 0xB6, 0xD5, 0xD6, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF,
                                      0xD1, 0xD2, 0xD3, 0xCB, 0xCC, 0xCD, 0xCE, 0xC6, 0xC8, 0xC9, 0xC5};
  static constexpr u8 removed_fp[] = {0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0xB2, 0xB3, 0xA6, 0xA7, 0xA8};
  static_assert(sizeof removed_rp == 37 && sizeof removed_fp == 14);
  cpld_core_subscribe_ioctls();
  cpld_core_subscribe_non_rp_ioctls();
  for (u8 nr : removed_non_rp) cpld_core_remove_ioctl(nr);
  cpld_ioctl_rp_subscribe_ioctls();
  for (u8 nr : removed_rp) cpld_core_remove_ioctl(nr);
  cpld_ioctl_fp_subscribe_ioctls();
  for (u8 nr : removed_fp) cpld_core_remove_ioctl(nr);
  // Added after the last removal loop, so none of the lists can take it out again.
  cpld_core_add_ioctl(CPLD_IOCTCLKCTRLCONFIG, cpld_ioctl_hlvm_clk_ctrl_config);
}

static void cpld_unregister_notifiers(void) {
  if (atomic_notifier_chain_unregister(&panic_notifier_list, &cpld_panic_block))
    CPLD_ERR("Failed to register panic callback\n");
  if (unregister_reboot_notifier(&cpld_reboot_block)) CPLD_ERR("Failed to unregister reboot callback\n");
}

static int __init cpld_hvn_init_module(void) {
  int err;
  CPLD_INFO("cpld rsp module init\n");
  cpld_sysctl_hdr = register_sysctl_table(cpld_sysctl_root);
  if (qrsd_gbdtype != QRSD_BDTYPE_RP) {
    CPLD_ERR("unknown board type\n");
    err = CPLD_LOAD_FAILED;
    goto fail_sysctl;
  }
  CPLD_INFO("Registering panic callback\n");
  // A notifier that cannot be registered is logged, but loading goes on.
  if (atomic_notifier_chain_register(&panic_notifier_list, &cpld_panic_block))
    CPLD_ERR("Failed to register panic callback\n");
  CPLD_INFO("Registering reboot callback\n");
  if (register_reboot_notifier(&cpld_reboot_block)) CPLD_ERR("Failed to register reboot callback\n");

  // Covers the three device registrations below, since cpld_register_device returns no error code
  // of its own.
  err = CPLD_LOAD_FAILED;
  cpld_platform_dev = cpld_register_device(cpld_name, cpld_resources, ARRAY_SIZE(cpld_resources));
  if (!cpld_platform_dev) {
    CPLD_ERR("device register failed\n");
    goto fail_notifiers;
  }
  cpld_virtual_cc_dev = cpld_register_device("cpld-virtual-cc", NULL, 0);
  if (!cpld_virtual_cc_dev) {
    CPLD_ERR("virtual CC device register failed\n");
    goto fail_platform_dev;
  }
  cpld_virtual_fp_dev = cpld_register_device("cpld-virtual-fp", NULL, 0);
  if (!cpld_virtual_fp_dev) {
    CPLD_ERR("virtual FP device register failed\n");
    goto fail_virtual_cc_dev;
  }
  // Registering the driver runs cpld_probe for the "cpld" device. The probe attaches its files
  // through cpld_platform_dev, so that pointer must already be set.
  err = platform_driver_register(&cpld_drv);
  if (err < 0) {
    CPLD_ERR("driver register failed\n");
    goto fail_virtual_fp_dev;
  }
  // Without the FPGA the module stays loaded; its commands then have no window.
  fpga_pcie_init_module();
  cpld_fill_registry();
  // Requests bit 6. The result is dropped, so a failure here does not fail the load.
  cpld_ioctl_rsp_control_0_enable(0x40);
  return 0;

// Unwinds in reverse order by falling through, each failed step entering just below its own undo.
// For example, a failed FP device enters at fail_virtual_cc_dev and never touches the missing FP
// pointer.
fail_virtual_fp_dev:
  platform_device_unregister(cpld_virtual_fp_dev);
fail_virtual_cc_dev:
  platform_device_unregister(cpld_virtual_cc_dev);
fail_platform_dev:
  platform_device_unregister(cpld_platform_dev);
  cpld_virtual_fp_dev = cpld_virtual_cc_dev = cpld_platform_dev = NULL;
fail_notifiers:
  cpld_unregister_notifiers();
fail_sysctl:
  unregister_sysctl_table(cpld_sysctl_hdr);
  cpld_sysctl_hdr = NULL;
  return err;
}

static void __exit cpld_hvn_cleanup_module(void) {
  // The notifiers go first, so a panic or reboot no longer calls into a module that is being taken
  // apart.
  cpld_unregister_notifiers();
  unregister_sysctl_table(cpld_sysctl_hdr);
  if (qrsd_gbdtype == QRSD_BDTYPE_RP) qel_usb_callback_unregister(1);
  // Must precede the device removal: it runs cpld_remove, which still takes sysfs files off
  // cpld_platform_dev.
  platform_driver_unregister(&cpld_drv);
  cpld_unregister_devices();
  fpga_pcie_exit_module();
  cpld_core_interrupt_exit();
  CPLD_INFO("module cleanup\n");
}

module_init(cpld_hvn_init_module);
module_exit(cpld_hvn_cleanup_module);
