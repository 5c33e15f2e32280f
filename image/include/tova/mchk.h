#pragma once
// Machine checks on the board: the hook an outside module fills to see every
// machine check first, the interface-module slot table it can ask the kernel
// to restore, and the PCI configuration lock offered to outside modules.
#include "linux/types.h"

struct pt_regs;
struct pci_dev;
struct pci_bus;

// Result bits of qel_mchk.
#define QEL_MCHK_SIGUSR1 0x1        // user mode, with HANDLED: SIGUSR1 instead of nothing
#define QEL_MCHK_KILL 0x2           // kernel mode: the current task exits with code 10
#define QEL_MCHK_RESTORE_BARS 0x4   // kernel mode, with HANDLED: restore the faulting slot
#define QEL_MCHK_HANDLED 0x8
// Flags passed to qel_mchk.
#define QEL_MCHK_FROM_WATCHDOG 0x80000000u

#define TOVA_IM_SLOTS 6

#ifdef __cplusplus
extern "C" {
#endif
extern int (*qel_mchk)(struct pt_regs *regs, unsigned int flags);
extern struct pci_dev *tovapciarray[TOVA_IM_SLOTS];

// The board's steps in the stock machine-check handler.
int tova_mchk_enter(struct pt_regs *regs);
void tova_mchk_user(struct pt_regs *regs, int r);
int tova_mchk_kernel(struct pt_regs *regs, int r);
// The slot behind a faulting 36-bit physical address, or -1.
int tova_mchk_slot(u32 mcaru, u32 mcar);

void tova_pci_restore_bars(int slot);
unsigned long lock_globle_pci(void);
void unlock_globle_pci(unsigned long flags);

// The board's steps in the stock PCI core.
void tova_pci_assign_record(struct pci_dev *dev, struct pci_bus *bus);
#ifdef __cplusplus
}
#endif
