// Cross-CPU function calls. The board's kernel sends each other CPU an
// interprocessor interrupt that runs the function there with interrupts
// off, and runs it locally the same way. Here the caller itself visits each
// CPU: bound to it, it takes that CPU in atomic context (waiting until the
// holder lets it go, as an interrupt waits until it is enabled), so the
// function sees that CPU's per-CPU data as its own, exclusively.
#include "kernel/cpu.h"
#include "linux/export.h"
#include "linux/irqflags.h"
#include "linux/kernel.h"
#include "linux/smp.h"

extern "C" {

// Runs func(info) on every CPU with interrupts off there and returns once
// all have (wait is always honoured). The caller must be able to wait for a
// CPU: not in atomic context.
EXPORT_SYMBOL(on_each_cpu);
int on_each_cpu(void (*func)(void *info), void *info, int wait) {
  (void)wait;
  might_sleep();
  const int bound = cpu_bound_cpu();
  for (int cpu = 0; cpu < NR_CPUS; cpu++) {
    unsigned long flags;
    cpu_bind_thread(cpu);
    local_irq_save(flags);
    func(info);
    local_irq_restore(flags);
  }
  cpu_bind_thread(bound);
  return 0;
}

}  // extern "C"

// ---- interprocessor function calls ----
//
// A call waits in the target CPU's queue while the call-function IPI goes
// to it through the MPIC; the CPU runs its queue from the IPI's handler, with
// interrupts off. A CPU whose holder keeps interrupts off runs nothing until
// it enables them, as on the hardware.

#include "asm/ptrace.h"
#include "asm/smp.h"
#include "kernel/host/host.h"
#include "kernel/sched.h"
#include "linux/spinlock.h"

namespace {

struct call_data {
  void (*func)(void *info);
  void *info;
  int done;     // set by the target once func returned (atomic)
  int waiting;  // the sender waits on done (else the slot frees itself)
};

constexpr int CALL_SLOTS = 8;
struct call_queue {
  call_data slot[CALL_SLOTS];
  unsigned used;  // a bit per slot
};
call_queue call_queues[NR_CPUS];
DEFINE_RAW_SPINLOCK(call_lock);
unsigned long stopped_cpus;  // a bit per CPU stopped by smp_send_stop

void run_calls(int cpu) {
  for (;;) {
    call_data c = {};
    int i;
    unsigned long flags;
    raw_spin_lock_irqsave(&call_lock, flags);
    call_queue &q = call_queues[cpu];
    for (i = 0; i < CALL_SLOTS && !(q.used & (1u << i) && !q.slot[i].done); i++) {
    }
    if (i < CALL_SLOTS) {
      c = q.slot[i];
      q.slot[i].done = 1;  // taken: not run twice
    }
    raw_spin_unlock_irqrestore(&call_lock, flags);
    if (i == CALL_SLOTS) return;
    c.func(c.info);
    raw_spin_lock_irqsave(&call_lock, flags);
    if (q.slot[i].waiting)
      __atomic_store_n(&q.slot[i].done, 2, __ATOMIC_RELEASE);
    else
      q.used &= ~(1u << i);
    raw_spin_unlock_irqrestore(&call_lock, flags);
  }
}

// What the stop IPI runs: the CPU goes offline and spins with interrupts off.
// A thread of the board stays parked on it; a thread of the test or runner
// that happened to take the interrupt is not the board's to stop.
void stop_this_cpu(void *info) {
  (void)info;
  // The panicking thread itself, taking the CPU the IPI went to, goes on
  // with its panic.
  if (panic_on_this_thread()) return;
  int cpu = smp_processor_id();
  __atomic_fetch_or(&stopped_cpus, 1UL << cpu, __ATOMIC_SEQ_CST);
  local_irq_disable();
  if (sched_board_thread()) board_park();
}

}  // namespace

extern "C" {

void (*crash_ipi_function_ptr)(struct pt_regs *);

void smp_message_recv(int msg) {
  switch (msg) {
    case PPC_MSG_CALL_FUNCTION:
    case PPC_MSG_CALL_FUNC_SINGLE: run_calls(smp_processor_id()); break;
    case PPC_MSG_RESCHEDULE: break;
    case PPC_MSG_DEBUGGER_BREAK:
      if (crash_ipi_function_ptr) {
        struct pt_regs regs = {};
        crash_ipi_function_ptr(&regs);
      }
      break;
    default:
      printk(KERN_CRIT "SMP %d: smp_message_recv(): unknown msg %d\n", smp_processor_id(), msg);
      break;
  }
}

EXPORT_SYMBOL(smp_call_function);
int smp_call_function(void (*func)(void *info), void *info, int wait) {
  const int self = raw_smp_processor_id();
  int slots[NR_CPUS];
  for (int cpu = 0; cpu < NR_CPUS; cpu++) {
    slots[cpu] = -1;
    if (cpu == self) continue;
    unsigned long flags;
    raw_spin_lock_irqsave(&call_lock, flags);
    call_queue &q = call_queues[cpu];
    for (int i = 0; i < CALL_SLOTS; i++)
      if (!(q.used & (1u << i))) {
        q.used |= 1u << i;
        q.slot[i] = {.func = func, .info = info, .done = 0, .waiting = wait};
        slots[cpu] = i;
        break;
      }
    raw_spin_unlock_irqrestore(&call_lock, flags);
    if (slots[cpu] < 0) printk(KERN_ERR "smp_call_function: CPU %d's queue is full\n", cpu);
    else if (smp_ops && smp_ops->message_pass) smp_ops->message_pass(cpu, PPC_MSG_CALL_FUNCTION);
  }
  if (!wait) return 0;
  for (int cpu = 0; cpu < NR_CPUS; cpu++) {
    if (slots[cpu] < 0) continue;
    call_data &c = call_queues[cpu].slot[slots[cpu]];
    while (__atomic_load_n(&c.done, __ATOMIC_ACQUIRE) != 2) host_yield();
    unsigned long flags;
    raw_spin_lock_irqsave(&call_lock, flags);
    call_queues[cpu].used &= ~(1u << slots[cpu]);
    raw_spin_unlock_irqrestore(&call_lock, flags);
  }
  return 0;
}

EXPORT_SYMBOL(smp_send_stop);
void smp_send_stop(void) { smp_call_function(stop_this_cpu, NULL, 0); }

int sim_cpu_stopped(int cpu) { return (int)((__atomic_load_n(&stopped_cpus, __ATOMIC_SEQ_CST) >> cpu) & 1); }

}  // extern "C"
