// Module parameters: the setters and getters of the standard types.
#include "linux/export.h"
#include "linux/kernel.h"
#include "linux/moduleparam.h"
#include "linux/slab.h"

extern "C" {

// Turns parameter text into a typed value behind kp->arg and prints it back. The integer types get
// their setter and getter from this macro, while bool, charp and fixed-buffer strings have pairs
// of their own. Setters return 0 or a negative errno and store only once the checks have passed,
// so a refused value leaves the old one in place. Base 0 lets the prefix pick the radix: "0x10"
// stores 16 and "010" stores 8. A newline may follow the number, so "12\n" passes while "12x" and
// "" give -EINVAL.
#define STANDARD_PARAM(name, type, format, conv)                              \
  EXPORT_SYMBOL(param_set_##name);                                            \
  EXPORT_SYMBOL(param_get_##name);                                            \
  int param_set_##name(const char *val, struct kernel_param *kp) {            \
    if (!val) return -EINVAL;                                                 \
    char *end;                                                                \
    type v = (type)conv(val, &end, 0);                                        \
    if (end == val || (*end && *end != '\n')) return -EINVAL;                 \
    *(type *)kp->arg = v;                                                     \
    return 0;                                                                 \
  }                                                                           \
  int param_get_##name(char *buffer, struct kernel_param *kp) {               \
    return sprintf(buffer, format, *(type *)kp->arg);                         \
  }

STANDARD_PARAM(short, short, "%hi", simple_strtol)
STANDARD_PARAM(ushort, unsigned short, "%hu", simple_strtoul)
STANDARD_PARAM(int, int, "%i", simple_strtol)
STANDARD_PARAM(uint, unsigned int, "%u", simple_strtoul)
STANDARD_PARAM(long, long, "%li", simple_strtol)
STANDARD_PARAM(ulong, unsigned long, "%lu", simple_strtoul)

EXPORT_SYMBOL(param_set_bool);
int param_set_bool(const char *val, struct kernel_param *kp) {
  bool v;
  // Unlike the integer setters, this takes a missing or empty text: naming the flag alone switches
  // it on.
  if (!val || !*val) v = true;
  else if (!strcmp(val, "1") || !strcmp(val, "y") || !strcmp(val, "Y")) v = true;
  else if (!strcmp(val, "0") || !strcmp(val, "n") || !strcmp(val, "N")) v = false;
  else return -EINVAL;
  *(bool *)kp->arg = v;
  return 0;
}

EXPORT_SYMBOL(param_get_bool);
int param_get_bool(char *buffer, struct kernel_param *kp) { return sprintf(buffer, "%c", *(bool *)kp->arg ? 'Y' : 'N'); }

EXPORT_SYMBOL(param_set_charp);
int param_set_charp(const char *val, struct kernel_param *kp) {
  if (!val) return -EINVAL;
  // A string of 1024 characters still passes; 1025 give -ENOSPC.
  if (strlen(val) > 1024) return -ENOSPC;
  // The string lives as long as the kernel: parameters are set once per load.
  char *copy = kstrdup(val, GFP_KERNEL);
  if (!copy) return -ENOMEM;
  *(char **)kp->arg = copy;
  return 0;
}

EXPORT_SYMBOL(param_get_charp);
int param_get_charp(char *buffer, struct kernel_param *kp) {
  const char *s = *(char **)kp->arg;
  return sprintf(buffer, "%s", s ? s : "(null)");
}

EXPORT_SYMBOL(param_set_copystring);
int param_set_copystring(const char *val, struct kernel_param *kp) {
  const struct kparam_string *kps = (const struct kparam_string *)kp->arg;
  // kp->arg points to a descriptor with the buffer and its size, not to the value itself. The + 1
  // is the terminator: with maxlen 8, seven characters fit and eight are refused, which keeps the
  // strcpy below within the buffer.
  if (strlen(val) + 1 > kps->maxlen) {
    printk(KERN_ERR "%s: string doesn't fit in %u chars.\n", kp->name, kps->maxlen - 1);
    return -ENOSPC;
  }
  strcpy(kps->string, val);
  return 0;
}

EXPORT_SYMBOL(param_get_string);
int param_get_string(char *buffer, struct kernel_param *kp) {
  const struct kparam_string *kps = (const struct kparam_string *)kp->arg;
  return (int)strlcpy(buffer, kps->string, kps->maxlen);
}

}  // extern "C"
