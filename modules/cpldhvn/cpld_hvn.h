#pragma once
// The CPLD module's shared state and entry points between its objects: the
// front end (cpld_rsp*), the registry (cpld_util), the common core
// (cpld_core*), the FPGA driver (fpga_pcie) and the hand-off device (fpga_iomem).
#include "asm/io.h"
#include "asm/page.h"
#include "linux/device.h"
#include "linux/fs.h"
#include "linux/kernel.h"
#include "linux/platform_device.h"
#include "linux/spinlock.h"
#include "linux/types.h"
#include "linux/wait.h"
#include "tova/board.h"

#include "cpldhvn/cpld_ioctl.h"
#include "cpld_regs.h"

// Each object keeps its own message level `qel_drv_log_level`; its messages
// print through these, after the object has defined its level and source name.
// The level is set through /proc/sys while others log: it is read once, whole.
#define CPLD_ERR(fmt, ...)                                                                     \
  do {                                                                                         \
    if (ACCESS_ONCE(qel_drv_log_level) >= 0)                                                   \
      printk(KERN_ERR "%s:%s (line %d): " fmt, CPLD_SRC, __func__, __LINE__, ##__VA_ARGS__);  \
  } while (0)
#define CPLD_INFO_AS(fn, lvl, fmt, ...)                                        \
  do {                                                                         \
    if (ACCESS_ONCE(qel_drv_log_level) > (lvl)) printk(KERN_INFO "%s: " fmt, fn, ##__VA_ARGS__); \
  } while (0)
#define CPLD_INFO_AT(lvl, fmt, ...) CPLD_INFO_AS(__func__, lvl, fmt, ##__VA_ARGS__)
#define CPLD_INFO(fmt, ...) CPLD_INFO_AT(1, fmt, ##__VA_ARGS__)

// ---- register access (the window is BAR0 of the FPGA) ----
extern void __iomem *cpld_iomem;
static inline u32 __iomem *cpld_addr(u32 off) { return (u32 __iomem *)((char __iomem *)cpld_iomem + off); }
static inline u32 cpld_read(u32 __iomem *addr) { return in_be32(addr); }
static inline void cpld_write(u32 __iomem *addr, u32 val) { out_be32(addr, val); }
static inline u32 cpld_get(u32 off) { return cpld_read(cpld_addr(off)); }
static inline void cpld_put(u32 off, u32 val) { cpld_write(cpld_addr(off), val); }
// A read-modify-write of one register; the caller holds cpld_lock.
static inline u32 cpld_clrset(u32 off, u32 clear, u32 set) {
  u32 v = (cpld_get(off) & ~clear) | set;
  cpld_put(off, v);
  return v;
}
// One read-modify-write, or one read, under cpld_lock; -ENODEV without the window.
int cpld_change(u32 off, u32 clear, u32 set);
int cpld_get_locked(u32 off, u32 *val);
// A scoped hold of cpld_lock with interrupts saved.
struct cpld_lock_guard {
  unsigned long flags;
  cpld_lock_guard() { raw_spin_lock_irqsave(&cpld_lock, flags); }
  ~cpld_lock_guard() { raw_spin_unlock_irqrestore(&cpld_lock, flags); }
  cpld_lock_guard(const cpld_lock_guard &) = delete;
  cpld_lock_guard &operator=(const cpld_lock_guard &) = delete;
};

static inline int cpld_is_rp(void) { return qrsd_gbdtype == QRSD_BDTYPE_RP; }
static inline int cpld_subtype_26_28(void) { return qrsd_subtype >= 26 && qrsd_subtype <= 28; }
// Bits of a register value, and a checked copy of a whole record to the caller.
static inline u8 bit(u32 v, unsigned n) { return (u8)((v >> n) & 1); }
static inline u8 field(u32 v, unsigned lo, unsigned width) { return (u8)((v >> lo) & ((1u << width) - 1)); }
int cpld_copy_out(unsigned long arg, const void *rec, size_t n);
int cpld_copy_in(void *rec, unsigned long arg, size_t n);

// ---- per-open context (the front end) ----
struct cpld_ioctl_ctx {
  struct platform_device *dev;
  u32 event_pending;
  wait_queue_head_t *wq;
};

extern struct platform_device *cpld_platform_dev;
extern wait_queue_head_t cpld_user_sleep_q;
extern wait_queue_head_t cpld_virtual_cc_user_sleep_q;
extern wait_queue_head_t cpld_virtual_fp_user_sleep_q;
// The FPGA interrupt handler's virtual carrier-card event.
void cpld_virtual_cc_event(void);

// ---- registry (cpld_util) ----
typedef int (*cpld_ioctl_fn)(unsigned long arg);
int cpld_core_add_ioctl(unsigned int cmd, cpld_ioctl_fn fn);
int cpld_core_remove_ioctl(unsigned int cmd);
int cpld_core_process_ioctl(unsigned int cmd, unsigned long arg, int *handled);

// ---- interrupt event queue (cpld_core) ----
struct cpld_interrupt_event {
  struct list_head link;
  int type;
  u32 status;
  int extra;
  int seen;
};
int cpld_core_interrupt_init(int reserve);
void cpld_core_interrupt_exit(void);
void cpld_core_interrupt_enqueue(int type, u32 status, int extra);
struct cpld_interrupt_event *cpld_core_interrupt_current(void);
void cpld_core_interrupt_dequeue(struct cpld_interrupt_event *ev);
// One step under the queue lock: the captured status of a seen head of this type.
int cpld_core_interrupt_seen_status(int type, u32 *status);
// One step under the queue lock: removes a seen head of this type; 1 when removed.
int cpld_core_interrupt_remove_seen(int type);

// ---- core commands, subscriptions, panic and reboot (cpld_core) ----
int cpld_core_ioctl_get_version(unsigned long arg, int bcd);
void cpld_core_subscribe_ioctls(void);
void cpld_core_subscribe_non_rp_ioctls(void);
void cpld_ioctl_rp_subscribe_ioctls(void);
void cpld_ioctl_fp_subscribe_ioctls(void);
int cpld_ioctl_rp_chassis_control_enable(u32 mask);
int cpld_ioctl_rp_chassis_control_disable(u32 mask);
extern const u8 link_state_tbl[16][3];
int cpld_core_rp_panic_reboot(struct notifier_block *nb, unsigned long event, void *data);
extern u32 bypass_reboot_notification;
void cpld_core_set_log_level(int level);

// ---- core sysfs files and the debug sysctl (cpld_core_sysfs) ----
void cpld_core_cp_sysfs_device_create_files(void);
void cpld_core_rp_device_create_files(void);
void cpld_core_remove_files(void);
int cpld_log_level(struct ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos);
extern int cpld_debug;

// ---- front end: commands, sysfs (cpld_rsp_cmds, cpld_rsp_sysfs) ----
int cpld_ioctl_rsp_switch(unsigned int cmd, unsigned long arg, int *handled);
int cpld_ioctl_rsp_control_0_enable(unsigned long arg);
int cpld_ioctl_hlvm_clk_ctrl_config(unsigned long arg);
void cpld_rsp_create_files(void);
void cpld_rsp_remove_files(void);

// ---- FPGA driver (fpga_pcie) and hand-off device (fpga_iomem) ----
// A character device with its own class and one node (the "cpldpcie" and
// "brolvin" devices).
struct fpga_cdev {
  char name[12];
  dev_t devt;
  const struct file_operations *fops;
  struct cdev *cdev;
  struct dev_class *cls;
  struct device *device;
};
int fpga_create_devicefs(struct fpga_cdev *d, struct module *owner);
void fpga_destroy_devicefs(struct fpga_cdev *d);

int fpga_pcie_init_module(void);
void fpga_pcie_exit_module(void);
// Maps BAR0 of the FPGA into a user mapping (the "cpld" and "cpldpcie" maps).
int fpga_pcie_map_bar(struct vm_area_struct *vma, const char *fn);
void fpga_pcie_set_name(const char *name);
extern u8 dying_gasp_bool;

int fpga_iomem_init(void);
void fpga_iomem_cleanup(void);
struct fpga_cdev *fpga_iomem_create_device(void);
void fpga_iomem_disable(void);

// ---- register files in sysfs ("reg_" and the register's name) ----
// A show reads the register once without the lock; a store parses hexadecimal
// and writes the whole word under cpld_lock.
ssize_t cpld_reg_show(char *buf, const char *name, u32 off);
ssize_t cpld_reg_store(u32 off, const char *buf, size_t count);
#define CPLD_REG_SHOW(reg)                                                                 \
  static ssize_t show_##reg(struct device *dev, struct device_attribute *attr, char *buf) { \
    return cpld_reg_show(buf, #reg, CPLD_##reg);                                          \
  }
#define CPLD_REG_FILE_RO(reg) \
  CPLD_REG_SHOW(reg)          \
  static DEVICE_ATTR(reg_##reg, 0444, show_##reg, NULL);
#define CPLD_REG_FILE_RW(reg)                                                                             \
  CPLD_REG_SHOW(reg)                                                                                      \
  static ssize_t set_##reg(struct device *dev, struct device_attribute *attr, const char *buf, size_t count) { \
    return cpld_reg_store(CPLD_##reg, buf, count);                                                        \
  }                                                                                                       \
  static DEVICE_ATTR(reg_##reg, 0644, show_##reg, set_##reg);
// Creates or removes a table of attribute files on a device; creation failures are ignored.
void cpld_create_files(struct device *dev, struct device_attribute *const *attrs, size_t n);
void cpld_remove_files(struct device *dev, struct device_attribute *const *attrs, size_t n);
