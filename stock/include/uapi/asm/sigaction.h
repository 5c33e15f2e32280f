#pragma once
// The board's user ABI: struct sigaction (rt_sigaction) as user memory holds it.
#include "uapi/asm/compat.h"
#include "uapi/asm/signal.h"

// A signal mask as user memory holds it (sigset_t, rt_sigprocmask and friends):
// signals 1-32, then 33-64.
struct ppc_sigset {
  compat_u32 sig[2];
};
static_assert(sizeof(struct ppc_sigset) == 8, "sigset_t is 64 bits on the board");

// struct sigaction as rt_sigaction reads and writes it: 20 bytes.
// (Its fields are unprefixed: the C library names sa_handler by a macro.)
struct ppc_sigaction {
  compat_u32 handler;
  compat_u32 flags;
  compat_u32 restorer;
  compat_u32 mask[2];  // signals 1-32, then 33-64
};
static_assert(sizeof(struct ppc_sigaction) == 20, "struct sigaction is 20 bytes on the board");
