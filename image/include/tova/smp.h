#pragma once
// The second core's bring-up through the boot monitor's spin table.
#include "linux/types.h"

// Spin-table entry (ePAPR, big endian, 0x20 bytes).
#define SPIN_ENTRY_ADDR_HI 0x00
#define SPIN_ENTRY_ADDR_LO 0x04
#define SPIN_ENTRY_R3_HI 0x08
#define SPIN_ENTRY_R3_LO 0x0c
#define SPIN_ENTRY_PIR 0x14
#define SPIN_ENTRY_SIZE 0x20

#ifdef __cplusplus
extern "C" {
#endif
extern u64 epapr_tbl[2];
extern u64 cpu_spin_addr;
// The board's step in mpc85xx_smp_init: the CPU nodes' spin-table properties.
void tova_smp_add_cpu_properties(void);
void smp_85xx_kick_cpu(int nr);
u32 smp_85xx_swap_bootpg(u32 bptr);
#ifdef __cplusplus
}
#endif
