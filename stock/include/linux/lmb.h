#pragma once
// Early memory: the regions of RAM and the ranges reserved before the page
// allocator exists.
#include "linux/types.h"
#define MAX_LMB_REGIONS 128
struct lmb_property {
  u64 base;
  u64 size;
};
struct lmb_region {
  unsigned long cnt;
  u64 size;
  struct lmb_property region[MAX_LMB_REGIONS + 1];
};
struct lmb {
  unsigned long debug;
  u64 rmo_size;
  struct lmb_region memory;
  struct lmb_region reserved;
};
#ifdef __cplusplus
extern "C" {
#endif
extern SIM_API struct lmb lmb;
void lmb_init(void);
void lmb_analyze(void);
long lmb_add(u64 base, u64 size);
long lmb_reserve(u64 base, u64 size);
long lmb_free(u64 base, u64 size);
u64 lmb_alloc(u64 size, u64 align);
u64 lmb_phys_mem_size(void);
u64 lmb_end_of_DRAM(void);
int lmb_is_reserved(u64 addr);
#ifdef __cplusplus
}
#endif
