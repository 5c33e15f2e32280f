// Linked into every module: its module record and the bounds of its export and
// parameter tables, handed to the loader.
#include "linux/module.h"
#include "linux/module_sections.h"

extern "C" {

struct module __this_module;

__attribute__((visibility("protected"))) const struct module_glue *__module_glue(void) {
  static const struct module_glue glue = {
      &__this_module,   __start___ksymtab, __stop___ksymtab, __start___ksymtab_gpl,
      __stop___ksymtab_gpl, __start___param,  __stop___param,
  };
  return &glue;
}

}  // extern "C"
