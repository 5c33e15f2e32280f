#pragma once
// The board's user ABI: the ioctls every file takes (PowerPC encodings).
#include "uapi/asm/ioctl.h"

#define PPC_FIOCLEX _IO('f', 1)
#define PPC_FIONCLEX _IO('f', 2)
#define PPC_FIONBIO _IOW('f', 126, int)
