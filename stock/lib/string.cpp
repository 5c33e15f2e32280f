// String helpers of the kernel beside the C library's.
#include <ctype.h>

#include "linux/export.h"
#include "linux/kernel.h"
#include "linux/string.h"

// Copies a string into a bounded buffer and trims whitespace in place, working in the caller's
// memory without allocating.
EXPORT_SYMBOL(strlcpy);
size_t strlcpy(char *dest, const char *src, size_t size) {
  size_t ret = strlen(src);
  if (size) {
    size_t len = ret >= size ? size - 1 : ret;
    memcpy(dest, src, len);
    dest[len] = '\0';
  }
  // A result of size or more means the copy was cut short.
  return ret;
}

EXPORT_SYMBOL(strim);
char *strim(char *s) {
  size_t size = strlen(s);
  if (!size) return s;
  char *end = s + size - 1;
  while (end >= s && isspace((unsigned char)*end)) end--;
  *(end + 1) = '\0';
  while (*s && isspace((unsigned char)*s)) s++;
  return s;
}
