#pragma once
// The board's user ABI: ptrace(2) requests (those of 32-bit PowerPC the
// kernel serves).
#define PPC_PTRACE_TRACEME 0
#define PPC_PTRACE_PEEKTEXT 1
#define PPC_PTRACE_PEEKDATA 2
#define PPC_PTRACE_PEEKUSR 3
#define PPC_PTRACE_CONT 7
#define PPC_PTRACE_KILL 8
#define PPC_PTRACE_GETREGS 12
#define PPC_PTRACE_ATTACH 16
#define PPC_PTRACE_DETACH 17
