#pragma once
// The memory regions of the shared-memory punt module: five physically
// contiguous blocks reserved once at boot, while 8 MiB blocks can still be
// found, and exported by their kernel (direct-map) addresses. The kernel does
// nothing else with them; what they hold is the module's business.
#include "linux/types.h"

// Each region is 0x64D000 bytes (1613 pages), held in a block of 2^11 pages.
#define DRAVI_REGION_SIZE 0x64D000u
#define DRAVI_REGION_ORDER 11
#define DRAVI_APP_REGIONS 3

#ifdef __cplusplus
extern "C" {
#endif
// Each empty when its block could not be had at boot; set once, before any
// module can load.
extern void *dravi_region_start;                          // the active region
extern void *dravi_region_start_stby;                     // the standby region
extern void *dravi_region_start_app[DRAVI_APP_REGIONS];  // the application regions

// Reserves the five blocks; start_kernel calls it once, after syspage_init.
void dravi_region_init(void);
#ifdef __cplusplus
}
#endif
