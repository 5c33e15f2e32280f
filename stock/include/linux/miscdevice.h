/*
 * Lets small character drivers share major 10, each registered with misc_register under its own
 * minor and file operations.
 */
#pragma once
#include "linux/fs.h"
#include "linux/device.h"
#include "uapi/linux/major.h"
#define MISC_MAJOR 10
/* Asks registration to choose a free minor, so this number itself is not a usable minor. */
#define MISC_DYNAMIC_MINOR 255
#define WATCHDOG_MINOR 130
struct miscdevice {
  int minor;
  const char *name;
  const struct file_operations *fops;
  struct list_head list;
  struct device *parent;
  struct device *this_device;
  const char *nodename;
};
#ifdef __cplusplus
extern "C" {
#endif
int misc_register(struct miscdevice *misc);
int misc_deregister(struct miscdevice *misc);
#ifdef __cplusplus
}
#endif
static_assert(MISC_MAJOR == PPC_MISC_MAJOR,
              "the kernel's misc major is the board's");
