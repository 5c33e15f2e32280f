/*
 * Names the protection and sharing values of mmap for kernel code, and stops the build if one
 * differs from the user ABI.
 */
#pragma once
// mmap and mprotect values: the board's user ABI.
#include "uapi/asm/mman.h"

#define PROT_NONE 0x0
#define PROT_READ 0x1
#define PROT_WRITE 0x2
#define PROT_EXEC 0x4
#define MAP_SHARED 0x01
#define MAP_PRIVATE 0x02
// A mask, not a type: MAP_PRIVATE | MAP_ANONYMOUS is 0x22, and masking leaves 0x2, MAP_PRIVATE.
#define MAP_TYPE 0x0f  // the sharing type's bits
#define MAP_FIXED 0x10
#define MAP_ANONYMOUS 0x20
static_assert(PROT_NONE == PPC_PROT_NONE && PROT_READ == PPC_PROT_READ && PROT_WRITE == PPC_PROT_WRITE &&
                  PROT_EXEC == PPC_PROT_EXEC && MAP_SHARED == PPC_MAP_SHARED && MAP_PRIVATE == PPC_MAP_PRIVATE &&
                  MAP_TYPE == PPC_MAP_TYPE && MAP_FIXED == PPC_MAP_FIXED && MAP_ANONYMOUS == PPC_MAP_ANONYMOUS,
              "the kernel's mmap values are the board's");
