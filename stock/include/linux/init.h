/*
 * Registers boot-time functions and command-line handlers by placing small records in named linker
 * sections, with no call at run time. An initcall macro stores a function pointer in the section
 * of its level; __setup and early_param store a string, a handler and an early flag in
 * __setup_params. Boot code can then walk each section as an array.
 */
#pragma once
// Initcalls run by level at boot: 0 pure, 1 core, 2 postcore, 3 arch, 4 subsys,
// 5 fs, 6 device, 7 late. Console initcalls run earlier, from console_init.
#include "linux/compiler.h"
typedef int (*initcall_t)(void);
typedef void (*exitcall_t)(void);

// Pastes fn and id into the variable name: foo at level 6 becomes __initcall_foo6 in section
// "__initcall6". The used attribute keeps a static that no code refers to from being dropped.
#define __define_initcall(level, fn, id) \
  static initcall_t __initcall_##fn##id __attribute__((used, section("__initcall" level), aligned(sizeof(void *)))) = fn

#define pure_initcall(fn) __define_initcall("0", fn, 0)
#define core_initcall(fn) __define_initcall("1", fn, 1)
#define postcore_initcall(fn) __define_initcall("2", fn, 2)
#define arch_initcall(fn) __define_initcall("3", fn, 3)
#define subsys_initcall(fn) __define_initcall("4", fn, 4)
#define fs_initcall(fn) __define_initcall("5", fn, 5)
#define device_initcall(fn) __define_initcall("6", fn, 6)
#define late_initcall(fn) __define_initcall("7", fn, 7)
#define late_initcall_sync(fn) __define_initcall("7s", fn, 7s)
#define console_initcall(fn) \
  static initcall_t __initcall_##fn __attribute__((used, section("__con_initcall"), aligned(sizeof(void *)))) = fn
#define __initcall(fn) device_initcall(fn)

// Kernel command-line options handled by built-in code: __setup("name=", fn).
struct obs_kernel_param {
  const char *str;
  int (*setup_func)(char *);
  int early;
};
#define __setup_param(_str, unique_id, fn, _early)                                \
  static const char __setup_str_##unique_id[] = _str;                             \
  static struct obs_kernel_param __setup_##unique_id                              \
      __attribute__((used, section("__setup_params"), aligned(sizeof(void *)))) = { \
          .str = __setup_str_##unique_id, .setup_func = fn, .early = _early}
// The handler's name doubles as the unique id, so one handler can serve only one option per source
// file.
#define __setup(str, fn) __setup_param(str, fn, fn, 0)
#define early_param(str, fn) __setup_param(str, fn, fn, 1)

#ifndef MODULE
#define module_init(fn) device_initcall(fn)
// The pointer goes into no special section; it only keeps fn from counting as unused.
#define module_exit(fn) static exitcall_t __exitcall_##fn __attribute__((unused)) = fn
#endif

#ifdef __cplusplus
extern "C" {
#endif
extern char boot_command_line[];
#ifdef __cplusplus
}
#endif
