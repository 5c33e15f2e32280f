/*
 * A controller's code passes its irq_host_ops to irq_alloc_host and gets back the irq_host that
 * the mapping calls take together with a hardware number. virq_to_hw and virq_to_host lead the
 * other way, from a virtual number to its source.
 */
#pragma once
// Interrupt hosts: each interrupt controller numbers its sources (hardware
// numbers); the kernel maps them to its own virtual interrupt numbers.
#include "linux/irq.h"
#include "linux/list.h"

struct device_node;
struct irq_host;

struct irq_host_ops {
  int (*match)(struct irq_host *h, struct device_node *node);
  int (*map)(struct irq_host *h, unsigned int virq, unsigned long hw);
  void (*unmap)(struct irq_host *h, unsigned int virq);
  // Turns a device tree interrupt specifier of intsize cells into a hardware number and a trigger
  // type, handed back through the two out pointers.
  int (*xlate)(struct irq_host *h, struct device_node *ctrler, const u32 *intspec,
               unsigned int intsize, unsigned long *out_hwirq, unsigned int *out_type);
};

// Values of revmap_type: how the way back from a hardware number to its virtual one is kept.
#define IRQ_HOST_MAP_LEGACY 0
#define IRQ_HOST_MAP_NOMAP 1
#define IRQ_HOST_MAP_LINEAR 2
#define IRQ_HOST_MAP_TREE 3

struct irq_host {
  struct list_head link;
  unsigned int revmap_type;
  unsigned int revmap_size;
  unsigned int *revmap;
  struct irq_host_ops *ops;
  // The ops receive only the host, so this is how they reach the controller's own state.
  void *host_data;
  unsigned int inval_irq;
  struct device_node *of_node;
};

#ifdef __cplusplus
extern "C" {
#endif
struct irq_host *irq_alloc_host(struct device_node *of_node, unsigned int revmap_type,
                                unsigned int revmap_arg, struct irq_host_ops *ops, unsigned int inval_irq);
void irq_set_default_host(struct irq_host *host);
unsigned int irq_create_mapping(struct irq_host *host, unsigned long hwirq);
unsigned int irq_find_mapping(struct irq_host *host, unsigned long hwirq);
void irq_dispose_mapping(unsigned int virq);
unsigned long virq_to_hw(unsigned int virq);
struct irq_host *virq_to_host(unsigned int virq);
#ifdef __cplusplus
}
#endif
