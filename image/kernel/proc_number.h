#pragma once
// A number written to one of the platform's proc files.
#include <cctype>

#include "linux/kernel.h"

// A long with base detection (decimal, 0x hexadecimal, 0 octal) at the start
// of the NUL-terminated buf, and a newline right after it: the characters
// taken, or 0 when buf starts with no number (a sign alone is none).
static inline size_t proc_parse_number(const char *buf, long *val) {
  char *end;
  *val = simple_strtol(buf, &end, 0);
  bool digits = false;
  for (const char *p = buf; p < end; p++) digits |= isdigit((unsigned char)*p) != 0;
  if (!digits) {
    *val = 0;
    return 0;
  }
  if (*end == '\n') end++;
  return (size_t)(end - buf);
}
