// The driver model's start-up, from the boot before the initcalls: the core's
// sysfs roots, then the platform bus.
#include "drivers/base.h"
#include "linux/kernel.h"

extern "C" void driver_init(void) {
  if (!devices_init()) return;
  if (platform_bus_init()) panic("driver_init: cannot register the platform bus");
}
