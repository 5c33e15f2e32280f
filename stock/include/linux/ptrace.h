/*
 * Gives the kernel its own numbers for the ptrace requests and checks each against its PPC_ twin
 * at compile time. The numbers have gaps (3 to 7, 8 to 12, 12 to 16), so they are no dense table
 * index.
 */
#pragma once
// ptrace requests; the user side's twins are in uapi/linux/ptrace.h.
#include "uapi/linux/ptrace.h"

#define PTRACE_TRACEME 0
#define PTRACE_PEEKTEXT 1
#define PTRACE_PEEKDATA 2
#define PTRACE_PEEKUSR 3
#define PTRACE_CONT 7
#define PTRACE_KILL 8
#define PTRACE_GETREGS 12
#define PTRACE_ATTACH 16
#define PTRACE_DETACH 17

static_assert(PTRACE_TRACEME == PPC_PTRACE_TRACEME && PTRACE_PEEKTEXT == PPC_PTRACE_PEEKTEXT &&
                  PTRACE_PEEKDATA == PPC_PTRACE_PEEKDATA && PTRACE_PEEKUSR == PPC_PTRACE_PEEKUSR &&
                  PTRACE_CONT == PPC_PTRACE_CONT && PTRACE_KILL == PPC_PTRACE_KILL &&
                  PTRACE_GETREGS == PPC_PTRACE_GETREGS && PTRACE_ATTACH == PPC_PTRACE_ATTACH &&
                  PTRACE_DETACH == PPC_PTRACE_DETACH,
              "the kernel's ptrace requests are the board's");
