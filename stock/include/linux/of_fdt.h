/*
 * Declares access to the flattened device tree blob, where a node is an unsigned long rather than
 * a device_node, and a scan driven by a callback.
 */
#pragma once
#include "linux/types.h"
#define OF_DT_HEADER 0xd00dfeed
#ifdef __cplusplus
extern "C" {
#endif
extern void *initial_boot_params;  // the flattened tree the kernel was started with
int of_scan_flat_dt(int (*it)(unsigned long node, const char *uname, int depth, void *data), void *data);
void *of_get_flat_dt_prop(unsigned long node, const char *name, unsigned long *size);
int of_flat_dt_is_compatible(unsigned long node, const char *name);
unsigned long of_get_flat_dt_root(void);
#ifdef __cplusplus
}
#endif
