// A test module that reaches for a kernel-image variable that is not exported.
#include "linux/module.h"

extern "C" int tova_board_rev;

static int __init tmod_hidden_init(void) {
  printk(KERN_INFO "board rev %d\n", tova_board_rev);
  return 0;
}
module_init(tmod_hidden_init);
MODULE_LICENSE("GPL");
