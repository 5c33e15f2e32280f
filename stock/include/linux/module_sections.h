#pragma once
// Bounds of the tables the linker gathers in each object (the kernel image and
// every module): exports, GPL-only exports and parameters.
#include "linux/module.h"

extern "C" {
extern const struct kernel_symbol __start___ksymtab[] __attribute__((weak, visibility("hidden")));
extern const struct kernel_symbol __stop___ksymtab[] __attribute__((weak, visibility("hidden")));
extern const struct kernel_symbol __start___ksymtab_gpl[] __attribute__((weak, visibility("hidden")));
extern const struct kernel_symbol __stop___ksymtab_gpl[] __attribute__((weak, visibility("hidden")));
extern struct kernel_param __start___param[] __attribute__((weak, visibility("hidden")));
extern struct kernel_param __stop___param[] __attribute__((weak, visibility("hidden")));
}
