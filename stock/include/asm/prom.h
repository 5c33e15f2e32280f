#pragma once
#include "linux/of.h"
#include "linux/of_fdt.h"
#ifdef __cplusplus
extern "C" {
#endif
void early_init_devtree(void *params);
phys_addr_t get_immrbase(void);
int early_init_dt_scan_chosen_ppc(unsigned long node, const char *uname, int depth, void *data);
extern unsigned long memory_limit;
extern unsigned long crashk_res_start;
extern unsigned long crashk_res_end;
#ifdef __cplusplus
}
#endif
