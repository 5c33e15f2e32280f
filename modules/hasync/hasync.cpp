// Stand-in of the redundancy-switchover module: it takes the CPLD driver's
// switchover requests and counts them.
#include "linux/kernel.h"
#include "linux/module.h"

#include "asm/atomic.h"
#include "hasync.h"

static atomic_t hasync_switchovers = ATOMIC_INIT(0);

EXPORT_SYMBOL(cpld_ha_switchover_event);
int cpld_ha_switchover_event(void) {
  int n = atomic_inc_return(&hasync_switchovers);
  printk(KERN_INFO "hasync: switchover requested (%d)\n", n);
  return 0;
}

EXPORT_SYMBOL(hasync_switchover_count);
int hasync_switchover_count(void) { return atomic_read(&hasync_switchovers); }

static int __init hasync_init(void) { return 0; }
static void __exit hasync_exit(void) {}
module_init(hasync_init);
module_exit(hasync_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("redundancy switchover (stand-in)");
