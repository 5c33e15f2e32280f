#pragma once
// The board's user ABI: the binary sysctl system call (_sysctl, number 149)
// and the numbers of the entries it reaches.
#include "uapi/asm/compat.h"

// The _sysctl call's record as the board's user space passes it: 32-bit pointers
// and sizes, big-endian.
struct ppc_sysctl_args {
  compat_uptr_t name;     // int[nlen]: the entry's path by number
  compat_int_t nlen;
  compat_uptr_t oldval;   // where the old value goes, or 0
  compat_uptr_t oldlenp;  // size_t: the room at oldval, then the old value's length
  compat_uptr_t newval;   // the new value, or 0
  compat_size_t newlen;
  compat_ulong_t __unused[4];
};
static_assert(sizeof(struct ppc_sysctl_args) == 40, "struct ppc_sysctl_args is ten words on ppc32");

#define PPC_CTL_MAXNAME 10

// Top-level directories.
#define PPC_CTL_KERN 1
#define PPC_CTL_VM 2
#define PPC_CTL_NET 3
#define PPC_CTL_FS 5
#define PPC_CTL_DEV 7

// kernel.
#define PPC_KERN_VERSION 4
#define PPC_KERN_SETUID_DUMPABLE 38  // fs.suid_dumpable
#define PPC_KERN_CORE_USES_PID 52
#define PPC_KERN_CORE_PATTERN 56

// vm: the syspage's entries.
#define PPC_VM_SYSPAGE_UADDR 36
#define PPC_VM_SYSPAGE_TZ_STRING 37
#define PPC_VM_SYSPAGE_LOG_LEVEL 38
#define PPC_VM_SYSPAGE_CHASSIS_TYPE 39
