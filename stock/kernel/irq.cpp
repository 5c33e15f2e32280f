// Interrupt descriptors, interrupt hosts with their virtual-number mappings,
// request_irq/free_irq and the flow handlers.
#include "asm/irq.h"
#include "kernel/cpu.h"
#include "linux/export.h"
#include "linux/irq.h"
#include "linux/sched.h"
#include "linux/slab.h"
#include "sim/sim.h"

extern "C" {

// Carries an interrupt from its number to the handlers drivers registered for it. A host claims a
// free number in irq_map for a hardware source, a chip and flow handler are set on that number's
// descriptor, and request_irq then adds an action and starts the line. On delivery
// generic_handle_irq calls the flow handler, which makes its chip calls around run_actions.
// early_irq_init has to run before all this. The descriptor's lock guards the action list that
// run_actions, request_irq and free_irq share; irq_big_lock guards the claiming of numbers.
EXPORT_SYMBOL(irq_desc);
struct irq_desc irq_desc[NR_IRQS];

}

namespace {

struct irq_map_entry {
  struct irq_host *host;
  unsigned long hwirq;
};
irq_map_entry irq_map[NR_IRQS];
DEFINE_SPINLOCK(irq_big_lock);
LIST_HEAD(irq_hosts);
struct irq_host *irq_default_host;

irqreturn_t handle_IRQ_event(unsigned int irq, struct irqaction *action) {
  irqreturn_t ret = IRQ_NONE;
  for (; action; action = action->next) ret |= action->handler((int)irq, action->dev_id);
  return ret;
}

// Runs the handlers. A request that comes while they run on another CPU is
// not lost and does not enter them twice at once: it is marked pending, and the
// running CPU calls them again before it leaves.
void run_actions(unsigned int irq, struct irq_desc *desc) {
  spin_lock(&desc->lock);
  if (desc->status & IRQ_INPROGRESS) {
    desc->status |= IRQ_PENDING;
    spin_unlock(&desc->lock);
    return;
  }
  desc->status |= IRQ_INPROGRESS;
  do {
    struct irqaction *action = desc->action;
    // Cleared before the handlers run, so a request that comes during the pass sets it again and
    // the loop condition sees it. Cleared afterwards, it would wipe out that request.
    desc->status &= ~IRQ_PENDING;
    // Tested on each pass: a handler that disables its own line ends the loop, and a request
    // pending then is dropped.
    if (!action || (desc->status & IRQ_DISABLED)) break;
    desc->irq_count++;
    // The handlers run without the lock, so they may call disable_irq_nosync, which takes it.
    // IRQ_INPROGRESS keeps other CPUs out meanwhile.
    spin_unlock(&desc->lock);
    handle_IRQ_event(irq, action);
    spin_lock(&desc->lock);
  } while (desc->status & IRQ_PENDING);
  desc->status &= ~IRQ_INPROGRESS;
  spin_unlock(&desc->lock);
}

}  // namespace

extern "C" {

// Each line starts disabled but with a flow handler in place, since generic_handle_irq calls
// handle_irq without testing it.
void early_irq_init(void) {
  for (unsigned i = 0; i < NR_IRQS; i++) {
    irq_desc[i].irq = i;
    irq_desc[i].status = IRQ_DISABLED;
    irq_desc[i].handle_irq = handle_simple_irq;
    spin_lock_init(&irq_desc[i].lock);
  }
}

// ops must not be NULL: mapping and disposing read it without a test. A linear host with a
// revmap_arg of 0 gets no table, so its lookups scan irq_map.
EXPORT_SYMBOL(irq_alloc_host);
struct irq_host *irq_alloc_host(struct device_node *of_node, unsigned int revmap_type, unsigned int revmap_arg,
                                struct irq_host_ops *ops, unsigned int inval_irq) {
  struct irq_host *host = (struct irq_host *)kzalloc(sizeof *host, GFP_KERNEL);
  if (!host) return NULL;
  host->revmap_type = revmap_type;
  host->inval_irq = inval_irq;
  host->ops = ops;
  host->of_node = of_node;
  if (revmap_type == IRQ_HOST_MAP_LINEAR && revmap_arg) {
    host->revmap = (unsigned int *)kzalloc(revmap_arg * sizeof(unsigned int), GFP_KERNEL);
    if (!host->revmap) {
      kfree(host);
      return NULL;
    }
    host->revmap_size = revmap_arg;
  }
  unsigned long flags;
  spin_lock_irqsave(&irq_big_lock, flags);
  list_add(&host->link, &irq_hosts);
  spin_unlock_irqrestore(&irq_big_lock, flags);
  return host;
}

EXPORT_SYMBOL(irq_set_default_host);
void irq_set_default_host(struct irq_host *host) { irq_default_host = host; }

// A hwirq below the table size is answered by the table alone. With a revmap_size of 128, hwirq 5
// reads slot 5 and hwirq 200 takes the scan.
EXPORT_SYMBOL_GPL(irq_find_mapping);
unsigned int irq_find_mapping(struct irq_host *host, unsigned long hwirq) {
  if (!host) host = irq_default_host;
  if (!host) return NO_IRQ;
  if (host->revmap && hwirq < host->revmap_size) return host->revmap[hwirq];
  for (unsigned i = NUM_ISA_INTERRUPTS; i < NR_IRQS; i++)
    if (irq_map[i].host == host && irq_map[i].hwirq == hwirq) return i;
  return NO_IRQ;
}

EXPORT_SYMBOL_GPL(irq_create_mapping);
unsigned int irq_create_mapping(struct irq_host *host, unsigned long hwirq) {
  if (!host) host = irq_default_host;
  if (!host) {
    printk(KERN_WARNING "irq_create_mapping called for NULL host, hwirq=%lx\n", hwirq);
    return NO_IRQ;
  }
  unsigned int virq = irq_find_mapping(host, hwirq);
  if (virq != NO_IRQ) return virq;
  unsigned long flags;
  spin_lock_irqsave(&irq_big_lock, flags);
  for (unsigned i = NUM_ISA_INTERRUPTS; i < NR_IRQS; i++)
    if (!irq_map[i].host) {
      virq = i;
      // Setting host claims the entry. Nobody else can pick it once the lock is dropped, so the
      // map callback can run without the lock.
      irq_map[i].host = host;
      irq_map[i].hwirq = hwirq;
      break;
    }
  spin_unlock_irqrestore(&irq_big_lock, flags);
  if (virq == NO_IRQ) {
    printk(KERN_DEBUG "irq: -> virq allocation failed\n");
    return NO_IRQ;
  }
  if (host->ops->map && host->ops->map(host, virq, hwirq)) {
    printk(KERN_DEBUG "irq: -> mapping failed, freeing\n");
    irq_map[virq].host = NULL;
    return NO_IRQ;
  }
  if (host->revmap && hwirq < host->revmap_size) host->revmap[hwirq] = virq;
  return virq;
}

EXPORT_SYMBOL_GPL(irq_dispose_mapping);
void irq_dispose_mapping(unsigned int virq) {
  if (virq == NO_IRQ || virq >= NR_IRQS) return;
  struct irq_host *host = irq_map[virq].host;
  if (!host) return;
  // Called while the entry is still filled, so virq_to_hw and virq_to_host still answer for virq
  // inside the callback.
  if (host->ops->unmap) host->ops->unmap(host, virq);
  if (host->revmap && irq_map[virq].hwirq < host->revmap_size) host->revmap[irq_map[virq].hwirq] = NO_IRQ;
  struct irq_desc *desc = &irq_desc[virq];
  desc->chip = NULL;
  desc->chip_data = NULL;
  desc->handle_irq = handle_simple_irq;
  desc->status = IRQ_DISABLED;
  unsigned long flags;
  spin_lock_irqsave(&irq_big_lock, flags);
  // Freed last: irq_create_mapping cannot hand the number out before this, so the reset above does
  // not wipe a new owner's chip and handler.
  irq_map[virq].host = NULL;
  spin_unlock_irqrestore(&irq_big_lock, flags);
}

EXPORT_SYMBOL_GPL(virq_to_hw);
unsigned long virq_to_hw(unsigned int virq) { return virq < NR_IRQS ? irq_map[virq].hwirq : 0; }
struct irq_host *virq_to_host(unsigned int virq) { return virq < NR_IRQS ? irq_map[virq].host : NULL; }

EXPORT_SYMBOL(set_irq_chip);
int set_irq_chip(unsigned int irq, struct irq_chip *chip) {
  if (irq >= NR_IRQS) return -EINVAL;
  irq_desc[irq].chip = chip;
  return 0;
}

EXPORT_SYMBOL(set_irq_chip_and_handler);
void set_irq_chip_and_handler(unsigned int irq, struct irq_chip *chip, irq_flow_handler_t handle) {
  if (irq >= NR_IRQS) return;
  irq_desc[irq].chip = chip;
  irq_desc[irq].handle_irq = handle;
}

EXPORT_SYMBOL(set_irq_handler);
void set_irq_handler(unsigned int irq, irq_flow_handler_t handle) {
  if (irq < NR_IRQS) irq_desc[irq].handle_irq = handle;
}

// No action is registered for such a line, so it is enabled and started here and not by
// request_irq. The chip has to be set first, or nothing is started in hardware.
EXPORT_SYMBOL(set_irq_chained_handler);
void set_irq_chained_handler(unsigned int irq, irq_flow_handler_t handle) {
  if (irq >= NR_IRQS) return;
  struct irq_desc *desc = &irq_desc[irq];
  desc->handle_irq = handle;
  desc->status &= ~IRQ_DISABLED;
  if (desc->chip && desc->chip->startup) desc->chip->startup(irq);
  else if (desc->chip && desc->chip->unmask) desc->chip->unmask(irq);
}

EXPORT_SYMBOL(set_irq_chip_data);
int set_irq_chip_data(unsigned int irq, void *data) {
  if (irq >= NR_IRQS) return -EINVAL;
  irq_desc[irq].chip_data = data;
  return 0;
}
EXPORT_SYMBOL(get_irq_chip_data);
void *get_irq_chip_data(unsigned int irq) { return irq < NR_IRQS ? irq_desc[irq].chip_data : NULL; }
EXPORT_SYMBOL(set_irq_data);
int set_irq_data(unsigned int irq, void *data) {
  if (irq >= NR_IRQS) return -EINVAL;
  irq_desc[irq].handler_data = data;
  return 0;
}
EXPORT_SYMBOL(get_irq_data);
void *get_irq_data(unsigned int irq) { return irq < NR_IRQS ? irq_desc[irq].handler_data : NULL; }

EXPORT_SYMBOL(set_irq_type);
int set_irq_type(unsigned int irq, unsigned int type) {
  if (irq >= NR_IRQS || !irq_desc[irq].chip) return -ENODEV;
  struct irq_desc *desc = &irq_desc[irq];
  if (!desc->chip->set_type) return 0;
  int ret = desc->chip->set_type(irq, type & IRQ_TYPE_SENSE_MASK);
  if (!ret) desc->flow_type = type & IRQ_TYPE_SENSE_MASK;
  return ret;
}

EXPORT_SYMBOL(irq_set_affinity);
int irq_set_affinity(unsigned int irq, const struct cpumask *mask) {
  if (irq >= NR_IRQS || !irq_desc[irq].chip) return -EINVAL;
  // The mask has to name at least one CPU below NR_CPUS. If NR_CPUS were 2, the valid bits would
  // be 0x3 and a mask of 0x4 would be refused.
  if (!(mask->bits[0] & ((1UL << NR_CPUS) - 1))) return -EINVAL;
  if (!irq_desc[irq].chip->set_affinity) return -EINVAL;
  return irq_desc[irq].chip->set_affinity(irq, mask);
}

unsigned int irq_get_count(unsigned int irq) { return irq < NR_IRQS ? irq_desc[irq].irq_count : 0; }

EXPORT_SYMBOL(generic_handle_irq);
int generic_handle_irq(unsigned int irq) {
  if (irq >= NR_IRQS) return -EINVAL;
  struct irq_desc *desc = &irq_desc[irq];
  desc->handle_irq(irq, desc);
  return 0;
}

EXPORT_SYMBOL(handle_simple_irq);
void handle_simple_irq(unsigned int irq, struct irq_desc *desc) { run_actions(irq, desc); }

EXPORT_SYMBOL(handle_fasteoi_irq);
void handle_fasteoi_irq(unsigned int irq, struct irq_desc *desc) {
  // With nobody to handle it the line is masked, so a source that keeps asserting does not
  // interrupt again at once. The eoi is sent on both paths.
  if (!desc->action || (desc->status & IRQ_DISABLED)) {
    if (desc->chip && desc->chip->mask) desc->chip->mask(irq);
  } else {
    run_actions(irq, desc);
  }
  if (desc->chip && desc->chip->eoi) desc->chip->eoi(irq);
}

// An edge (a message) is acknowledged before the handlers run, so one that
// comes while they run is seen again (run_actions).
EXPORT_SYMBOL(handle_edge_irq);
void handle_edge_irq(unsigned int irq, struct irq_desc *desc) {
  if (desc->chip && desc->chip->ack) desc->chip->ack(irq);
  run_actions(irq, desc);
  if (desc->chip && desc->chip->eoi) desc->chip->eoi(irq);
}

EXPORT_SYMBOL(handle_level_irq);
void handle_level_irq(unsigned int irq, struct irq_desc *desc) {
  // A level source asserts until its handler has quieted the device. Unmasked, it would interrupt
  // again during that time.
  if (desc->chip && desc->chip->mask) desc->chip->mask(irq);
  if (desc->chip && desc->chip->ack) desc->chip->ack(irq);
  run_actions(irq, desc);
  // The line stays masked if it was disabled meanwhile, for instance by its own handler;
  // enable_irq unmasks it later.
  if (!(desc->status & IRQ_DISABLED) && desc->chip && desc->chip->unmask) desc->chip->unmask(irq);
  if (desc->chip && desc->chip->eoi) desc->chip->eoi(irq);
}

// A shared action needs a dev_id, because free_irq picks the action to remove by it. name is kept
// as a pointer, so the string must outlive the registration.
EXPORT_SYMBOL(request_irq);
int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name, void *dev) {
  if ((flags & IRQF_SHARED) && !dev) return -EINVAL;
  if (irq == NO_IRQ || irq >= NR_IRQS || !handler) return -EINVAL;
  struct irq_desc *desc = &irq_desc[irq];
  if (!desc->chip) return -ENOSYS;
  if (sim_fault_should_fail(SIM_FAULT_IRQ)) return -ENOMEM;
  struct irqaction *action = (struct irqaction *)kzalloc(sizeof *action, GFP_KERNEL);
  if (!action) return -ENOMEM;
  action->handler = handler;
  action->flags = flags;
  action->name = name;
  action->dev_id = dev;
  action->irq = (int)irq;
  unsigned long f;
  spin_lock_irqsave(&desc->lock, f);
  struct irqaction **p = &desc->action;
  bool first = !*p;
  if (*p) {
    // Testing the first action is enough: each later one got in only by passing this test, so all
    // of them share.
    if (!((*p)->flags & flags & IRQF_SHARED)) {
      spin_unlock_irqrestore(&desc->lock, f);
      printk(KERN_ERR "IRQ handler type mismatch for IRQ %d\n", irq);
      kfree(action);
      return -EBUSY;
    }
    while (*p) p = &(*p)->next;
  }
  *p = action;
  if (first) {
    desc->status &= ~IRQ_DISABLED;
    desc->depth = 0;
    desc->name = name;
  }
  spin_unlock_irqrestore(&desc->lock, f);
  // The hardware is started once the action is on the list, so an interrupt that comes at once
  // finds its handler.
  if (first) {
    if (desc->chip->startup) desc->chip->startup(irq);
    else if (desc->chip->unmask) desc->chip->unmask(irq);
  }
  return 0;
}

// Waits until run_actions has left its loop. A handler must not call this, disable_irq or free_irq
// for its own line: the bit is cleared only after that handler returns, so the wait would not end.
EXPORT_SYMBOL(synchronize_irq);
void synchronize_irq(unsigned int irq) {
  if (irq >= NR_IRQS) return;
  while (__atomic_load_n(&irq_desc[irq].status, __ATOMIC_SEQ_CST) & IRQ_INPROGRESS) yield();
}

EXPORT_SYMBOL(free_irq);
void free_irq(unsigned int irq, void *dev_id) {
  if (irq >= NR_IRQS) return;
  struct irq_desc *desc = &irq_desc[irq];
  unsigned long f;
  spin_lock_irqsave(&desc->lock, f);
  struct irqaction **p = &desc->action;
  while (*p && (*p)->dev_id != dev_id) p = &(*p)->next;
  struct irqaction *action = *p;
  if (!action) {
    spin_unlock_irqrestore(&desc->lock, f);
    printk(KERN_ERR "Trying to free already-free IRQ %d\n", irq);
    __warn(__FILE__, __LINE__);
    return;
  }
  *p = action->next;
  bool last = !desc->action;
  if (last) desc->status |= IRQ_DISABLED;
  spin_unlock_irqrestore(&desc->lock, f);
  if (last && desc->chip) {
    if (desc->chip->shutdown) desc->chip->shutdown(irq);
    else if (desc->chip->mask) desc->chip->mask(irq);
  }
  // Another CPU may still be walking the actions it took before the unlink, so the memory is freed
  // only once no handler runs.
  synchronize_irq(irq);
  kfree(action);
}

EXPORT_SYMBOL(disable_irq_nosync);
void disable_irq_nosync(unsigned int irq) {
  if (irq >= NR_IRQS) return;
  struct irq_desc *desc = &irq_desc[irq];
  unsigned long f;
  spin_lock_irqsave(&desc->lock, f);
  // Disables nest: two calls take depth from 0 to 2, and only the first masks the line. No running
  // handler is waited for, so a handler can call this itself.
  if (!desc->depth++) {
    desc->status |= IRQ_DISABLED;
    if (desc->chip && desc->chip->mask) desc->chip->mask(irq);
  }
  spin_unlock_irqrestore(&desc->lock, f);
}

EXPORT_SYMBOL(disable_irq);
void disable_irq(unsigned int irq) {
  disable_irq_nosync(irq);
  synchronize_irq(irq);
}

EXPORT_SYMBOL(enable_irq);
void enable_irq(unsigned int irq) {
  if (irq >= NR_IRQS) return;
  struct irq_desc *desc = &irq_desc[irq];
  unsigned long f;
  spin_lock_irqsave(&desc->lock, f);
  if (desc->depth == 0) {
    spin_unlock_irqrestore(&desc->lock, f);
    printk(KERN_WARNING "Unbalanced enable for IRQ %d\n", irq);
    return;
  }
  // After two disables the first enable takes depth from 2 to 1 and leaves the line off; the
  // second reaches 0 and unmasks it. Without an action it stays off until request_irq.
  bool unmask = --desc->depth == 0 && desc->action;
  if (unmask) desc->status &= ~IRQ_DISABLED;
  spin_unlock_irqrestore(&desc->lock, f);
  if (unmask && desc->chip && desc->chip->unmask) desc->chip->unmask(irq);
}

}  // extern "C"
