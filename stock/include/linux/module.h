#pragma once
// Modules: loaded shared objects with an init and an exit, exports, parameters
// and a .modinfo section (license, description, version, dependencies) that the
// loader reads from the file before it maps the module.
#include "linux/export.h"
#include "linux/init.h"
#include "linux/kernel.h"
#include "linux/list.h"
#include "linux/moduleparam.h"
#include "linux/kobject.h"
#include "asm/atomic.h"

#define MODULE_NAME_LEN 56
enum module_state { MODULE_STATE_LIVE, MODULE_STATE_COMING, MODULE_STATE_GOING };

struct module {
  enum module_state state;
  struct list_head list;
  char name[MODULE_NAME_LEN];
  atomic_t refcnt;
  int (*init)(void);
  void (*exit)(void);
  const struct kernel_symbol *syms;
  unsigned int num_syms;
  const struct kernel_symbol *gpl_syms;
  unsigned int num_gpl_syms;
  struct kernel_param *kp;
  unsigned int num_kp;
  int gpl_compatible;
  struct list_head modules_which_use_me;  // struct module_use entries
  void *handle;  // the loaded object
  struct kobject *holders_dir;
  void *loader_data;  // the loader's own bookkeeping
};

#define __MODULE_INFO(tag, name, info)                                                        \
  static const char __mod_##tag##_##name[] __attribute__((used, section(".modinfo"), aligned(1))) = #tag "=" info
#define MODULE_INFO(tag, info) __MODULE_INFO(tag, tag, info)
#define MODULE_LICENSE(_license) MODULE_INFO(license, _license)
#define MODULE_AUTHOR(_author) MODULE_INFO(author, _author)
#define MODULE_DESCRIPTION(_d) MODULE_INFO(description, _d)
#define MODULE_VERSION(_v) MODULE_INFO(version, _v)
#define MODULE_ALIAS(_a) MODULE_INFO(alias, _a)
#define MODULE_DEVICE_TABLE(type, name)
#define MODULE_SOFTDEP(_s) MODULE_INFO(softdep, _s)

#ifdef MODULE
extern "C" struct module __this_module;
#define THIS_MODULE (&__this_module)
#define module_init(initfn) \
  extern "C" __attribute__((visibility("protected"))) int init_module(void) { return initfn(); }
#define module_exit(exitfn) \
  extern "C" __attribute__((visibility("protected"))) void cleanup_module(void) { exitfn(); }
#else
#define THIS_MODULE ((struct module *)0)
#endif

#ifdef __cplusplus
extern "C" {
#endif
int try_module_get(struct module *module);
void module_put(struct module *module);
void __module_get(struct module *module);
unsigned int module_refcount(struct module *mod);
struct module *__module_address(unsigned long addr);
struct module *__module_text_address(unsigned long addr);
const char *module_name_of(const struct module *mod);
#ifdef __cplusplus
}
#endif

// What each module object tells the loader about itself (filled by the module's
// own glue, see module/glue.cpp).
struct module_glue {
  struct module *mod;
  const struct kernel_symbol *syms, *syms_end;
  const struct kernel_symbol *gpl_syms, *gpl_syms_end;
  struct kernel_param *kp, *kp_end;
};
