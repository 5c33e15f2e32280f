#pragma once
// Platform data of a serial flash: its name, partitions and chip type.
struct mtd_partition;
struct flash_platform_data {
  char *name;
  struct mtd_partition *parts;
  unsigned int nr_parts;
  char *type;
};
