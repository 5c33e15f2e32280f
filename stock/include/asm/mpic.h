#pragma once
#include "asm/irq.h"
#define MPIC_PRIMARY 0x00000001
#define MPIC_BIG_ENDIAN 0x00000002
#define MPIC_WANTS_RESET 0x00000080
#define MPIC_BROKEN_FRR_NIRQS 0x00000800
#define MPIC_SINGLE_DEST_CPU 0x00001000
struct mpic {
  struct irq_host *irqhost;
  struct irq_chip hc_irq;
  struct irq_chip hc_ipi;     // the interprocessor interrupts, hardware numbers num_sources + 0..3
  const char *name;
  unsigned int flags;
  unsigned int num_sources;
  phys_addr_t paddr;
  void __iomem *base;
  struct device_node *node;
};
#ifdef __cplusplus
extern "C" {
#endif
struct mpic *mpic_alloc(struct device_node *node, phys_addr_t phys_addr, unsigned int flags,
                        unsigned int isu_size, unsigned int irq_count, const char *name);
void mpic_init(struct mpic *mpic);
unsigned int mpic_get_irq(void);
// Interprocessor interrupts: message msg (0-3) to the CPUs of cpu_mask; the
// handlers are requested once the CPUs come up.
void mpic_send_ipi(unsigned int ipi_no, unsigned int cpu_mask);
void smp_mpic_message_pass(int target, int msg);
void mpic_request_ipis(void);
extern struct mpic *mpic_primary;
#ifdef __cplusplus
}
#endif
