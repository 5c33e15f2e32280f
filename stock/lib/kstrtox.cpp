// Parsing numbers from text: the simple_strto* family (stop at the first
// character that is not a digit of the base) and the strict forms, which take
// the whole string (one trailing newline allowed, as sysfs writes carry it).
#include <ctype.h>

#include "linux/errno.h"
#include "linux/export.h"
#include "linux/kernel.h"
#include "linux/string.h"

// Turns text into integers with one digit loop, simple_strtoull, which the other functions wrap.
// The narrower variants cast its result, and the strict forms use its end pointer to decide
// whether the string was consumed. No state is kept between calls.
EXPORT_SYMBOL(simple_strtoull);
unsigned long long simple_strtoull(const char *cp, char **endp, unsigned int base) {
  if (!base) {
    base = 10;
    if (*cp == '0') {
      base = 8;
      // The third character must be a hex digit before the prefix counts: "0x1f" gives 31, while
      // "0xg" stays octal, yields 0 and ends at the x.
      if ((cp[1] == 'x' || cp[1] == 'X') && isxdigit((unsigned char)cp[2])) {
        cp += 2;
        base = 16;
      }
    }
  } else if (base == 16 && cp[0] == '0' && (cp[1] == 'x' || cp[1] == 'X')) {
    cp += 2;
  }
  unsigned long long result = 0;
  for (;; cp++) {
    unsigned int v;
    char c = *cp;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else break;
    // A digit too large for the base ends the number, so "19" in base 8 gives 1.
    if (v >= base) break;
    result = result * base + v;
  }
  if (endp) *endp = (char *)cp;
  return result;
}

EXPORT_SYMBOL(simple_strtoul);
unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base) {
  return (unsigned long)simple_strtoull(cp, endp, base);
}

EXPORT_SYMBOL(simple_strtol);
long simple_strtol(const char *cp, char **endp, unsigned int base) {
  if (*cp == '-') return -(long)simple_strtoull(cp + 1, endp, base);
  return (long)simple_strtoull(cp, endp, base);
}

EXPORT_SYMBOL(strict_strtoul);
int strict_strtoul(const char *cp, unsigned int base, unsigned long *res) {
  *res = 0;
  size_t len = strlen(cp);
  if (len == 0) return -EINVAL;
  char *tail;
  unsigned long val = simple_strtoul(cp, &tail, base);
  if (tail == cp) return -EINVAL;
  // For "42\n" len is 3 and the tail offset 2, which passes; "42\n\n" does not.
  if ((size_t)(tail - cp) == len || ((size_t)(tail - cp) + 1 == len && *tail == '\n')) {
    *res = val;
    return 0;
  }
  return -EINVAL;
}

EXPORT_SYMBOL(strict_strtol);
int strict_strtol(const char *cp, unsigned int base, long *res) {
  int neg = *cp == '-';
  unsigned long v;
  int ret = strict_strtoul(cp + neg, base, &v);
  // On failure *res keeps its old value, whereas strict_strtoul zeroes its own.
  if (!ret) *res = neg ? -(long)v : (long)v;
  return ret;
}
