#pragma once
// The exiting-bay bits: two flags in byte 0x007 of the syspage that the
// process manager sets and clears through /proc/exiting_bays and that every
// process reads in its syspage.
#include "linux/fs.h"

#ifdef __cplusplus
extern "C" {
#endif
// /proc/exiting_bays, created by proc_root_init.
extern const struct file_operations proc_exiting_bays_operations;

// Applies a written value to the byte: with bit 0x80 set the bits (value & 3)
// are set, otherwise cleared. 0, or -EINTR when a signal came while waiting
// for syspage_exiting_bays_mutex (nothing is changed then).
int set_syspage_exiting_bays(long value);
#ifdef __cplusplus
}
#endif
