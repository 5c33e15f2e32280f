#pragma once
// Memory-technology devices: a flash chip or a partition of one, numbered in
// the order they are added ("mtd%d"), listed in /proc/mtd.
#include "linux/types.h"

#define MTD_ABSENT 0
#define MTD_RAM 1
#define MTD_ROM 2
#define MTD_NORFLASH 3
#define MTD_WRITEABLE 0x400
#define MTD_BIT_WRITEABLE 0x800
#define MTD_CAP_NORFLASH (MTD_WRITEABLE | MTD_BIT_WRITEABLE)
#define MAX_MTD_DEVICES 32

struct module;
struct mtd_info {
  u_char type;
  u32 flags;
  u64 size;
  u32 erasesize;
  u32 writesize;
  const char *name;
  int index;
  int (*read)(struct mtd_info *mtd, loff_t from, size_t len, size_t *retlen, u_char *buf);
  void *priv;
  struct module *owner;
};

#ifdef __cplusplus
extern "C" {
#endif
int add_mtd_device(struct mtd_info *mtd);
int del_mtd_device(struct mtd_info *mtd);
struct mtd_info *get_mtd_device(struct mtd_info *mtd, int num);
void put_mtd_device(struct mtd_info *mtd);
#ifdef __cplusplus
}
#endif
