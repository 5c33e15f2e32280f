// Linked into every module: its module record and the bounds of its export and
// parameter tables, handed to the loader.
#include "linux/module.h"

extern "C" {

struct module __this_module;

extern const struct kernel_symbol __start___ksymtab[] __attribute__((weak, visibility("hidden")));
extern const struct kernel_symbol __stop___ksymtab[] __attribute__((weak, visibility("hidden")));
extern const struct kernel_symbol __start___ksymtab_gpl[] __attribute__((weak, visibility("hidden")));
extern const struct kernel_symbol __stop___ksymtab_gpl[] __attribute__((weak, visibility("hidden")));
extern struct kernel_param __start___param[] __attribute__((weak, visibility("hidden")));
extern struct kernel_param __stop___param[] __attribute__((weak, visibility("hidden")));

__attribute__((visibility("protected"))) const struct module_glue *__module_glue(void) {
  static const struct module_glue glue = {
      &__this_module,   __start___ksymtab, __stop___ksymtab, __start___ksymtab_gpl,
      __stop___ksymtab_gpl, __start___param,  __stop___param,
  };
  return &glue;
}

}  // extern "C"
