#pragma once
#include "linux/types.h"
#ifdef __cplusplus
extern "C" {
#endif
extern unsigned long ppc_tb_freq;
extern unsigned long tb_ticks_per_jiffy;
u64 get_tb(void);
void generic_calibrate_decr(void);
#ifdef __cplusplus
}
#endif
