/*
 * Splits a master flash device into partitions, each described by a size and an offset within the
 * master.
 */
#pragma once
#include "linux/mtd/mtd.h"

struct nand_ecclayout;
struct mtd_partition {
  const char *name;
  u64 size;
  u64 offset;
  u32 mask_flags;  // master flags to mask out for this partition
  struct nand_ecclayout *ecclayout;
};
// Stored in the unsigned 64-bit offset, -1 becomes all ones, so compare it as a u64.
#define MTDPART_OFS_APPEND (-1)
#define MTDPART_SIZ_FULL (0)

#ifdef __cplusplus
extern "C" {
#endif
int add_mtd_partitions(struct mtd_info *master, const struct mtd_partition *parts, int nbparts);
int del_mtd_partitions(struct mtd_info *master);
#ifdef __cplusplus
}
#endif
