#pragma once
// A memory-mapped flash window and the chip probes that run on it.
#include "linux/mtd/mtd.h"

struct map_info {
  const char *name;
  unsigned long size;
  resource_size_t phys;
  void __iomem *virt;
  int bankwidth;
  void (*set_vpp)(struct map_info *map, int on);
  void *fldrv_priv;
};

#ifdef __cplusplus
extern "C" {
#endif
void simple_map_init(struct map_info *map);
struct mtd_info *do_map_probe(const char *name, struct map_info *map);
void map_destroy(struct mtd_info *mtd);
#ifdef __cplusplus
}
#endif
