// A test module that needs tmod_export.
#include "linux/module.h"
#include "tmod.h"

static int __init tmod_user_init(void) {
  printk(KERN_INFO "tmod_user: value %d\n", tmod_value());
  return 0;
}
static void __exit tmod_user_exit(void) {}
module_init(tmod_user_init);
module_exit(tmod_user_exit);
MODULE_LICENSE("GPL");
