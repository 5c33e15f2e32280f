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
