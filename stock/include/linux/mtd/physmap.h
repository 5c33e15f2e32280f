#pragma once
// The "physmap-flash" platform device: a flash bank at a fixed physical
// address, set up by the board before device initcalls run.
#include "linux/mtd/map.h"
#include "linux/mtd/partitions.h"

struct physmap_flash_data {
  unsigned int width;
  void (*set_vpp)(struct map_info *map, int on);
  unsigned int nr_parts;
  unsigned int pfow_base;
  struct mtd_partition *parts;
};

#ifdef __cplusplus
extern "C" {
#endif
void physmap_configure(unsigned long addr, unsigned long size, int bankwidth,
                       void (*set_vpp)(struct map_info *map, int on));
void physmap_set_partitions(struct mtd_partition *parts, int num_parts);
#ifdef __cplusplus
}
#endif
