/*
 * Turns a driver's variables into named parameters that can be set and read as text. Each
 * module_param places a kernel_param record in the __param section, where the records form an
 * array that can be walked. Setting one passes the text and the record to its set function, which
 * stores the value through arg; get does the reverse into a buffer.
 */
#pragma once
#include "linux/types.h"
struct kernel_param;
typedef int (*param_set_fn)(const char *val, struct kernel_param *kp);
typedef int (*param_get_fn)(char *buffer, struct kernel_param *kp);
struct kernel_param {
  const char *name;
  /* Mode of the parameter's sysfs file; 0 means no file. */
  u16 perm;
  u16 flags;
  param_set_fn set;
  param_get_fn get;
  void *arg;
};
struct kparam_string {
  unsigned int maxlen;
  char *string;
};
#ifdef __cplusplus
extern "C" {
#endif
int param_set_int(const char *val, struct kernel_param *kp);
int param_get_int(char *buffer, struct kernel_param *kp);
int param_set_uint(const char *val, struct kernel_param *kp);
int param_get_uint(char *buffer, struct kernel_param *kp);
int param_set_long(const char *val, struct kernel_param *kp);
int param_get_long(char *buffer, struct kernel_param *kp);
int param_set_ulong(const char *val, struct kernel_param *kp);
int param_get_ulong(char *buffer, struct kernel_param *kp);
int param_set_ushort(const char *val, struct kernel_param *kp);
int param_get_ushort(char *buffer, struct kernel_param *kp);
int param_set_short(const char *val, struct kernel_param *kp);
int param_get_short(char *buffer, struct kernel_param *kp);
int param_set_bool(const char *val, struct kernel_param *kp);
int param_get_bool(char *buffer, struct kernel_param *kp);
int param_set_charp(const char *val, struct kernel_param *kp);
int param_get_charp(char *buffer, struct kernel_param *kp);
int param_set_copystring(const char *val, struct kernel_param *kp);
int param_get_string(char *buffer, struct kernel_param *kp);
#ifdef __cplusplus
}
#endif
#define param_check_int(name, p)
#ifdef MODULE
/* A module's parameters carry bare names, while built-in code prefixes its own: debug in a driver
   foo becomes foo.debug. */
#define __MODULE_PARAM_PREFIX ""
#else
#define __MODULE_PARAM_PREFIX KBUILD_MODNAME "."
#endif
/* Nothing refers to the record by name, so the used attribute keeps it from being dropped; the
   fixed alignment keeps the section free of gaps between records. */
#define module_param_call(_name, _set, _get, _arg, _perm)                                  \
  static const char __param_str_##_name[] = __MODULE_PARAM_PREFIX #_name;                   \
  static struct kernel_param __param_##_name                                                \
      __attribute__((used, section("__param"), aligned(sizeof(void *)))) = {                \
          .name = __param_str_##_name, .perm = _perm, .flags = 0, .set = _set, .get = _get, \
          .arg = (void *)(_arg)}
/* The type is pasted into the function names, so int selects param_set_int and param_get_int. It
   must match the variable's real type, as arg is a void pointer and param_check_int checks
   nothing. */
#define module_param_named(name, value, type, perm) \
  module_param_call(name, param_set_##type, param_get_##type, &value, perm)
#define module_param(name, type, perm) module_param_named(name, name, type, perm)
/* Here arg points to a kparam_string rather than the buffer, so that the setter also knows the
   buffer's capacity. */
#define module_param_string(name, _string, _len, perm)                                      \
  static struct kparam_string __param_string_##name = {.maxlen = _len, .string = _string}; \
  module_param_call(name, param_set_copystring, param_get_string, &__param_string_##name, perm)
/* Describing debug as "level" yields the .modinfo string parm=debug:level. */
#define MODULE_PARM_DESC(_parm, desc) __MODULE_INFO(parm, _parm, #_parm ":" desc)
