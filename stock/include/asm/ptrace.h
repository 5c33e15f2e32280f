#pragma once
// The register record an exception saves (the PowerPC 32-bit layout). It is
// what ptrace, signal frames and core files show the board's user space, so
// its fields hold the board's 32-bit words in the board's order.
#include "linux/types.h"
#include "linux/compat.h"
struct pt_regs {
  compat_ulong_t gpr[32];
  compat_ulong_t nip;
  compat_ulong_t msr;
  compat_ulong_t orig_gpr3;  // the first argument of a system call
  compat_ulong_t ctr;
  compat_ulong_t link;
  compat_ulong_t xer;
  compat_ulong_t ccr;
  compat_ulong_t mq;
  compat_ulong_t trap;  // the vector of the exception (0xc00: system call)
  compat_ulong_t dar;
  compat_ulong_t dsisr;
  compat_ulong_t result;  // a system call's result
};
static_assert(sizeof(struct pt_regs) == 176, "pt_regs is 44 words on ppc32");
// The register save area of a thread (linux/sched.h's thread_struct).
#define thread_user_regs(th) ((struct pt_regs *)(th)->user_regs_store)

// Word offsets in pt_regs (PTRACE_PEEKUSR takes them times 4).
#define PT_R1 1
#define PT_R3 3
#define PT_NIP 32
#define PT_MSR 33
#define PT_ORIG_R3 34
#define PT_CTR 35
#define PT_LNK 36
#define PT_XER 37
#define PT_CCR 38
#define PT_MQ 39
#define PT_TRAP 40
#define PT_DAR 41
#define PT_DSISR 42
#define PT_RESULT 43

#define MSR_PR_BIT 0x00004000UL
// The MSR of user mode on the e500: external interrupts, problem state,
// machine check, instruction and data address spaces 1.
#define MSR_USER_K 0x0002d030UL
// The condition register's summary-overflow bit of field 0: a system call failed.
#define CCR_SO_K 0x10000000UL
#define user_mode(regs) ((((unsigned long)(regs)->msr) & MSR_PR_BIT) != 0)
#define instruction_pointer(regs) ((unsigned long)(regs)->nip)
