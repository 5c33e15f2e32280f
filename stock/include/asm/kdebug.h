#pragma once
// The oops and the kernel's own faults (arch/traps.cpp, arch/fault.cpp).
#include "linux/types.h"
struct pt_regs;
#ifdef __cplusplus
extern "C" {
#endif
// Reports an oops and, as this board runs with panic_on_oops, panics.
void die(const char *str, struct pt_regs *regs, long err);
void bad_page_fault(struct pt_regs *regs, unsigned long address, int sig);
// A byte store of kernel code: to an address the kernel does not map, the
// kernel-mode data storage fault (an oops) instead of the store.
void kernel_store_byte(unsigned long kaddr, u8 val);
#ifdef __cplusplus
}
#endif
