/*
 * Builds the watchdog's request numbers from a base letter, a sequence number and the argument's
 * type, next to the record and option bits.
 */
#pragma once
// The board's user ABI: the watchdog device's ioctls (PowerPC encodings) and
// its identity record.
#include "asm/ioctl.h"
#include "uapi/asm/compat.h"

#define PPC_WATCHDOG_IOCTL_BASE 'W'

struct ppc_watchdog_info {
  compat_u32 options;           // the options the card supports
  compat_u32 firmware_version;
  unsigned char identity[32];
};
// 4 + 4 + 32 bytes; _IOR encodes this size in GETSUPPORT's number, so another layout would change
// the request itself.
static_assert(sizeof(struct ppc_watchdog_info) == 40, "watchdog_info layout");

#define PPC_WDIOC_GETSUPPORT _IOR(PPC_WATCHDOG_IOCTL_BASE, 0, struct ppc_watchdog_info)
#define PPC_WDIOC_GETSTATUS _IOR(PPC_WATCHDOG_IOCTL_BASE, 1, int)
#define PPC_WDIOC_GETBOOTSTATUS _IOR(PPC_WATCHDOG_IOCTL_BASE, 2, int)
#define PPC_WDIOC_GETTEMP _IOR(PPC_WATCHDOG_IOCTL_BASE, 3, int)
#define PPC_WDIOC_SETOPTIONS _IOR(PPC_WATCHDOG_IOCTL_BASE, 4, int)
#define PPC_WDIOC_KEEPALIVE _IOR(PPC_WATCHDOG_IOCTL_BASE, 5, int)
// Read and write: the int brings the timeout in and carries one back.
#define PPC_WDIOC_SETTIMEOUT _IOWR(PPC_WATCHDOG_IOCTL_BASE, 6, int)
#define PPC_WDIOC_GETTIMEOUT _IOR(PPC_WATCHDOG_IOCTL_BASE, 7, int)

#define PPC_WDIOF_SETTIMEOUT 0x0080
#define PPC_WDIOF_KEEPALIVEPING 0x8000
// Bits for SETOPTIONS's argument, unlike the WDIOF bits, which belong in options.
#define PPC_WDIOS_DISABLECARD 0x0001
#define PPC_WDIOS_ENABLECARD 0x0002

#define PPC_WATCHDOG_MINOR 130
