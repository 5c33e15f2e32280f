/*
 * Declares the callback that receives directory entries one at a time, and the entry type codes.
 */
#pragma once
#include "linux/types.h"
#include "uapi/linux/dirent.h"
typedef int (*filldir_t)(void *buf, const char *name, int namlen, loff_t offset, u64 ino, unsigned int d_type);

// Directory entry types.
#define DT_UNKNOWN 0
// The codes are a mode's file type bits shifted right by 12: a directory's 0x4000 gives 4.
#define DT_FIFO 1
#define DT_CHR 2
#define DT_DIR 4
#define DT_BLK 6
#define DT_REG 8
#define DT_LNK 10
#define DT_SOCK 12
static_assert(DT_UNKNOWN == PPC_DT_UNKNOWN && DT_FIFO == PPC_DT_FIFO && DT_CHR == PPC_DT_CHR && DT_DIR == PPC_DT_DIR &&
                  DT_BLK == PPC_DT_BLK && DT_REG == PPC_DT_REG && DT_LNK == PPC_DT_LNK && DT_SOCK == PPC_DT_SOCK,
              "the kernel's directory entry types are the board's");
