#pragma once
#include "linux/types.h"
#define SPRN_PVR 0x11f
#define SPRN_SVR 0x3ff
#define SPRN_PIR 0x11e
#ifdef __cplusplus
extern "C" {
#endif
// Reads a special-purpose register of the core the calling thread stands for.
unsigned long mfspr(unsigned int spr);
#ifdef __cplusplus
}
#endif
