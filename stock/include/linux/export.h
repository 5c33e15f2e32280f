#pragma once
// Exported symbols: an exported object gets default visibility (so that the
// dynamic linker can bind a module to it) and an entry in the export table that
// the module loader checks a module's imports against.
//
// EXPORT_SYMBOL(sym) stands before the definition of sym (after the header's
// declaration): GCC honours a visibility attribute on a later redeclaration,
// clang only on one that precedes the definition.
#include "linux/compiler.h"

struct kernel_symbol {
  const void *value;
  const char *name;
};

#define __KSYM_ENTRY(sym, sec)                                                              \
  extern "C" __attribute__((visibility("default"))) __typeof__(sym) sym;                    \
  extern "C" __attribute__((used, section(sec), aligned(sizeof(void *)))) const struct kernel_symbol \
      __ksymtab_##sym = {.value = (const void *)&sym, .name = #sym}

#define EXPORT_SYMBOL(sym) __KSYM_ENTRY(sym, "__ksymtab")
#define EXPORT_SYMBOL_GPL(sym) __KSYM_ENTRY(sym, "__ksymtab_gpl")
