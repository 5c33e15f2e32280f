// Small memory helpers: a kmalloc'd copy of a string.
#include "linux/export.h"
#include "linux/kernel.h"
#include "linux/slab.h"
#include "linux/string.h"

EXPORT_SYMBOL(kstrdup);
char *kstrdup(const char *s, unsigned int gfp) {
  if (!s) return NULL;
  size_t len = strlen(s) + 1;
  char *buf = (char *)kmalloc(len, gfp);
  if (buf) memcpy(buf, s, len);
  return buf;
}
