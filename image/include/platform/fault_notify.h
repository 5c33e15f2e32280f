#pragma once
// Fault notification: a process that asked for it (prctl PR_SET_FAULT_NOTIFY,
// or a root writer of /proc/<pid>/fault_notify) gets SIGUSR1 from a child that
// is dying of a fatal signal, before the child's core is written.
#include "linux/fs.h"

#ifdef __cplusplus
extern "C" {
#endif
// /proc/<pid>/fault_notify: the flag of the process's leader.
extern const struct file_operations proc_fault_notify_operations;

// prctl PR_SET_FAULT_NOTIFY: sets the caller's flag; -EPERM without CAP_SYS_ADMIN.
long prctl_set_fault_notify(void);

// The default-kill path of get_signal_to_deliver, after PF_SIGNALED is set and
// before the core-dump decision: tells a flagged real parent that the current
// task dies of signr, and lets it run once.
void fault_notify_parent(int signr);
#ifdef __cplusplus
}
#endif
