// The local interrupt state and the preemption count of the CPU the calling
// thread stands for: turning either off enters atomic context (the thread
// takes a CPU, kernel/cpu.cpp); an interrupt signalled meanwhile is taken as
// they come back on.
#include "kernel/cpu.h"
#include "linux/export.h"
#include "linux/hardirq.h"
#include "linux/interrupt.h"
#include "linux/irqflags.h"
#include "linux/preempt.h"

extern "C" {

EXPORT_SYMBOL(arch_local_irq_save);
unsigned long arch_local_irq_save(void) { return cpu_irq_save(); }

EXPORT_SYMBOL(arch_local_irq_enable);
void arch_local_irq_enable(void) { cpu_irq_enable(); }

EXPORT_SYMBOL(arch_local_irq_restore);
void arch_local_irq_restore(unsigned long flags) { cpu_irq_restore(flags); }

EXPORT_SYMBOL(arch_local_irq_disable);
void arch_local_irq_disable(void) { cpu_irq_disable(); }

EXPORT_SYMBOL(arch_irqs_disabled);
int arch_irqs_disabled(void) { return cpu_tls.irqs_off; }

EXPORT_SYMBOL(in_irq);
int in_irq(void) { return cpu_tls.hardirq > 0; }
EXPORT_SYMBOL(in_softirq);
int in_softirq(void) { return cpu_tls.softirq > 0; }
EXPORT_SYMBOL(in_interrupt);
int in_interrupt(void) { return cpu_tls.hardirq > 0 || cpu_tls.softirq > 0; }
EXPORT_SYMBOL(in_atomic);
int in_atomic(void) { return cpu_atomic_ctx(); }
int in_interrupt_ctx(void) { return in_interrupt(); }
int cpu_preempt_count(void) { return cpu_tls.preempt; }

EXPORT_SYMBOL(preempt_disable);
void preempt_disable(void) { cpu_preempt_disable(); }

EXPORT_SYMBOL(preempt_enable);
void preempt_enable(void) { cpu_preempt_enable(); }

}  // extern "C"
