#pragma once
// The board's user ABI: prctl(2) options the kernel serves.
// The signal a task gets when its parent ends (0: none), and reading it back.
#define PPC_PR_SET_PDEATHSIG 1
#define PPC_PR_GET_PDEATHSIG 2
#define PPC_PR_GET_DUMPABLE 3
#define PPC_PR_SET_DUMPABLE 4
#define PPC_PR_SET_NAME 15
#define PPC_PR_GET_NAME 16
// Export the caller's CPU times to a slot of the syspage: the slot number.
#define PPC_PR_EXPORT_TASK_USTIME 17
// SIGUSR1 to the caller when a child of its dies of a fatal signal.
#define PPC_PR_SET_FAULT_NOTIFY 18
