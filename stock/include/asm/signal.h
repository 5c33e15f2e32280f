#pragma once
// The signal set's size and the handler and mask-operation values of 32-bit
// PowerPC; the user side's twins are in uapi/asm/signal.h.
#include "uapi/asm/signal.h"

#define _NSIG 64
#define SIG_DFL 0UL  // sa_handler values, as user addresses
#define SIG_IGN 1UL
#define SIG_BLOCK 0  // sigprocmask's how
#define SIG_UNBLOCK 1
#define SIG_SETMASK 2

static_assert(_NSIG == PPC_NSIG && SIG_DFL == PPC_SIG_DFL && SIG_IGN == PPC_SIG_IGN && SIG_BLOCK == PPC_SIG_BLOCK &&
                  SIG_UNBLOCK == PPC_SIG_UNBLOCK && SIG_SETMASK == PPC_SIG_SETMASK,
              "the kernel's signal-set values are the board's");
