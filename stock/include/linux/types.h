/*
 * Sets physical and DMA addresses at 32 bits, resource sizes at 64, and gives C code bool.
 */
#pragma once
#include "linux/compiler.h"
#include "uapi/linux/types.h"

typedef unsigned int gfp_t;
typedef u32 phys_addr_t;
typedef u64 resource_size_t;
typedef u32 dma_addr_t;
typedef unsigned char u_char;
typedef unsigned long ulong;
typedef unsigned int uint;
typedef unsigned char uchar;
typedef unsigned short ushort;

#ifndef __cplusplus
#include <stdbool.h>
#endif
