#pragma once
// The board's user ABI: kexec_load's flags and segment record (32-bit).
#include "uapi/asm/compat.h"

#define PPC_KEXEC_ON_CRASH 0x00000001
#define PPC_KEXEC_PRESERVE_CONTEXT 0x00000002
#define PPC_KEXEC_ARCH_MASK 0xffff0000
#define PPC_KEXEC_ARCH_DEFAULT (0 << 16)
#define PPC_KEXEC_ARCH_PPC (20 << 16)
#define PPC_KEXEC_SEGMENT_MAX 16

// A segment as user space hands it over: the bytes at buf (bufsz of them) go
// to physical address mem, the rest of memsz zeroed.
struct ppc_kexec_segment {
  compat_uptr_t buf;
  compat_size_t bufsz;
  compat_ulong_t mem;
  compat_size_t memsz;
};
static_assert(sizeof(struct ppc_kexec_segment) == 16, "kexec_segment layout");
