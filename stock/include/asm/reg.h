#pragma once
#include "linux/types.h"
#define SPRN_PVR 0x11f
#define SPRN_SVR 0x3ff
#define SPRN_PIR 0x11e
#define SPRN_MCARU 569
#define SPRN_MCSR 572
#define SPRN_MCAR 573
// The Book-E timer: status and control, the time base (read and write
// numbers), and the scratch register the kernel keeps the current task's in.
#define SPRN_TSR 336
#define SPRN_TCR 340
#define SPRN_TBRL 268
#define SPRN_TBRU 269
#define SPRN_TBWL 284
#define SPRN_TBWU 285
#define SPRN_SPRG3 275
#define TCR_WP_MASK 0xc0000000UL
#define TCR_WRC_MASK 0x30000000UL
#define TCR_WIE 0x08000000UL
#define TCR_WPEXT_MASK 0x001e0000UL
#define TSR_ENW 0x80000000UL
#define TSR_WIS 0x40000000UL
#define TSR_WRS_MASK 0x30000000UL
// MSR bits.
#define MSR_CE 0x00020000UL
#define MSR_EE 0x00008000UL
#define MSR_PR 0x00004000UL
#define MSR_ME 0x00001000UL
#define MSR_RI 0x00000002UL
// MCSR causes (e500).
#define MCSR_MCP 0x80000000UL
#define MCSR_ICPERR 0x40000000UL
#define MCSR_DCP_PERR 0x20000000UL
#define MCSR_DCPERR 0x10000000UL
#define MCSR_BUS_IAERR 0x00000080UL
#define MCSR_BUS_RAERR 0x00000040UL
#define MCSR_BUS_WAERR 0x00000020UL
#define MCSR_BUS_IBERR 0x00000010UL
#define MCSR_BUS_RBERR 0x00000008UL
#define MCSR_BUS_WBERR 0x00000004UL
#define MCSR_BUS_IPERR 0x00000002UL
#define MCSR_BUS_RPERR 0x00000001UL
#ifdef __cplusplus
extern "C" {
#endif
// Reads a special-purpose register of the core the calling thread stands for.
unsigned long mfspr(unsigned int spr);
void mtspr(unsigned int spr, unsigned long val);
#ifdef __cplusplus
}
#endif
