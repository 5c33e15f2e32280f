#pragma once
// The register record an exception saves (the PowerPC 32-bit layout).
#include "linux/types.h"
struct pt_regs {
  unsigned long gpr[32];
  unsigned long nip;
  unsigned long msr;
  unsigned long orig_gpr3;
  unsigned long ctr;
  unsigned long link;
  unsigned long xer;
  unsigned long ccr;
  unsigned long mq;
  unsigned long trap;
  unsigned long dar;
  unsigned long dsisr;
  unsigned long result;
};
#define MSR_PR_BIT 0x00004000UL
#define user_mode(regs) (((regs)->msr & MSR_PR_BIT) != 0)
#define instruction_pointer(regs) ((regs)->nip)
