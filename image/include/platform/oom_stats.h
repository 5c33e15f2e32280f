#pragma once
// OOM statistics: each kill of the out-of-memory killer is recorded, with a
// snapshot of the largest tasks taken at the first one; /proc/oom_stats shows
// them.
#include "linux/types.h"

struct task_struct;

// Called from __oom_kill_task for its victim, under tasklist_lock.
void oom_stats_record(struct task_struct *p);
