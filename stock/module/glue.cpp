// Linked into every module: its module record and the bounds of its export and
// parameter tables, handed to the loader.
#include "linux/module.h"
#include "linux/module_sections.h"

extern "C" {

struct module __this_module;

__attribute__((visibility("protected"))) const struct module_glue *__module_glue(void) {
  static const struct module_glue glue = {
      .mod = &__this_module,
      .syms = __start___ksymtab,
      .syms_end = __stop___ksymtab,
      .gpl_syms = __start___ksymtab_gpl,
      .gpl_syms_end = __stop___ksymtab_gpl,
      .kp = __start___param,
      .kp_end = __stop___param,
  };
  return &glue;
}

}  // extern "C"
