// Data storage faults of user mode. A user load or store goes through the
// process's page tables as the MMU would; an address with no mapping, or a
// store to a mapping that does not allow it, is a fault: the handler records
// the address (DEAR) and the kind of access (ESR) in the registers and sends
// SIGSEGV. The kernel's own user copies take the same tables and end short
// instead (their fix-up gives -EFAULT).

#include "arch/syscalls.h"
#include "asm/kdebug.h"
#include "asm/page.h"
#include "asm/reg.h"
#include "linux/kernel.h"
#include "linux/mm.h"
#include "linux/sched.h"
#include "mm/internal.h"

// ESR bit of a store (Book E).
#define ESR_ST 0x00800000UL

extern "C" {

void _exception(int signr, struct pt_regs *regs, int code, unsigned long addr);

int user_access_or_fault(struct task_struct *t, unsigned long uaddr, void *buf, size_t len, int write,
                         unsigned long *bad, int *oom, int *sigbus) {
  *oom = 0;
  *sigbus = 0;
  if (!t->mm) {
    *bad = uaddr;
    return 1;
  }
  size_t done = mm_copy_oom(t->mm, uaddr, buf, len, write, 0, oom, sigbus);
  if (done == len) return 0;
  *bad = uaddr + done;
  return 1;
}

void do_page_fault(struct pt_regs *regs, unsigned long address, int write) {
  struct task_struct *t = current;
  regs->dar = address;
  regs->dsisr = write ? ESR_ST : 0;
  regs->trap = 0x300;
  struct vm_area_struct *vma = t->mm ? find_vma(t->mm, address) : NULL;
  int code = vma && vma->vm_start <= address ? SEGV_ACCERR : SEGV_MAPERR;
  _exception(SIGSEGV, regs, code, address);
}

// A mapping that has no page at the address (a special mapping without its
// page): a bus error.
void do_sigbus(struct pt_regs *regs, unsigned long address, int write) {
  regs->dar = address;
  regs->dsisr = write ? ESR_ST : 0;
  regs->trap = 0x300;
  _exception(SIGBUS, regs, BUS_ADRERR, address);
}

// A fault of the kernel itself: no exception-table fix-up covers it, so it
// is an oops.
void bad_page_fault(struct pt_regs *regs, unsigned long address, int sig) {
  (void)address;
  printk(KERN_ALERT "Unable to handle kernel paging request for data at address 0x%08lx\n",
         (unsigned long)regs->dar);
  printk(KERN_ALERT "Faulting instruction address: 0x%08lx\n", (unsigned long)regs->nip);
  die("Kernel access of bad area", regs, sig);
}

// A byte store of kernel code to a kernel address. The kernel maps its low
// memory (the linear map); a store anywhere else (a null pointer, say) takes
// the data storage fault in kernel mode, as the MMU raises it, instead of
// touching the host: the oops path.
void kernel_store_byte(unsigned long kaddr, u8 val) {
  if (kaddr && virt_addr_valid((const void *)kaddr)) {
    *(volatile u8 *)kaddr = val;
    return;
  }
  struct pt_regs regs = {};
  regs.nip = (unsigned long)(uintptr_t)__builtin_return_address(0);
  regs.msr = MSR_ME | MSR_CE | MSR_EE;
  regs.dar = kaddr;
  regs.dsisr = ESR_ST;
  regs.trap = 0x300;
  bad_page_fault(&regs, kaddr, SIGSEGV);
}

}  // extern "C"
