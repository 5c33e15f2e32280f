#pragma once
// The out-of-memory killer.
#include "linux/types.h"

// /proc/<pid>/oom_adj: OOM_DISABLE exempts the process; -16 to 15 scale its
// badness down or up.
#define OOM_DISABLE (-17)
#define OOM_ADJUST_MIN (-16)
#define OOM_ADJUST_MAX 15

struct task_struct;

#ifdef __cplusplus
extern "C" {
#endif
// Memory ran out for an allocation of 2^order pages: kill the worst process,
// or wait for the one already killed to exit.
void out_of_memory(gfp_t gfp_mask, int order);
// The killer runs for one shortage at a time: 1 when the caller may run it
// (clear_zonelist_oom afterwards), 0 when another task is running it.
int try_set_zone_oom(void);
void clear_zonelist_oom(void);
// A page fault that found no memory, when the allocator has not already run
// the killer for it.
void pagefault_out_of_memory(void);
// The badness score of a process (what /proc/<pid>/oom_score shows); uptime in seconds.
unsigned long badness(struct task_struct *p, unsigned long uptime);
#ifdef __cplusplus
}
#endif
