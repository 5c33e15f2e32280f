#pragma once
// The board's user ABI: prctl(2) options the kernel serves.
#define PPC_PR_GET_DUMPABLE 3
#define PPC_PR_SET_DUMPABLE 4
#define PPC_PR_SET_NAME 15
#define PPC_PR_GET_NAME 16
#define PPC_PR_SET_FAULT_NOTIFY 18  // the board's: SIGUSR1 when a child dies of a fatal signal
