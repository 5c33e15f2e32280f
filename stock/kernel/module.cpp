// The module loader: insmod and rmmod semantics over shared objects.
//
// Before a module is mapped, its file is read as ELF: the .modinfo section gives
// its license and dependencies, and every undefined dynamic symbol must be an
// export of the kernel image or of a loaded module (a GPL-only export only for a
// GPL-compatible module), or belong to the host's C and C++ runtime. Anything
// else is refused with "Unknown symbol", so a module cannot reach kernel code
// that is not exported. Modules are mapped with global scope so that later
// modules bind to their exports; unloading closes the object, and a new load
// starts from fresh module state.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "arch/machine.h"
#include "kernel/host/host.h"

#include "drivers/base.h"
#include "kernel/module.h"
#include "linux/capability.h"
#include "linux/export.h"
#include "linux/kobject.h"
#include "linux/module.h"
#include "linux/module_sections.h"
#include "linux/mutex.h"
#include "linux/proc_fs.h"
#include "linux/seq_file.h"
#include "linux/slab.h"
#include "linux/uaccess.h"
#include "linux/syscalls.h"
#include "sim/sim.h"

extern "C" {
// Loads and unloads modules and keeps the list of them. sys_init_module copies in the name and
// arguments, load_module checks and maps the file, sets its parameters and lists it, and then the
// module's init runs. sys_delete_module goes the other way, with exit first and unload_object
// after it. The module's state, its reference count and its users decide whether it may go.
// module_mutex covers list changes and loading but is dropped while init and exit run. The kernel
// command line goes through the same argument parser.
extern struct obs_kernel_param __start___setup_params[] __attribute__((weak, visibility("hidden")));
extern struct obs_kernel_param __stop___setup_params[] __attribute__((weak, visibility("hidden")));
}

namespace {

// One dependency between two modules. It sits on the target's modules_which_use_me list, where it
// blocks the target's removal, and in the user's loaded_extra, through which drop_uses frees it.
struct module_use {
  struct list_head list;
  struct module *user;    // the module that uses
  struct module *target;  // the module used
};

LIST_HEAD(modules);
DEFINE_MUTEX(module_mutex);
// Changes of the module list also take this lock, so that __module_address can
// walk the list from any context (the kernel uses RCU for those readers).
DEFINE_SPINLOCK(modules_list_lock);
char module_dir[4096] = RPBOARD_DEFAULT_MODULE_DIR;
struct kobject *module_kset;

struct param_attribute {
  struct kobj_attribute attr;
  struct kernel_param *kp;
};

// The loader's C++ state for a module, kept apart from struct module because that is cleared with
// memset. load_module sets it before the module is listed, and unload_object deletes it after
// unlinking.
struct loaded_extra {
  std::vector<param_attribute *> params;
  struct kobject *params_kobj = nullptr;
  std::vector<module_use *> uses;  // modules this one depends on
  const void *base = nullptr;      // where the object is mapped
};

// The string must match an entry exactly: "GPLv2", for example, is not compatible, and such a
// module is refused if it needs a GPL-only export.
bool license_is_gpl_compatible(const char *license) {
  static const char *const ok[] = {"GPL", "GPL v2", "GPL and additional rights", "Dual BSD/GPL",
                                   "Dual MIT/GPL", "Dual MPL/GPL"};
  for (const char *l : ok)
    if (!strcmp(license, l)) return true;
  return false;
}

const struct kernel_symbol *search(const struct kernel_symbol *start, const struct kernel_symbol *stop,
                                   const char *name) {
  for (const struct kernel_symbol *s = start; s && s < stop; s++)
    if (!strcmp(s->name, name)) return s;
  return nullptr;
}

// The kernel image's export tables by name, made on first use: the tables are
// fixed in the image, and each load looks up every undefined symbol of its
// module. Where a table names a symbol twice, its first entry is kept.
struct ksymtab_index {
  std::unordered_map<std::string_view, const struct kernel_symbol *> plain, gpl;
};

const ksymtab_index &kernel_exports() {
  // The initializer of a local static runs once even when callers race. The index is never freed,
  // and its keys point at the names in the image's tables.
  static const ksymtab_index *index = [] {
    ksymtab_index *x = new ksymtab_index;
    for (const struct kernel_symbol *s = __start___ksymtab; s && s < __stop___ksymtab; s++) x->plain.emplace(s->name, s);
    for (const struct kernel_symbol *s = __start___ksymtab_gpl; s && s < __stop___ksymtab_gpl; s++)
      x->gpl.emplace(s->name, s);
    return x;
  }();
  return *index;
}

// The export called `name`, with its owner (NULL: the kernel image).
const struct kernel_symbol *find_symbol(const char *name, struct module **owner, bool *gplonly) {
  const struct kernel_symbol *ks;
  *owner = nullptr;
  const ksymtab_index &kernel = kernel_exports();
  auto it = kernel.plain.find(name);
  if (it != kernel.plain.end()) {
    *gplonly = false;
    return it->second;
  }
  it = kernel.gpl.find(name);
  if (it != kernel.gpl.end()) {
    *gplonly = true;
    return it->second;
  }
  // A module is asked only for names that the kernel's own tables lack. The list is in load order
  // and the first match wins.
  struct module *mod;
  list_for_each_entry(mod, &modules, list) {
    if ((ks = search(mod->syms, mod->syms + mod->num_syms, name))) {
      *owner = mod;
      *gplonly = false;
      return ks;
    }
    if ((ks = search(mod->gpl_syms, mod->gpl_syms + mod->num_gpl_syms, name))) {
      *owner = mod;
      *gplonly = true;
      return ks;
    }
  }
  return nullptr;
}

struct module *find_module(const char *name) {
  struct module *mod;
  list_for_each_entry(mod, &modules, list) if (!strcmp(mod->name, name)) return mod;
  return nullptr;
}

// What the ELF file says: .modinfo strings and the undefined dynamic symbols.
struct elf_facts {
  std::vector<std::string> modinfo;
  std::vector<std::string> undefined;
};

int read_module_file(const char *path, elf_facts *out) {
  return host_module_file_read(
      path, [](void *ctx, const char *s, unsigned long n) { ((elf_facts *)ctx)->modinfo.emplace_back(s, n); },
      [](void *ctx, const char *name) { ((elf_facts *)ctx)->undefined.emplace_back(name); }, out);
}

// With the tag "license" the entry "license=GPL" gives "GPL". The '=' must follow the tag
// directly, so "license_x=1" does not match. The first match wins, and no match gives an empty
// string.
std::string modinfo_get(const elf_facts &f, const char *tag) {
  size_t n = strlen(tag);
  for (auto &s : f.modinfo)
    if (s.compare(0, n, tag) == 0 && s.size() > n && s[n] == '=') return s.substr(n + 1);
  return {};
}

// Runs `name=value` words against a parameter table: 0, -ENOENT for an unknown
// parameter (when `unknown_ok` is false), or the setter's error.
int parse_args(const char *doing, char *args, struct kernel_param *kp, unsigned num, bool unknown_ok) {
  // Works in place, cutting args into strings by writing zeros into it, so the caller must pass a
  // buffer it can spare. Parameters set before a failing word keep their new values.
  char *p = args;
  while (*p) {
    while (*p == ' ' || *p == '\t' || *p == '\n') p++;
    if (!*p) break;
    char *word = p;
    bool quoted = false;
    // A blank inside double quotes does not end the word: in a=1 b="x y" the second word is b="x
    // y", and its setter gets x y.
    while (*p && (quoted || (*p != ' ' && *p != '\t' && *p != '\n'))) {
      if (*p == '"') quoted = !quoted;
      p++;
    }
    if (*p) *p++ = 0;
    char *val = strchr(word, '=');
    if (val) {
      *val++ = 0;
      size_t l = strlen(val);
      if (l >= 2 && val[0] == '"' && val[l - 1] == '"') {
        val[l - 1] = 0;
        val++;
      }
    }
    struct kernel_param *found = nullptr;
    // The first parameter of that name takes the value, as parse_one does.
    for (unsigned i = 0; i < num && !found; i++)
      if (!strcmp(kp[i].name, word)) found = &kp[i];
    if (!found) {
      if (unknown_ok) continue;
      printk(KERN_ERR "%s: Unknown parameter `%s'\n", doing, word);
      return -ENOENT;
    }
    // A word without '=' reaches the setter with a NULL value.
    int err = found->set(val, found);
    if (err) {
      printk(KERN_ERR "%s: `%s' invalid for parameter `%s'\n", doing, val ? val : "", word);
      return err;
    }
  }
  return 0;
}

ssize_t param_attr_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf) {
  struct param_attribute *pa = container_of(attr, struct param_attribute, attr);
  if (!pa->kp->get) return -EPERM;
  int count = pa->kp->get(buf, pa->kp);
  // The added newline is counted: a getter that writes "12" and returns 2 makes this return 3.
  if (count > 0) {
    strcat(buf, "\n");
    count++;
  }
  return count;
}

ssize_t param_attr_store(struct kobject *kobj, struct kobj_attribute *attr, const char *buf, size_t len) {
  struct param_attribute *pa = container_of(attr, struct param_attribute, attr);
  if (!pa->kp->set) return -EPERM;
  char val[1024];
  size_t n = len < sizeof val - 1 ? len : sizeof val - 1;
  memcpy(val, buf, n);
  val[n] = 0;
  if (n && val[n - 1] == '\n') val[n - 1] = 0;
  int err = pa->kp->set(val, pa->kp);
  return err ? err : (ssize_t)len;
}

// A failure here does not fail the load: the module just has fewer files, and
// module_sysfs_teardown copes with whatever was made.
void module_sysfs_setup(struct module *mod, loaded_extra *x) {
  if (!module_kset) return;
  mod->holders_dir = kobject_create_and_add(mod->name, module_kset);
  if (!mod->holders_dir) return;
  for (unsigned i = 0; i < mod->num_kp; i++) {
    struct kernel_param *kp = &mod->kp[i];
    // A permission of 0 keeps a parameter out of sysfs. The parameters directory is made for the
    // first visible one, so a module without any has none.
    if (!kp->perm) continue;
    if (!x->params_kobj) x->params_kobj = kobject_create_and_add("parameters", mod->holders_dir);
    if (!x->params_kobj) return;
    param_attribute *pa = (param_attribute *)kzalloc(sizeof *pa, GFP_KERNEL);
    if (!pa) return;
    pa->kp = kp;
    pa->attr.attr.name = kp->name;
    pa->attr.attr.mode = kp->perm;
    pa->attr.show = param_attr_show;
    pa->attr.store = param_attr_store;
    if (sysfs_create_file(x->params_kobj, &pa->attr.attr)) {
      kfree(pa);
      continue;
    }
    x->params.push_back(pa);
  }
}

// Each file is removed before its attribute is freed, as the callbacks reach kp through it, and
// the directories go after their files.
void module_sysfs_teardown(struct module *mod, loaded_extra *x) {
  for (param_attribute *pa : x->params) {
    sysfs_remove_file(x->params_kobj, &pa->attr.attr);
    kfree(pa);
  }
  x->params.clear();
  if (x->params_kobj) kobject_put(x->params_kobj);
  x->params_kobj = nullptr;
  if (mod->holders_dir) kobject_put(mod->holders_dir);
  mod->holders_dir = nullptr;
}

// Takes the module off the user lists of the modules it depends on, so that they can be unloaded
// again. Both callers hold module_mutex.
void drop_uses(struct module *mod, loaded_extra *x) {
  for (module_use *u : x->uses) {
    list_del(&u->list);
    kfree(u);
  }
  x->uses.clear();
}

loaded_extra *extra_of(struct module *mod) { return (loaded_extra *)mod->loader_data; }

// The caller holds module_mutex. Undefined symbols are checked before the object is mapped, and
// the module is listed only when nothing can fail any more, so no error path has to take it off
// the list.
int load_module(const char *name, char *args) {
  if (strchr(name, '/') || !*name || strlen(name) >= MODULE_NAME_LEN) return -EINVAL;
  std::string path = std::string(module_dir) + "/" + name + ".so";
  elf_facts facts;
  int err = read_module_file(path.c_str(), &facts);
  if (err) return err;

  std::string license = modinfo_get(facts, "license");
  bool gpl = license_is_gpl_compatible(license.c_str());
  if (!gpl) {
    printk(KERN_WARNING "%s: module license '%s' taints kernel.\n", name, license.empty() ? "unspecified" : license.c_str());
    printk(KERN_WARNING "Disabling lock debugging due to kernel taint\n");
  }

  // The objects that hold the kernel and the machine code. A name that the host lookup finds in
  // one of them but that is not exported must still be refused.
  const void *kernel_base = host_object_base((const void *)&load_module);
  const void *machine_base = host_object_base(machine_object_address());
  std::vector<struct module *> deps;
  err = 0;
  for (const std::string &sym : facts.undefined) {
    struct module *owner;
    bool gplonly;
    const struct kernel_symbol *ks = find_symbol(sym.c_str(), &owner, &gplonly);
    if (ks && (!gplonly || gpl)) {
      if (owner) deps.push_back(owner);
      continue;
    }
    if (!ks) {
      void *p = host_object_symbol(NULL, sym.c_str());
      const void *base = p ? host_object_base(p) : nullptr;
      if (p && base != kernel_base && base != machine_base) continue;  // the host runtime
    }
    // Reached for an unknown name and for a GPL-only export wanted by an incompatible module. The
    // loop goes on, so one attempt reports each refused symbol.
    printk(KERN_WARNING "%s: Unknown symbol %s\n", name, sym.c_str());
    err = -ENOENT;
  }
  if (err) return err;

  void *handle = host_object_open(path.c_str());
  if (!handle) {
    printk(KERN_WARNING "%s: cannot map module: %s\n", name, host_object_error());
    return -ENOEXEC;
  }
  auto glue_fn = (const struct module_glue *(*)(void))host_object_symbol(handle, "__module_glue");
  const void *mod_base = glue_fn ? host_object_base((const void *)glue_fn) : nullptr;
  if (!glue_fn || mod_base == kernel_base) {
    printk(KERN_WARNING "%s: not a module\n", name);
    host_object_close(handle);
    return -ENOEXEC;
  }
  const struct module_glue *g = glue_fn();
  struct module *mod = g->mod;
  memset(mod, 0, sizeof *mod);
  strlcpy(mod->name, name, sizeof mod->name);
  mod->handle = handle;
  mod->gpl_compatible = gpl;
  mod->syms = g->syms;
  mod->num_syms = (unsigned)(g->syms_end - g->syms);
  mod->gpl_syms = g->gpl_syms;
  mod->num_gpl_syms = (unsigned)(g->gpl_syms_end - g->gpl_syms);
  mod->kp = g->kp;
  mod->num_kp = (unsigned)(g->kp_end - g->kp);
  INIT_LIST_HEAD(&mod->modules_which_use_me);
  atomic_set(&mod->refcnt, 0);
  void *init = host_object_symbol(handle, "init_module");
  void *exit = host_object_symbol(handle, "cleanup_module");
  // A lookup through the handle can also end in another object, such as a library it depends on,
  // so a function counts only if it lies in this module's own object.
  mod->init = init && host_object_base(init) == mod_base ? (int (*)(void))init : nullptr;
  mod->exit = exit && host_object_base(exit) == mod_base ? (void (*)(void))exit : nullptr;

  for (unsigned i = 0; i < mod->num_syms + mod->num_gpl_syms; i++) {
    // One index runs over both tables: with 3 plain and 2 GPL-only exports, i = 3 is gpl_syms[0].
    // The module is not listed yet, so it does not find its own exports as duplicates.
    const struct kernel_symbol *s = i < mod->num_syms ? &mod->syms[i] : &mod->gpl_syms[i - mod->num_syms];
    struct module *owner;
    bool gplonly;
    if (find_symbol(s->name, &owner, &gplonly)) {
      printk(KERN_ERR "%s: exports duplicate symbol %s (owned by %s)\n", name, s->name, owner ? owner->name : "kernel");
      host_object_close(handle);
      return -ENOEXEC;
    }
  }

  err = parse_args(name, args, mod->kp, mod->num_kp, false);
  if (err) {
    host_object_close(handle);
    return err;
  }

  loaded_extra *x = new loaded_extra;
  x->base = mod_base;
  mod->loader_data = x;
  for (struct module *d : deps) {
    bool have = false;
    // deps has an entry for each symbol, but a target gets one use: three symbols from the same
    // module still make a single entry.
    for (module_use *u : x->uses) have |= u->target == d;
    if (have) continue;
    module_use *u = (module_use *)kzalloc(sizeof *u, GFP_KERNEL);
    if (!u) {
      drop_uses(mod, x);
      delete x;
      host_object_close(handle);
      return -ENOMEM;
    }
    u->user = mod;
    u->target = d;
    list_add(&u->list, &d->modules_which_use_me);
    x->uses.push_back(u);
  }
  // It stays COMING until init has returned. sys_delete_module refuses a module in this state, so
  // it cannot be removed under its own init.
  mod->state = MODULE_STATE_COMING;
  unsigned long flags;
  spin_lock_irqsave(&modules_list_lock, flags);
  list_add_tail(&mod->list, &modules);
  spin_unlock_irqrestore(&modules_list_lock, flags);
  module_sysfs_setup(mod, x);
  return 0;
}

// The caller holds module_mutex. Unlinking comes first: __module_address reads the loaded_extra of
// listed modules under modules_list_lock, so x may be deleted only once the module is off the
// list.
void unload_object(struct module *mod) {
  loaded_extra *x = extra_of(mod);
  unsigned long flags;
  spin_lock_irqsave(&modules_list_lock, flags);
  list_del(&mod->list);
  spin_unlock_irqrestore(&modules_list_lock, flags);
  drop_uses(mod, x);
  module_sysfs_teardown(mod, x);
  delete x;
  // mod comes from the object's own glue and may vanish with the mapping, so the handle and the
  // path are taken from it before the close.
  void *handle = mod->handle;
  std::string path = std::string(module_dir) + "/" + mod->name + ".so";
  host_object_close(handle);
  if (host_object_mapped(path.c_str()))
    printk(KERN_WARNING "module %s: object still mapped after unload\n", path.c_str());
}

int modules_show(struct seq_file *m, void *v) {
  mutex_lock(&module_mutex);
  struct module *mod;
  list_for_each_entry(mod, &modules, list) {
    // A module foo used by a and b gives "foo 0 0 a,b, Live 0x00000000" when its count is 0;
    // without users a "-" stands in place of "a,b,".
    seq_printf(m, "%s 0 %u ", mod->name, module_refcount(mod));
    bool any = false;
    struct module_use *u;
    list_for_each_entry(u, &mod->modules_which_use_me, list) {
      seq_printf(m, "%s,", u->user->name);
      any = true;
    }
    seq_printf(m, "%s %s 0x00000000\n", any ? "" : "-",
               mod->state == MODULE_STATE_GOING ? "Unloading" : mod->state == MODULE_STATE_COMING ? "Loading" : "Live");
  }
  mutex_unlock(&module_mutex);
  return 0;
}

int modules_open(struct inode *inode, struct file *file) { return single_open(file, modules_show, NULL); }

const struct file_operations proc_modules_operations = {
    .owner = NULL, .llseek = seq_lseek, .read = seq_read, .open = modules_open, .release = single_release,
};

}  // namespace

extern "C" {

void modules_init(void) {
  module_kset = module_kobj;
  proc_create("modules", 0444, NULL, &proc_modules_operations);
}

void sim_set_module_dir(const char *dir) { strlcpy(module_dir, dir, sizeof module_dir); }

long sys_init_module(const char __user *uname, const char __user *uargs) {
  if (!capable(CAP_SYS_MODULE)) return -EPERM;
  char name[MODULE_NAME_LEN];
  long n = strncpy_from_user(name, uname, sizeof name);
  if (n < 0) return -EFAULT;
  // A result as large as the buffer means that no terminator fitted, so name must not be used as a
  // string.
  if (n >= (long)sizeof name) return -ENAMETOOLONG;
  char *args = (char *)kzalloc(4096, GFP_KERNEL);
  if (!args) return -ENOMEM;
  if (uargs) {
    n = strncpy_from_user(args, uargs, 4096);
    if (n < 0 || n >= 4096) {
      kfree(args);
      return n < 0 ? -EFAULT : -E2BIG;
    }
  }
  // The check and the load share one hold of the mutex, so two loads of the same name cannot both
  // pass the check.
  mutex_lock(&module_mutex);
  if (find_module(name)) {
    mutex_unlock(&module_mutex);
    kfree(args);
    return -EEXIST;
  }
  int err = load_module(name, args);
  kfree(args);
  if (err) {
    mutex_unlock(&module_mutex);
    return err;
  }
  struct module *mod = find_module(name);
  mutex_unlock(&module_mutex);

  // Runs without module_mutex, so init can read the module list or load another module without
  // blocking on it.
  int ret = mod->init ? mod->init() : 0;
  if (ret > 0) {
    printk(KERN_WARNING "%s: '%s'->init suspiciously returned %d, it should follow 0/-E convention\n"
                        "%s: loading module anyway...\n",
           __func__, mod->name, ret, __func__);
    ret = 0;
  }
  mutex_lock(&module_mutex);
  // A failed init unloads the module at once. Its exit is not called, so init has to undo its own
  // work before it returns an error.
  if (ret < 0) {
    mod->state = MODULE_STATE_GOING;
    unload_object(mod);
    mutex_unlock(&module_mutex);
    return ret;
  }
  mod->state = MODULE_STATE_LIVE;
  mutex_unlock(&module_mutex);
  return 0;
}

long sys_delete_module(const char __user *uname, unsigned int flags) {
  if (!capable(CAP_SYS_MODULE)) return -EPERM;
  char name[MODULE_NAME_LEN];
  long n = strncpy_from_user(name, uname, sizeof name);
  if (n < 0) return -EFAULT;
  if (n >= (long)sizeof name) return -ENOENT;
  mutex_lock(&module_mutex);
  struct module *mod = find_module(name);
  if (!mod) {
    mutex_unlock(&module_mutex);
    return -ENOENT;
  }
  if (!list_empty(&mod->modules_which_use_me) || mod->state != MODULE_STATE_LIVE) {
    mutex_unlock(&module_mutex);
    return -EWOULDBLOCK;
  }
  // An init without an exit leaves no way to undo the setup, so the module cannot be removed. One
  // with neither may go.
  if (mod->init && !mod->exit) {
    mutex_unlock(&module_mutex);
    return -EBUSY;
  }
  if (module_refcount(mod) != 0) {
    mutex_unlock(&module_mutex);
    return -EWOULDBLOCK;
  }
  // Set before the mutex is dropped: while exit runs unlocked, try_module_get fails and a second
  // removal is refused. The name stays taken until unload_object has run.
  mod->state = MODULE_STATE_GOING;
  mutex_unlock(&module_mutex);
  if (mod->exit) mod->exit();
  mutex_lock(&module_mutex);
  unload_object(mod);
  mutex_unlock(&module_mutex);
  return 0;
}

// NULL stands for built-in code, which cannot go away, so it succeeds without a count. Each
// success on a module needs a module_put, or sys_delete_module keeps refusing.
EXPORT_SYMBOL(try_module_get);
int try_module_get(struct module *module) {
  if (!module) return 1;
  if (module->state == MODULE_STATE_GOING) return 0;
  atomic_inc(&module->refcnt);
  return 1;
}

EXPORT_SYMBOL(__module_get);
void __module_get(struct module *module) {
  if (module) atomic_inc(&module->refcnt);
}

EXPORT_SYMBOL(module_put);
void module_put(struct module *module) {
  if (module) atomic_dec(&module->refcnt);
}

// The module whose object holds addr, NULL for the kernel image and anything else.
EXPORT_SYMBOL_GPL(__module_address);
// Compares object bases, so code and data addresses alike give the module. No reference is taken:
// the result is good only while something else keeps the module loaded.
struct module *__module_address(unsigned long addr) {
  const void *base = host_object_base((const void *)addr);
  if (!base) return NULL;
  struct module *found = NULL, *mod;
  unsigned long flags;
  spin_lock_irqsave(&modules_list_lock, flags);
  list_for_each_entry(mod, &modules, list) {
    if (extra_of(mod)->base == base) {
      found = mod;
      break;
    }
  }
  spin_unlock_irqrestore(&modules_list_lock, flags);
  return found;
}

EXPORT_SYMBOL_GPL(__module_text_address);
struct module *__module_text_address(unsigned long addr) { return __module_address(addr); }

EXPORT_SYMBOL(module_refcount);
unsigned int module_refcount(struct module *mod) { return (unsigned)atomic_read(&mod->refcnt); }

EXPORT_SYMBOL(module_name_of);
const char *module_name_of(const struct module *mod) { return mod ? mod->name : "kernel"; }

// The kernel command line: "module.param=value" words set parameters of
// built-in code; other words go to the __setup handlers.
int parse_builtin_params(const char *cmdline) {
  // Two copies, because parse_args cuts its own into pieces and the second pass needs the whole
  // line again.
  char *args = kstrdup(cmdline, GFP_KERNEL);
  if (!args) return -ENOMEM;
  char *copy = kstrdup(cmdline, GFP_KERNEL);
  parse_args("Booting kernel", args, __start___param, (unsigned)(__stop___param - __start___param), true);
  kfree(args);
  if (!copy) return -ENOMEM;
  for (char *p = copy, *word; (word = strsep(&p, " \t\n"));) {
    if (!*word) continue;
    for (struct obs_kernel_param *s = __start___setup_params; s && s < __stop___setup_params; s++) {
      size_t n = strlen(s->str);
      // A handler matches by prefix and gets the rest of the word: with str "foo=", the word foo=3
      // calls it with "3". Only the first match is called.
      if (!strncmp(word, s->str, n)) {
        s->setup_func(word + n);
        break;
      }
    }
  }
  kfree(copy);
  return 0;
}

}  // extern "C"
