// The ASIC's one MSI for all of its sources: the demultiplexer, the callback
// registry, the mask operations and the interrupt path's disable and enable steps.
#include "asm/io.h"
#include "linux/delay.h"
#include "linux/module.h"
#include "vatek_internal.h"

#define VATEK_INTR_PATH_DISABLE 0x108
#define VATEK_INTR_PATH_ENABLE 0x10C
#define VATEK_INTR_PATH_START 0x300
#define VATEK_INTR_PATH_CTL0 0x240

// Held with bit 0 while the interrupt path is disabled (0x240 twice, as the chip wants).
static constexpr u32 vatek_intr_path_ctl[] = {0x240, 0x244, 0x248, 0x240, 0x250, 0x254, 0x258};

static struct vatek_int_cb vatek_interrupts_tbl[VATEK_NUM_INTR];
// Newest registration first; entries are only added, each complete before it
// is published, so the dispatcher walks it without a lock.
static struct vatek_int_cb *vatek_interrupts;
// The module each entry's callback lives in, held while vatek_pci is loaded.
static struct module *vatek_interrupts_owner[VATEK_NUM_INTR];
static DEFINE_SPINLOCK(vatek_register_lock);

void vatek_csr_write(void __iomem *csr, u32 off, u32 val) {
  out_be32((u32 __iomem *)((char __iomem *)csr + off), val);
  udelay(10);
}

u32 vatek_csr_read(void __iomem *csr, u32 off) { return in_be32((u32 __iomem *)((char __iomem *)csr + off)); }

static void vatek_csr_setbit0(void __iomem *csr, u32 off, bool set) {
  u32 v = vatek_csr_read(csr, off);
  vatek_csr_write(csr, off, set ? v | 1 : v & ~1u);
}

void vatek_init_intr_table(void) {
  memset(vatek_interrupts_tbl, 0, sizeof vatek_interrupts_tbl);
  memset(vatek_interrupts_owner, 0, sizeof vatek_interrupts_owner);
  vatek_interrupts = NULL;
}

// At unload: the interrupts are freed, nothing can call a callback any more.
void vatek_release_intr_table(void) {
  for (int bit = 0; bit < VATEK_NUM_INTR; bit++) {
    if (vatek_interrupts_owner[bit]) module_put(vatek_interrupts_owner[bit]);
    vatek_interrupts_owner[bit] = NULL;
  }
  vatek_interrupts = NULL;
}

// A bit is served by one callback. Registering the same callback again changes
// nothing; another callback for a served bit is refused (linking the entry a
// second time would make the list a cycle). The callback's module is pinned: no
// unregistration exists, so it must not unload while the dispatcher may call it.
EXPORT_SYMBOL(vatek_register_int_cb);
int vatek_register_int_cb(struct vatek_int_cb *cb) {
  if (cb->bit >= VATEK_NUM_INTR) return 0;
  struct vatek_int_cb *e = &vatek_interrupts_tbl[cb->bit];
  struct module *owner = __module_text_address((unsigned long)cb->callback);
  if (owner == THIS_MODULE) owner = NULL;
  if (owner && !try_module_get(owner)) return 0;

  unsigned long flags;
  spin_lock_irqsave(&vatek_register_lock, flags);
  if (e->callback) {
    int same = e->callback == cb->callback;
    spin_unlock_irqrestore(&vatek_register_lock, flags);
    if (owner) module_put(owner);
    return same;
  }
  e->callback = cb->callback;
  e->bit = cb->bit;
  e->mask = 1u << cb->bit;
  e->next = vatek_interrupts;
  vatek_interrupts_owner[cb->bit] = owner;
  smp_wmb();
  ACCESS_ONCE(vatek_interrupts) = e;
  spin_unlock_irqrestore(&vatek_register_lock, flags);
  return 1;
}

static void __iomem *vatek_csr_of(unsigned int asic) {
  return asic < VATEK_MAX_DEVICES ? g_vatek_pci_dev_tbl[asic].csr_virt : NULL;
}

void vatek_get_intr_mask(unsigned int asic, u32 *out) {
  void __iomem *csr = vatek_csr_of(asic);
  if (csr) *out = vatek_csr_read(csr, VATEK_INTR_MASK);
}

void vatek_set_intr_mask(unsigned int asic, u32 bits) {
  void __iomem *csr = vatek_csr_of(asic);
  if (csr) vatek_csr_write(csr, VATEK_INTR_MASK_SET, bits);
}

void vatek_clr_intr_mask(unsigned int asic, u32 bits) {
  void __iomem *csr = vatek_csr_of(asic);
  if (!csr) {
    printk(KERN_ALERT "vatek clr intr mask vatek dev null\n");
    return;
  }
  vatek_csr_write(csr, VATEK_INTR_MASK_CLR, bits);
}

void vatek_disable_interrupt_registers(void __iomem *csr) {
  vatek_csr_write(csr, VATEK_INTR_MASK_SET, 0xFFFFFFFF);
  vatek_csr_write(csr, VATEK_INTR_PATH_DISABLE, 0xFFFFFFFF);
  for (u32 off : vatek_intr_path_ctl) vatek_csr_setbit0(csr, off, true);
}

void vatek_enable_interrupt_registers(void __iomem *csr) {
  vatek_csr_write(csr, VATEK_INTR_PATH_START, 0);
  vatek_csr_write(csr, VATEK_INTR_PATH_ENABLE, 0xFFFFFFFF);
  vatek_csr_setbit0(csr, VATEK_INTR_PATH_CTL0, false);
  (void)vatek_csr_read(csr, VATEK_INTR_PATH_CTL0);
}

irqreturn_t vatek_pci_irq(int irq, void *dev_id) {
  int asic = -1;
  for (int i = 0; i < no_of_vateks && i < VATEK_MAX_DEVICES; i++) {
    struct pci_dev *pdev = g_vatek_pci_dev_tbl[i].pdev;
    if (pdev && (int)pdev->irq == irq) {
      asic = i;
      break;
    }
  }
  if (asic < 0) {
    printk(KERN_ALERT "%s : dev_id invalid. Vatek interrupts won't be handled\n", "vatek_pci_irq");
    return IRQ_NONE;
  }
  struct vatek_pci_dev *vdev = vatek_pci_find_dev_by_pdev((struct pci_dev *)dev_id);
  if (!vdev || !vdev->csr_virt) {
    printk(KERN_ALERT "vatek irq %d null device\n", irq);
    return IRQ_NONE;
  }
  void __iomem *csr = vdev->csr_virt;
  u32 pending = vatek_csr_read(csr, VATEK_INTR_PENDING);
  u32 enabled = ~vatek_csr_read(csr, VATEK_INTR_MASK);
  vatek_csr_write(csr, VATEK_INTR_MASK_SET, 0xFFFFFFFF);

  struct vatek_int_cb *head = ACCESS_ONCE(vatek_interrupts);
  smp_rmb();
  for (struct vatek_int_cb *e = head; e && pending; e = e->next) {
    if (!(pending & e->mask)) continue;
    e->callback(asic, pending);
    pending &= ~e->mask;
    enabled &= ~e->mask;
  }
  if (enabled) {
    u32 unmask = 0;
    for (struct vatek_int_cb *e = head; e; e = e->next)
      if (enabled & e->mask) unmask |= e->mask;
    if (unmask) vatek_csr_write(csr, VATEK_INTR_MASK_CLR, unmask);
  }
  return IRQ_HANDLED;
}
