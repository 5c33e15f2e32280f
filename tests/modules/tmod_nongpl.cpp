// A test module under a license that is not GPL-compatible, using a GPL-only export.
#include "linux/device.h"
#include "linux/module.h"

static int use_it;
module_param(use_it, int, 0);

static int __init tmod_nongpl_init(void) {
  if (use_it) device_create(NULL, NULL, 0, NULL, "never");
  return 0;
}
module_init(tmod_nongpl_init);
MODULE_LICENSE("Proprietary");
