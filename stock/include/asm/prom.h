#pragma once
#include "linux/of.h"
#include "linux/of_fdt.h"
#ifdef __cplusplus
extern "C" {
#endif
SIM_API void early_init_devtree(void *params);
phys_addr_t get_immrbase(void);
int early_init_dt_scan_chosen_ppc(unsigned long node, const char *uname, int depth, void *data);
extern unsigned long memory_limit;
extern unsigned long crashk_res_start;
extern unsigned long crashk_res_end;
// The first cell of the node's index-th interrupt specifier (two cells each on
// the MPIC), mapped on the default interrupt host.
unsigned int irq_of_parse_and_map(struct device_node *dev, int index);
#ifdef __cplusplus
}
#endif
