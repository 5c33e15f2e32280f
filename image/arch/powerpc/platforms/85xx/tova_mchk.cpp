// The board's part of the machine-check handler: an outside module sees every
// machine check first through qel_mchk and may ask for a recovery; on its
// request the interface module behind the faulting address is re-programmed
// instead of the kernel dying.
#include "asm/ptrace.h"
#include "asm/reg.h"
#include "linux/export.h"
#include "linux/kernel.h"
#include "linux/sched.h"
#include "linux/signal.h"
#include "tova/mchk.h"

#define TOVA_MCHK_RESTORE (QEL_MCHK_RESTORE_BARS | QEL_MCHK_HANDLED)
#define TOVA_MCSR_KEEP (0x00010000u | 0x00000008u)

extern "C" {

void _exception(int signr, struct pt_regs *regs, int code, unsigned long addr);

EXPORT_SYMBOL(qel_mchk);
int (*qel_mchk)(struct pt_regs *regs, unsigned int flags);

int tova_mchk_enter(struct pt_regs *regs) { return qel_mchk ? qel_mchk(regs, 0) : 0; }

void tova_mchk_user(struct pt_regs *regs, int r) {
  regs->msr |= MSR_RI;
  if (!(r & QEL_MCHK_HANDLED))
    _exception(SIGBUS, regs, BUS_ADRERR, regs->nip);
  else if (r & QEL_MCHK_SIGUSR1)
    _exception(SIGUSR1, regs, BUS_ADRERR, regs->nip);
}

// Module slots by the faulting address: the first MiB above 0x60000000 and
// above 0xe0000000 in the 4th, 5th and 6th GiB of the 36-bit space. An
// address outside them belongs to no slot.
int tova_mchk_slot(u32 mcaru, u32 mcar) {
  u32 top = mcar & 0xfff00000;
  if (mcaru < 4 || mcaru > 6) return -1;
  if (top == 0x60000000) return (int)(mcaru - 4) * 2;
  if (top == 0xe0000000) return (int)(mcaru - 4) * 2 + 1;
  return -1;
}

// 1: handled, return to the interrupted code; 0: die. Does not return when the
// hook asks for the task's end.
int tova_mchk_kernel(struct pt_regs *regs, int r) {
  u32 mcsr = 0, mcaru = 0, mcar = 0;
  if (r) {
    if ((r & TOVA_MCHK_RESTORE) == TOVA_MCHK_RESTORE) {
      mcsr = (u32)mfspr(SPRN_MCSR);
      mcaru = (u32)mfspr(SPRN_MCARU);
      mcar = (u32)mfspr(SPRN_MCAR);
      printk("MCAR 0x%016llx\n", ((unsigned long long)mcaru << 32) | mcar);
      if (mcaru) {
        int slot = tova_mchk_slot(mcaru, mcar);
        if (slot >= 0) tova_pci_restore_bars(slot);
      }
      mtspr(SPRN_MCSR, mcsr & ~TOVA_MCSR_KEEP);
    }
    regs->msr |= MSR_RI;
    printk("qel_mchk_ret 0x%x\n", r);
    if (r & QEL_MCHK_KILL) do_exit(10);
    if (r & QEL_MCHK_HANDLED) return 1;
  }
  printk("MCAR 0x%016llx MCHKRET 0x%x MCSR 0x%lx MSR 0x%lx \n", ((unsigned long long)mcaru << 32) | mcar, r,
         (unsigned long)mcsr, (unsigned long)regs->msr);
  return 0;
}

}  // extern "C"
