// Exceptions of the e500 core: the machine-check vector the machine raises,
// the stock machine-check handler with the board's steps, die() and the signal
// a user-mode fault raises.
#include <exception>

#include "arch/machine.h"
#include "asm/machdep.h"
#include "asm/ptrace.h"
#include "asm/reg.h"
#include "arch/syscalls.h"
#include "kernel/cpu.h"
#include "arch/traps.h"
#include "linux/export.h"
#include "linux/interrupt.h"
#include "linux/irqflags.h"
#include "linux/kernel.h"
#include "linux/sched.h"
#include "linux/signal.h"
#include "tova/mchk.h"

namespace {

// How an exiting task leaves its host thread: do_exit() throws this, and the
// kernel entry that began the exception (a system call, a fault, the first
// return to user mode, the machine-check vector) catches it, so every frame
// in between, the kernel's, a module's or a device model's, runs its
// destructors (scoped locks, strings, vectors of an exec that failed). It is
// the only exception system code throws; nothing else can name it, so
// nothing else catches it.
struct task_exit_unwind {};

// The exit frames open on this thread: an exit outside any has nowhere to go.
__attribute__((tls_model("initial-exec"))) thread_local int exit_frames;
int die_counter;

void print_mcsr_causes(unsigned long reason) {
  static const struct {
    unsigned long bit;
    const char *text;
  } causes[] = {
      {.bit = MCSR_MCP, .text = "Machine Check Signal\n"},
      {.bit = MCSR_ICPERR, .text = "Instruction Cache Parity Error\n"},
      {.bit = MCSR_DCP_PERR, .text = "Data Cache Push Parity Error\n"},
      {.bit = MCSR_DCPERR, .text = "Data Cache Parity Error\n"},
      {.bit = MCSR_BUS_IAERR, .text = "Bus - Instruction Address Error\n"},
      {.bit = MCSR_BUS_RAERR, .text = "Bus - Read Address Error\n"},
      {.bit = MCSR_BUS_WAERR, .text = "Bus - Write Address Error\n"},
      {.bit = MCSR_BUS_IBERR, .text = "Bus - Instruction Data Error\n"},
      {.bit = MCSR_BUS_RBERR, .text = "Bus - Read Data Bus Error\n"},
      {.bit = MCSR_BUS_WBERR, .text = "Bus - Write Data Bus Error\n"},
      {.bit = MCSR_BUS_IPERR, .text = "Bus - Instruction Parity Error\n"},
      {.bit = MCSR_BUS_RPERR, .text = "Bus - Read Parity Error\n"},
  };
  for (const auto &c : causes)
    if (reason & c.bit) printk("%s", c.text);
}

}  // namespace

extern "C" {

int panic_on_oops;

// The CPU's own machine-check report (e500): the causes, not recoverable.
int machine_check_e500(struct pt_regs *regs) {
  unsigned long reason = mfspr(SPRN_MCSR);
  printk("Machine check in kernel mode.\n");
  printk("Caused by (from MCSR=%lx): ", reason);
  print_mcsr_causes(reason);
  return 0;
}

static int debugger_fault_handler(struct pt_regs *regs) { return 0; }

// An access listed in the exception table resumes at its fix-up. This image
// has no port-I/O accessors, so the table is empty.
static int check_io_access(struct pt_regs *regs) { return 0; }

void show_regs(struct pt_regs *regs) {
  printk("NIP: %08lx LR: %08lx CTR: %08lx\n", (unsigned long)regs->nip, (unsigned long)regs->link,
         (unsigned long)regs->ctr);
  printk("MSR: %08lx TRAP: %04lx\n", (unsigned long)regs->msr, (unsigned long)regs->trap);
}

void die(const char *str, struct pt_regs *regs, long err) {
  printk("Oops: %s, sig: %ld [#%d]\n", str, err, ++die_counter);
  printk("PREEMPT SMP NR_CPUS=2 P2020 DS\n");
  show_regs(regs);
  if (in_interrupt()) panic("Fatal exception in interrupt");
  if (panic_on_oops) panic("Fatal exception");
  do_exit(err);
}

void _exception(int signr, struct pt_regs *regs, int code, unsigned long addr) {
  struct siginfo info = {.si_signo = signr, .si_errno = 0, .si_code = code, ._addr = addr};
  if (!user_mode(regs)) die("Exception in kernel mode", regs, signr);
  force_sig_info(signr, &info, current);
}

void machine_check_exception(struct pt_regs *regs) {
  int recover = 0;
  int r = tova_mchk_enter(regs);
  if (user_mode(regs)) {
    tova_mchk_user(regs, r);
    return;
  }
  if (ppc_md.machine_check_exception)
    recover = ppc_md.machine_check_exception(regs);
  else
    recover = machine_check_e500(regs);
  if (recover > 0) return;
  if (debugger_fault_handler(regs)) return;
  if (check_io_access(regs)) return;
  if (debugger_fault_handler(regs)) return;
  if (tova_mchk_kernel(regs, r)) return;
  die("Machine check", regs, SIGBUS);
  if (!(regs->msr & MSR_RI)) panic("Unrecoverable Machine check");
}

// The vector: the core saved the interrupted address and MSR; the handler runs
// on that core with interrupts off.
void machine_check_vector(unsigned cpu, u32 nip, u32 msr) {
  struct pt_regs regs = {};
  regs.nip = nip;
  regs.msr = msr;
  regs.trap = 0x200;
  int old_cpu = cpu_bound_cpu();
  cpu_bind_thread((int)cpu);
  unsigned long flags;
  local_irq_save(flags);
  run_exit_frame([](void *r) { machine_check_exception((struct pt_regs *)r); }, &regs);
  local_irq_restore(flags);
  cpu_bind_thread(old_cpu);
}

int run_exit_frame(void (*fn)(void *), void *arg) {
  exit_frames++;
  try {
    fn(arg);
  } catch (const task_exit_unwind &) {
    exit_frames--;
    return 0;
  }
  exit_frames--;
  return 1;
}

// Not while the thread is already on its way out: a destructor that sleeps on
// a stopped board must not start a second unwinding.
int exit_frame_open(void) { return exit_frames > 0 && !std::uncaught_exceptions(); }

// The task's exit: it leaves the exception it was in, never the caller's code.
void sim_exception_unwind(void) {
  if (exit_frames) throw task_exit_unwind{};
  printk(KERN_EMERG "do_exit outside an exception: the task stops here\n");
  for (;;) sim_cpu_halt();
}

}  // extern "C"
