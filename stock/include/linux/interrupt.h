/*
 * Lets code hook interrupt lines and defer work to softirqs and tasklets. A handler is registered
 * with request_irq under a flags word and a dev pointer, and free_irq takes the same line and
 * pointer to remove it. Softirqs are numbered slots, filled by open_softirq before raise_softirq
 * marks them; tasklets are linked records that carry a function and one word of data.
 */
#pragma once
#include "linux/irqflags.h"
#include "linux/kernel.h"
#include "asm/atomic.h"

typedef int irqreturn_t;
#define IRQ_NONE 0
#define IRQ_HANDLED 1
#define IRQ_WAKE_THREAD 2
// Any nonzero x becomes 1, which is IRQ_HANDLED, so this form can't yield IRQ_WAKE_THREAD.
#define IRQ_RETVAL(x) ((x) != 0)
typedef irqreturn_t (*irq_handler_t)(int, void *);

#define IRQF_TRIGGER_NONE 0x00000000
// The four trigger bits equal the IRQ_TYPE_ values of linux/irq.h: 0x84 (shared, high) masked with
// IRQ_TYPE_SENSE_MASK gives 4, IRQ_TYPE_LEVEL_HIGH.
#define IRQF_TRIGGER_RISING 0x00000001
#define IRQF_TRIGGER_FALLING 0x00000002
#define IRQF_TRIGGER_HIGH 0x00000004
#define IRQF_TRIGGER_LOW 0x00000008
#define IRQF_DISABLED 0x00000020
#define IRQF_SAMPLE_RANDOM 0x00000040
#define IRQF_SHARED 0x00000080
#define IRQF_PROBE_SHARED 0x00000100
#define IRQF_TIMER 0x00000200
#define IRQF_PERCPU 0x00000400
#define IRQF_NOBALANCING 0x00000800
#define IRQF_IRQPOLL 0x00001000
#define IRQF_ONESHOT 0x00002000
#define IRQF_NODELAY 0x00010000

struct irqaction {
  irq_handler_t handler;
  unsigned long flags;
  const char *name;
  // Tells the actions of a shared line apart, so it must be unique there.
  void *dev_id;
  struct irqaction *next;
  int irq;
};

#ifdef __cplusplus
extern "C" {
#endif
int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name, void *dev);
void free_irq(unsigned int irq, void *dev_id);
void disable_irq(unsigned int irq);
// Does not wait for a running handler, so a handler may call it for its own line, where
// disable_irq would wait for itself.
void disable_irq_nosync(unsigned int irq);
void enable_irq(unsigned int irq);
void synchronize_irq(unsigned int irq);
int in_irq(void);
int in_softirq(void);
int in_interrupt(void);
int in_atomic(void);

// The softirq vector, in the order __do_softirq runs it.
enum {
  HI_SOFTIRQ = 0,
  TIMER_SOFTIRQ,
  NET_TX_SOFTIRQ,
  NET_RX_SOFTIRQ,
  BLOCK_SOFTIRQ,
  BLOCK_IOPOLL_SOFTIRQ,
  TASKLET_SOFTIRQ,
  SCHED_SOFTIRQ,
  HRTIMER_SOFTIRQ,
  RCU_SOFTIRQ,
  // The number of slots, 10, not a softirq; it has to stay last.
  NR_SOFTIRQS
};

struct softirq_action {
  void (*action)(struct softirq_action *);
};

void open_softirq(int nr, void (*action)(struct softirq_action *));
void raise_softirq(unsigned int nr);
void raise_softirq_irqoff(unsigned int nr);

struct tasklet_struct {
  struct tasklet_struct *next;
  unsigned long state;
  // Counts outstanding disables; the tasklet runs only at 0.
  atomic_t count;
  void (*func)(unsigned long);
  unsigned long data;
};
enum { TASKLET_STATE_SCHED, TASKLET_STATE_RUN };
#define DECLARE_TASKLET(name, _func, _data) \
  struct tasklet_struct name = {.next = NULL, .state = 0, .count = ATOMIC_INIT(0), .func = _func, .data = _data}
// Starts with a count of 1, so one tasklet_enable is needed before it can run.
#define DECLARE_TASKLET_DISABLED(name, _func, _data) \
  struct tasklet_struct name = {.next = NULL, .state = 0, .count = ATOMIC_INIT(1), .func = _func, .data = _data}
void tasklet_init(struct tasklet_struct *t, void (*func)(unsigned long), unsigned long data);
void tasklet_schedule(struct tasklet_struct *t);
void tasklet_hi_schedule(struct tasklet_struct *t);
void tasklet_kill(struct tasklet_struct *t);
void tasklet_disable(struct tasklet_struct *t);
void tasklet_enable(struct tasklet_struct *t);
#ifdef __cplusplus
}
#endif
