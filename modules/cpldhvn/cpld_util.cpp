// The command registry: 256 handler slots keyed by a command's number byte,
// filled at load by board class and read by every ioctl afterwards.
#include "linux/module.h"
#include "linux/uaccess.h"

#include "cpld_hvn.h"

#define CPLD_SRC "drivers/morix/cpld/common/cpld_util.c"
static int qel_drv_log_level;
module_param(qel_drv_log_level, int, 0);

static cpld_ioctl_fn ioctl_hash[256];

int cpld_core_add_ioctl(unsigned int cmd, cpld_ioctl_fn fn) {
  ioctl_hash[_IOC_NR(cmd)] = fn;
  return 0;
}

int cpld_core_remove_ioctl(unsigned int cmd) {
  ioctl_hash[_IOC_NR(cmd)] = NULL;
  return 0;
}

int cpld_core_process_ioctl(unsigned int cmd, unsigned long arg, int *handled) {
  cpld_ioctl_fn fn = ioctl_hash[_IOC_NR(cmd)];
  *handled = fn != NULL;
  return fn ? fn(arg) : 0;
}

// Records go to and come from the caller in one checked copy of exactly their
// size; the dispatcher's range test used the command's size field, which for
// several commands is not the record's.
int cpld_copy_out(unsigned long arg, const void *rec, size_t n) {
  return copy_to_user((void __user *)arg, rec, n) ? -EFAULT : 0;
}

int cpld_copy_in(void *rec, unsigned long arg, size_t n) {
  return copy_from_user(rec, (const void __user *)arg, n) ? -EFAULT : 0;
}

ssize_t cpld_reg_show(char *buf, const char *name, u32 off) {
  if (!cpld_iomem) return -ENODEV;
  return scnprintf(buf, PAGE_SIZE, "%s: %08X\n", name, cpld_get(off));
}

ssize_t cpld_reg_store(u32 off, const char *buf, size_t count) {
  if (!cpld_iomem) return -ENODEV;
  u32 val = (u32)simple_strtoul(buf, NULL, 16);
  cpld_lock_guard g;
  cpld_put(off, val);
  return (ssize_t)count;
}

void cpld_create_files(struct device *dev, struct device_attribute *const *attrs, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (device_create_file(dev, attrs[i])) CPLD_INFO("cannot create %s\n", attrs[i]->attr.name);
}

void cpld_remove_files(struct device *dev, struct device_attribute *const *attrs, size_t n) {
  for (size_t i = 0; i < n; i++) device_remove_file(dev, attrs[i]);
}

int cpld_change(u32 off, u32 clear, u32 set) {
  if (!cpld_iomem) return -ENODEV;
  cpld_lock_guard g;
  cpld_clrset(off, clear, set);
  return 0;
}

int cpld_get_locked(u32 off, u32 *val) {
  if (!cpld_iomem) return -ENODEV;
  cpld_lock_guard g;
  *val = cpld_get(off);
  return 0;
}
