/*
 * Describes interrupt lines and the controllers behind them. Each line number indexes a slot of
 * irq_desc, which joins a chip's hardware operations, a flow handler and the chain of driver
 * actions. An arriving interrupt goes through generic_handle_irq to the slot's flow handler, which
 * works the chip and runs the actions. The chip and the flow handler therefore have to be set
 * before the line is enabled.
 */
#pragma once
#include "linux/cpumask.h"
// Interrupt descriptors, chips and flow handlers.
#include "linux/interrupt.h"
#include "linux/spinlock.h"

#define NR_IRQS 512
#define NO_IRQ 0
#define NUM_ISA_INTERRUPTS 16

#define IRQ_TYPE_NONE 0x00000000
#define IRQ_TYPE_EDGE_RISING 0x00000001
#define IRQ_TYPE_EDGE_FALLING 0x00000002
#define IRQ_TYPE_EDGE_BOTH (IRQ_TYPE_EDGE_FALLING | IRQ_TYPE_EDGE_RISING)
#define IRQ_TYPE_LEVEL_HIGH 0x00000004
#define IRQ_TYPE_LEVEL_LOW 0x00000008
#define IRQ_TYPE_SENSE_MASK 0x0000000f
// The state bits lie above the four sense bits, so a word can hold both: 0x4008 masked with
// IRQ_TYPE_SENSE_MASK leaves 8, IRQ_TYPE_LEVEL_LOW.
#define IRQ_LEVEL 0x00004000
#define IRQ_DISABLED 0x00010000
#define IRQ_INPROGRESS 0x00000100
#define IRQ_PENDING 0x00000400  // came again while in progress (or while masked): run again
#define IRQ_MASKED 0x00001000

struct irq_desc;
typedef void (*irq_flow_handler_t)(unsigned int irq, struct irq_desc *desc);

// The operations get only a line number; a driver for several controllers finds its own state
// through get_irq_chip_data.
struct irq_chip {
  const char *name;
  unsigned int (*startup)(unsigned int irq);
  void (*shutdown)(unsigned int irq);
  void (*mask)(unsigned int irq);
  void (*unmask)(unsigned int irq);
  void (*ack)(unsigned int irq);
  void (*eoi)(unsigned int irq);
  int (*set_type)(unsigned int irq, unsigned int flow_type);
  int (*set_affinity)(unsigned int irq, const struct cpumask *dest);
};

struct irq_desc {
  unsigned int irq;
  irq_flow_handler_t handle_irq;
  struct irq_chip *chip;
  void *chip_data;
  void *handler_data;
  struct irqaction *action;
  unsigned int status;
  // Nesting count of disables: the line opens again only when as many enables have followed.
  unsigned int depth;
  unsigned int irq_count;
  unsigned int flow_type;
  // Guards the slot's changing state, such as status, depth and action.
  spinlock_t lock;
  const char *name;
};

#ifdef __cplusplus
extern "C" {
#endif
extern struct irq_desc irq_desc[NR_IRQS];
// 511 is the last valid line; 512 gives NULL, and so does -1, which turns into a huge unsigned
// number.
static inline struct irq_desc *irq_to_desc(unsigned int irq) { return irq < NR_IRQS ? &irq_desc[irq] : NULL; }
int generic_handle_irq(unsigned int irq);
void handle_fasteoi_irq(unsigned int irq, struct irq_desc *desc);
void handle_edge_irq(unsigned int irq, struct irq_desc *desc);
void handle_level_irq(unsigned int irq, struct irq_desc *desc);
void handle_simple_irq(unsigned int irq, struct irq_desc *desc);
void set_irq_chip_and_handler(unsigned int irq, struct irq_chip *chip, irq_flow_handler_t handle);
int set_irq_chip(unsigned int irq, struct irq_chip *chip);
int set_irq_chip_data(unsigned int irq, void *data);
void *get_irq_chip_data(unsigned int irq);
int set_irq_data(unsigned int irq, void *data);
void *get_irq_data(unsigned int irq);
// For a line fed by a second controller: the flow handler itself works out which child interrupt
// came and passes it on.
void set_irq_chained_handler(unsigned int irq, irq_flow_handler_t handle);
void set_irq_handler(unsigned int irq, irq_flow_handler_t handle);
int set_irq_type(unsigned int irq, unsigned int type);
// Routes the interrupt to the CPUs of the mask (the controller's destination).
int irq_set_affinity(unsigned int irq, const struct cpumask *mask);
unsigned int irq_get_count(unsigned int irq);
#ifdef __cplusplus
}
#endif
#define get_irq_desc_chip(desc) ((desc)->chip)
