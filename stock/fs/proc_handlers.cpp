// The proc_handler routines of sysctl entries: vectors of ints, unsigned
// ints and unsigned longs (with bounds) and strings, read and written as text.
#include <ctype.h>

#include "linux/export.h"
#include "linux/kernel.h"
#include "linux/string.h"
#include "linux/sysctl.h"
#include "linux/uaccess.h"

namespace {

// Room for the longest text built here: a tab, the 20 digits of a 64-bit ULONG_MAX and the closing
// NUL make 22.
#define TMPBUFLEN 22

// Converts one element between its stored form and a sign plus magnitude, in the direction write
// gives. A nonzero return makes do_proc_dointvec stop at that element.
typedef int (*int_conv_t)(bool *negp, unsigned long *lvalp, int *valp, int write, void *data);

// The int a written number gives: taken modulo 2^32 as the kernel does, so
// "-2147483648" is INT_MIN (negating it as an int would overflow).
int dointvec_value(bool neg, unsigned long lval) {
  unsigned int u = (unsigned int)lval;
  return (int)(neg ? 0u - u : u);
}

int do_proc_dointvec_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *data) {
  if (write) {
    *valp = dointvec_value(*negp, *lvalp);
  } else {
    int val = *valp;
    if (val < 0) {
      *negp = true;
      *lvalp = 0UL - (unsigned long)(long)val;  // INT_MIN's magnitude too
    } else {
      *negp = false;
      *lvalp = (unsigned long)val;
    }
  }
  return 0;
}

// Bounds for one int vector; a NULL pointer leaves that side open. The same pair applies to every
// element.
struct minmax_param {
  int *min;
  int *max;
};

int do_proc_dointvec_minmax_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *data) {
  minmax_param *param = (minmax_param *)data;
  if (write) {
    int val = dointvec_value(*negp, *lvalp);
    // Checked before the store, so a refused value leaves the old one in place.
    if ((param->min && *param->min > val) || (param->max && *param->max < val)) return -EINVAL;
    *valp = val;
  } else {
    return do_proc_dointvec_conv(negp, lvalp, valp, 0, NULL);
  }
  return 0;
}

int do_proc_douintvec_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *data) {
  if (write) {
    // valp really points to an unsigned int here, so 4294967295 is accepted, while 4294967296 or
    // any number with a minus sign is refused.
    if (*negp || *lvalp > UINT_MAX) return -EINVAL;
    *(unsigned int *)valp = (unsigned int)*lvalp;
  } else {
    *negp = false;
    *lvalp = *(unsigned int *)valp;
  }
  return 0;
}

// Moves s and left on together and stops at the first non-blank without consuming it. Fetching one
// byte at a time keeps it within the left bytes the caller gave.
int skip_space(const char __user *&s, size_t &left) {
  while (left) {
    char c;
    if (copy_from_user(&c, s, 1)) return -EFAULT;
    if (!isspace((unsigned char)c)) break;
    left--;
    s++;
  }
  return 0;
}

// Reads one number: 1 when one was read, 0 at the end of the numbers, <0 on a fault.
int get_number(const char __user *&s, size_t &left, bool *neg, unsigned long *val) {
  char buf[TMPBUFLEN], *p;
  size_t len = left;
  if (len > sizeof(buf) - 1) len = sizeof(buf) - 1;
  if (copy_from_user(buf, s, len)) return -EFAULT;
  buf[len] = 0;
  p = buf;
  *neg = false;
  // A lone "-" as the last byte is not taken as a sign, so the digit test below ends the vector
  // there.
  if (*p == '-' && left > 1) {
    *neg = true;
    p++;
  }
  if (*p < '0' || *p > '9') return 0;
  *val = simple_strtoul(p, &p, 0);
  len = p - buf;
  // A number must be followed by a blank, a NUL or the end of the input: "12x" gives 0, with s and
  // left unmoved.
  if ((len < left) && *p && !isspace((unsigned char)*p)) return 0;
  s += len;
  left -= len;
  return 1;
}

// The next number of a written vector, after blanks: as get_number.
int next_number(const char __user *&s, size_t &left, bool *neg, unsigned long *val) {
  if (skip_space(s, left)) return -EFAULT;
  if (!left) return 0;
  return get_number(s, left, neg, val);
}

int put_chars(char __user *&s, size_t &left, const char *buf) {
  size_t len = strlen(buf);
  // Text that doesn't fit is cut. left then reaches 0, which ends the caller's loop and leaves no
  // room for the newline.
  if (len > left) len = left;
  if (copy_to_user(s, buf, len)) return -EFAULT;
  left -= len;
  s += len;
  return 0;
}

// The end of a vector handler: a newline after what was read out, trailing
// blanks of what was written in, and the length and position consumed.
int finish_vector(int write, int first, char __user *&ws, const char __user *&rs, size_t left, size_t *lenp,
                  loff_t *ppos) {
  if (!write && !first && left) {
    if (put_user('\n', ws)) return -EFAULT;
    left--, ws++;
  }
  if (write) {
    // Counts the newline of "5\n" as consumed, so the length stays 2; otherwise a writer could
    // send the rest again and get -EINVAL for it.
    if (skip_space(rs, left)) return -EFAULT;
  }
  // first is still set only if no element was completed, as with blank input or a refused first
  // number.
  if (write && first) return -EINVAL;
  *lenp -= left;
  *ppos += *lenp;
  return 0;
}

int do_proc_dointvec(struct ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos,
                     int_conv_t conv, void *data) {
  int *i, vleft, first = 1;
  size_t left;
  char buf[TMPBUFLEN];

  // A read past position 0 returns no bytes, which is how a reader sees the end of file. A write
  // ignores the position and starts at the first element.
  if (!table->data || !table->maxlen || !*lenp || (*ppos && !write)) {
    *lenp = 0;
    return 0;
  }
  i = (int *)table->data;
  vleft = table->maxlen / sizeof(*i);
  left = *lenp;
  const char __user *rs = (const char __user *)buffer;
  char __user *ws = (char __user *)buffer;

  // first is cleared only when an element completes, not on a break. If a later number is refused,
  // the earlier ones stay stored and the call still succeeds.
  for (; left && vleft--; i++, first = 0) {
    if (write) {
      bool neg;
      unsigned long lval;
      int r = next_number(rs, left, &neg, &lval);
      if (r < 0) return r;
      if (r == 0) break;
      if (conv(&neg, &lval, i, 1, data)) break;
    } else {
      bool neg = false;
      unsigned long lval = 0;
      char *p = buf;
      if (!first) *p++ = '\t';
      if (conv(&neg, &lval, i, 0, data)) break;
      snprintf(p, sizeof(buf) - (p - buf), "%s%lu", neg ? "-" : "", lval);
      if (put_chars(ws, left, buf)) return -EFAULT;
    }
  }
  return finish_vector(write, first, ws, rs, left, lenp, ppos);
}

}  // namespace

EXPORT_SYMBOL(proc_dointvec);
int proc_dointvec(struct ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos) {
  return do_proc_dointvec(table, write, buffer, lenp, ppos, do_proc_dointvec_conv, NULL);
}

EXPORT_SYMBOL(proc_dointvec_minmax);
int proc_dointvec_minmax(struct ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos) {
  minmax_param param = {.min = (int *)table->extra1, .max = (int *)table->extra2};
  return do_proc_dointvec(table, write, buffer, lenp, ppos, do_proc_dointvec_minmax_conv, &param);
}

EXPORT_SYMBOL(proc_douintvec);
int proc_douintvec(struct ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos) {
  return do_proc_dointvec(table, write, buffer, lenp, ppos, do_proc_douintvec_conv, NULL);
}

EXPORT_SYMBOL(proc_dostring);
int proc_dostring(struct ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos) {
  char *data = (char *)table->data;
  size_t maxlen = table->maxlen;
  size_t len;
  if (!data || !maxlen || !*lenp) {
    *lenp = 0;
    return 0;
  }
  if (write) {
    const char __user *p = (const char __user *)buffer;
    len = 0;
    while (len < *lenp) {
      char c;
      if (copy_from_user(&c, p++, 1)) return -EFAULT;
      if (c == 0 || c == '\n') break;
      len++;
    }
    // Leaves a byte for the NUL: with maxlen 8, "abcdefghij" is stored as "abcdefg", yet the whole
    // written length counts as consumed.
    if (len >= maxlen) len = maxlen - 1;
    if (copy_from_user(data, buffer, len)) return -EFAULT;
    data[len] = 0;
    *ppos += *lenp;
  } else {
    len = strlen(data);
    if (len > maxlen) len = maxlen;
    // Position len is still valid, because the newline may be owed. "abc" read into 3 bytes leaves
    // the position at 3; the next read gives only the newline and moves it to 4, and the one after
    // ends the file.
    if (*ppos > (loff_t)len) {
      *lenp = 0;
      return 0;
    }
    data += *ppos;
    len -= *ppos;
    if (len > *lenp) len = *lenp;
    if (len)
      if (copy_to_user(buffer, data, len)) return -EFAULT;
    if (len < *lenp) {
      if (put_user('\n', ((char __user *)buffer) + len)) return -EFAULT;
      len++;
    }
    *lenp = len;
    *ppos += len;
  }
  return 0;
}

// Shares its parsing and finishing with the int vectors, but a skipped value counts as handled:
// writing a single out-of-range number succeeds and changes nothing.
EXPORT_SYMBOL(proc_doulongvec_minmax);
int proc_doulongvec_minmax(struct ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos) {
  unsigned long *i, *min, *max;
  int vleft, first = 1;
  size_t left;
  char buf[TMPBUFLEN];

  if (!table->data || !table->maxlen || !*lenp || (*ppos && !write)) {
    *lenp = 0;
    return 0;
  }
  i = (unsigned long *)table->data;
  min = (unsigned long *)table->extra1;
  max = (unsigned long *)table->extra2;
  vleft = table->maxlen / sizeof(unsigned long);
  left = *lenp;
  const char __user *rs = (const char __user *)buffer;
  char __user *ws = (char __user *)buffer;

  for (; left && vleft--; i++, first = 0) {
    if (write) {
      bool neg;
      unsigned long val;
      int r = next_number(rs, left, &neg, &val);
      if (r < 0) return r;
      if (r == 0) break;
      // Negative or out-of-range values are skipped, as 2.6.32 does.
      bool ok = !neg && !(min && val < *min) && !(max && val > *max);
      // extra1 and extra2 are arrays parallel to the data, one bound per element, so they advance
      // even when the value is skipped.
      if (min) min++;
      if (max) max++;
      if (ok) *i = val;
    } else {
      char *p = buf;
      if (!first) *p++ = '\t';
      snprintf(p, sizeof(buf) - (p - buf), "%lu", *i);
      if (put_chars(ws, left, buf)) return -EFAULT;
    }
  }
  return finish_vector(write, first, ws, rs, left, lenp, ppos);
}
