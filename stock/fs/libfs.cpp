// Helpers for simple file systems and the pseudo trees.
#include <stdarg.h>
#include <stdio.h>

#include "fs/vfs.h"
#include "linux/export.h"
#include "linux/slab.h"
#include "linux/uaccess.h"

// Serves reads from a kernel buffer and formats strings into kmalloc memory that the caller frees.
EXPORT_SYMBOL(simple_read_from_buffer);
ssize_t simple_read_from_buffer(void __user *to, size_t count, loff_t *ppos, const void *from, size_t available) {
  loff_t pos = *ppos;
  size_t ret;
  if (pos < 0) return -EINVAL;
  if ((size_t)pos >= available || !count) return 0;
  if (count > available - pos) count = available - pos;
  ret = copy_to_user(to, (const char *)from + pos, count);
  // A partial copy succeeds: if 10 of 100 bytes stay uncopied, *ppos advances by 90.
  if (ret == count) return -EFAULT;
  count -= ret;
  *ppos = pos + count;
  return count;
}

char *kvasprintf_k(const char *fmt, va_list ap) {
  va_list aq;
  // Measuring uses up its va_list, so ap is kept for the second pass.
  va_copy(aq, ap);
  int len = vsnprintf(NULL, 0, fmt, aq);
  va_end(aq);
  if (len < 0) return NULL;
  char *p = (char *)kmalloc(len + 1, GFP_KERNEL);
  if (p) vsnprintf(p, len + 1, fmt, ap);
  return p;
}
