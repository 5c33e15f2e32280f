#pragma once
// Commands of /dev/vatekmem and the record of ioctl 50, as user space passes
// them (board-layout fields, linux/compat.h).
#include "uapi/asm/compat.h"

// ioctl commands: plain numbers.
#define VATEK_IOMEM_IOC_START 10
#define VATEK_IOMEM_IOC_BIND 20
#define VATEK_IOMEM_IOC_POLLING 30
#define VATEK_IOMEM_IOC_SW_READ 40
#define VATEK_IOMEM_IOC_EOAM_READ 50

// ioctl 50's request in the caller's memory.
struct vatek_eoam_req {
  compat_uptr_t buf;  // where the words go
  compat_u32 count;   // words the buffer holds
};
static_assert(sizeof(struct vatek_eoam_req) == 8, "the EOAM request is two words");
