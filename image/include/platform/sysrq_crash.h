#pragma once
// /proc/sysrq-crash: the board's crash on demand. The reason written stays in
// sysrq_crash_buf for a post-mortem reader of memory; the write never returns.
#include "linux/types.h"

#define SYSRQ_CRASH_BUF_LEN 1024

struct file_operations;

#ifdef __cplusplus
extern "C" {
#endif
// Visible to the simulation's host side, which stands in for the
// post-mortem reader.
extern SIM_API char sysrq_crash_buf[SYSRQ_CRASH_BUF_LEN];
extern const struct file_operations proc_sysrq_crash_operations;
#ifdef __cplusplus
}
#endif
