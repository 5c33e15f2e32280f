// Formatting into a bounded buffer, as the kernel's printk and sysfs/proc
// show functions use it.
#include "linux/export.h"
#include "linux/kernel.h"

EXPORT_SYMBOL(vscnprintf);
int vscnprintf(char *buf, size_t size, const char *fmt, va_list args) {
  if (!size) return 0;
  int i = vsnprintf(buf, size, fmt, args);
  if (i < 0) return 0;
  return (size_t)i >= size ? (int)size - 1 : i;
}

EXPORT_SYMBOL(scnprintf);
int scnprintf(char *buf, size_t size, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int i = vscnprintf(buf, size, fmt, args);
  va_end(args);
  return i;
}
