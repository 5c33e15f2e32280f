#pragma once
// Local interrupt state of the simulated CPU that the calling thread stands for.
// An interrupt raised while a thread has interrupts disabled is held and taken
// when that thread enables them again.
#include "linux/types.h"
#ifdef __cplusplus
extern "C" {
#endif
unsigned long arch_local_irq_save(void);
void arch_local_irq_restore(unsigned long flags);
void arch_local_irq_disable(void);
void arch_local_irq_enable(void);
int arch_irqs_disabled(void);
#ifdef __cplusplus
}
#endif
#define local_irq_save(flags) do { (flags) = arch_local_irq_save(); } while (0)
#define local_irq_restore(flags) arch_local_irq_restore(flags)
#define local_irq_disable() arch_local_irq_disable()
#define local_irq_enable() arch_local_irq_enable()
#define irqs_disabled() arch_irqs_disabled()
#define raw_local_irq_save local_irq_save
#define raw_local_irq_restore local_irq_restore
