// The MPIC driver and the SoC's shared-message interrupt (MSI) bank.

#include "asm/io.h"
#include "asm/prom.h"
#include "asm/irq.h"
#include "asm/mpic.h"
#include "asm/smp.h"
#include "kernel/cpu.h"
#include "drivers/pci.h"
#include "linux/bitops.h"
#include "linux/export.h"
#include "linux/init.h"
#include "linux/irq.h"
#include "linux/of.h"
#include "linux/pci.h"
#include "linux/slab.h"
#include "sim/sim.h"

// Register offsets inside the MPIC window.
#define MPIC_GREG_GLOBAL_CONF_0 0x01020
// Each source has a 0x20-byte block: source 5 has its vector/priority register at 0x100a0 and its
// destination register at 0x100b0.
#define MPIC_IRQ_BASE 0x10000
#define MPIC_IRQ_STRIDE 0x20
#define MPIC_IRQ_VECTOR_PRI 0x0
#define MPIC_IRQ_DESTINATION 0x10
#define MPIC_CPU_BASE 0x20000
#define MPIC_CPU_STRIDE 0x1000
#define MPIC_CPU_IACK 0xa0
#define MPIC_CPU_EOI 0xb0
#define MPIC_VECPRI_MASK 0x80000000
#define MPIC_VECPRI_POLARITY_POSITIVE 0x00800000
#define MPIC_VECPRI_SENSE_LEVEL 0x00400000
// The polarity and level bits together, so one mask clears or keeps a source's whole trigger
// setting.
#define MPIC_VECPRI_SENSE_MASK 0x00c00000
#define MPIC_VECPRI_PRIORITY_SHIFT 16
#define MPIC_SPURIOUS 0xffff

#define MPIC_GREG_PROCESSOR_INIT 0x01090
#define MPIC_GREG_IPI_VECTOR_PRI_0 0x010a0
#define MPIC_GREG_IPI_STRIDE 0x10
#define MPIC_CPU_IPI_DISPATCH_0 0x40
#define MPIC_NUM_IPIS 4

extern "C" {

EXPORT_SYMBOL(mpic_primary);
struct mpic *mpic_primary;

// The source number is not checked here, so callers must pass one below num_sources; a larger one
// gives the address of some other register.
static u32 __iomem *src_reg(struct mpic *mpic, unsigned int src, unsigned int reg) {
  return (u32 __iomem *)((char __iomem *)mpic->base + MPIC_IRQ_BASE + src * MPIC_IRQ_STRIDE + reg);
}

static unsigned int mpic_hw(unsigned int virq) { return (unsigned int)virq_to_hw(virq); }

// Only the mask bit changes. The vector, priority and sense share this register and must survive,
// so it is a read-modify-write and not a plain store.
static void mpic_mask_irq(unsigned int virq) {
  struct mpic *mpic = (struct mpic *)get_irq_chip_data(virq);
  setbits32(src_reg(mpic, mpic_hw(virq), MPIC_IRQ_VECTOR_PRI), MPIC_VECPRI_MASK);
}

static void mpic_unmask_irq(unsigned int virq) {
  struct mpic *mpic = (struct mpic *)get_irq_chip_data(virq);
  clrbits32(src_reg(mpic, mpic_hw(virq), MPIC_IRQ_VECTOR_PRI), MPIC_VECPRI_MASK);
}

// Ends the interrupt on the CPU that sim_irq_cpu names, the same one mpic_get_irq acknowledged it
// on. Both the source chip and the IPI chip use it.
static void mpic_end_irq(unsigned int virq) {
  struct mpic *mpic = (struct mpic *)get_irq_chip_data(virq);
  out_be32((u32 __iomem *)((char __iomem *)mpic->base + MPIC_CPU_BASE + sim_irq_cpu() * MPIC_CPU_STRIDE + MPIC_CPU_EOI), 0);
}

// ---- interprocessor interrupts ----

static u32 __iomem *ipi_vpr(struct mpic *mpic, unsigned int n) {
  return (u32 __iomem *)((char __iomem *)mpic->base + MPIC_GREG_IPI_VECTOR_PRI_0 + n * MPIC_GREG_IPI_STRIDE);
}

// IPIs take the hardware numbers right after the sources, so the source count is subtracted first:
// with 256 sources, number 258 is IPI 2, whose register is at 0x010c0.
static void mpic_mask_ipi(unsigned int virq) {
  struct mpic *mpic = (struct mpic *)get_irq_chip_data(virq);
  setbits32(ipi_vpr(mpic, mpic_hw(virq) - mpic->num_sources), MPIC_VECPRI_MASK);
}

static void mpic_unmask_ipi(unsigned int virq) {
  struct mpic *mpic = (struct mpic *)get_irq_chip_data(virq);
  clrbits32(ipi_vpr(mpic, mpic_hw(virq) - mpic->num_sources), MPIC_VECPRI_MASK);
}

static unsigned int mpic_startup_ipi(unsigned int virq) {
  mpic_unmask_ipi(virq);
  return 0;
}

// A write of the CPU mask to the dispatch register of the sending CPU.
void mpic_send_ipi(unsigned int ipi_no, unsigned int cpu_mask) {
  struct mpic *mpic = mpic_primary;
  if (!mpic || ipi_no >= MPIC_NUM_IPIS) return;
  // The sender picks the register block and the mask picks the receivers. CPU 1 sending IPI 2
  // writes at 0x20000 + 0x1000 + 0x40 + 0x20 = 0x21060; mask bits beyond the two CPUs are dropped.
  out_be32((u32 __iomem *)((char __iomem *)mpic->base + MPIC_CPU_BASE + raw_smp_processor_id() * MPIC_CPU_STRIDE +
                           MPIC_CPU_IPI_DISPATCH_0 + ipi_no * 0x10),
           cpu_mask & 3);
}

void smp_mpic_message_pass(int target, int msg) {
  // On CPU 0 self is 1, so "all but self" becomes 3 & ~1 = 2, which is CPU 1 alone. Any target
  // other than the two MSG_ constants is taken as a CPU number.
  unsigned int self = 1u << raw_smp_processor_id();
  switch (target) {
    case MSG_ALL: mpic_send_ipi((unsigned)msg, 3); break;
    case MSG_ALL_BUT_SELF: mpic_send_ipi((unsigned)msg, 3 & ~self); break;
    default: mpic_send_ipi((unsigned)msg, 1u << target); break;
  }
}

// dev_id is not a pointer but the message number that mpic_request_ipis stored in it.
static irqreturn_t mpic_ipi_action(int irq, void *dev_id) {
  smp_message_recv((int)(uintptr_t)dev_id);
  return IRQ_HANDLED;
}

// The four messages' handlers, on both CPUs (per-CPU interrupts).
void mpic_request_ipis(void) {
  static const char *const names[MPIC_NUM_IPIS] = {"IPI0 (call function)", "IPI1 (reschedule)",
                                                   "IPI2 (call function single)", "IPI3 (debugger break)"};
  struct mpic *mpic = mpic_primary;
  if (!mpic) return;
  printk(KERN_INFO "Requesting %d IPIs on the MPIC\n", MPIC_NUM_IPIS);
  for (unsigned int i = 0; i < MPIC_NUM_IPIS; i++) {
    // Needs mpic_alloc to have set mpic_primary, and uses the IPI range that mpic_host_map accepts
    // above the sources. An IPI that fails to map is reported and the others are still requested.
    unsigned int virq = irq_create_mapping(mpic->irqhost, mpic->num_sources + i);
    if (virq == NO_IRQ) {
      printk(KERN_ERR "Failed to map IPI %u\n", i);
      continue;
    }
    int err = request_irq(virq, mpic_ipi_action, IRQF_DISABLED | IRQF_PERCPU, names[i], (void *)(uintptr_t)i);
    if (err) printk(KERN_ERR "Failed to request IPI %u: %d\n", i, err);
  }
}

static unsigned int mpic_startup_irq(unsigned int virq) {
  mpic_unmask_irq(virq);
  return 0;
}

static int mpic_set_irq_type(unsigned int virq, unsigned int flow_type) {
  struct mpic *mpic = (struct mpic *)get_irq_chip_data(virq);
  u32 __iomem *reg = src_reg(mpic, mpic_hw(virq), MPIC_IRQ_VECTOR_PRI);
  u32 v = in_be32(reg);
  // This leaves before any write, so the sense that mpic_init preserved stays in the register.
  if (flow_type == IRQ_TYPE_NONE) return 0;  // keep the sense the source has
  u32 sense = 0;
  switch (flow_type & IRQ_TYPE_SENSE_MASK) {
    case IRQ_TYPE_EDGE_RISING: sense = MPIC_VECPRI_POLARITY_POSITIVE; break;
    case IRQ_TYPE_EDGE_FALLING:
    case IRQ_TYPE_EDGE_BOTH: sense = 0; break;
    case IRQ_TYPE_LEVEL_HIGH: sense = MPIC_VECPRI_SENSE_LEVEL | MPIC_VECPRI_POLARITY_POSITIVE; break;
    case IRQ_TYPE_LEVEL_LOW: sense = MPIC_VECPRI_SENSE_LEVEL; break;
  }
  // Replaces only the two sense bits. A masked level-low source 5 at priority 8 reads 0x80480005;
  // set to rising edge it becomes 0x80880005, still masked and with the same vector.
  out_be32(reg, (v & ~(MPIC_VECPRI_SENSE_MASK)) | sense);
  struct irq_desc *desc = irq_to_desc(virq);
  desc->handle_irq = handle_fasteoi_irq;
  return 0;
}

// The destination register: one bit per CPU.
static int mpic_set_affinity(unsigned int virq, const struct cpumask *dest) {
  struct mpic *mpic = (struct mpic *)get_irq_chip_data(virq);
  // The mask limits the write to the configured CPUs; with two of them it is 3. This replaces the
  // destination of CPU 0 that mpic_init gave the source.
  out_be32(src_reg(mpic, mpic_hw(virq), MPIC_IRQ_DESTINATION), (u32)(dest->bits[0] & ((1UL << NR_CPUS) - 1)));
  return 0;
}

// Accepts whatever node it is asked about, so the node does not decide which host is chosen.
static int mpic_host_match(struct irq_host *h, struct device_node *node) { return 1; }

// Sorts a hardware number into its chip. With 256 sources, 0 to 255 are sources, 256 to 259 are
// IPIs, and 260 upwards is refused with -EINVAL.
static int mpic_host_map(struct irq_host *h, unsigned int virq, unsigned long hw) {
  struct mpic *mpic = (struct mpic *)h->host_data;
  if (hw >= mpic->num_sources && hw < mpic->num_sources + MPIC_NUM_IPIS) {
    set_irq_chip_data(virq, mpic);
    set_irq_chip_and_handler(virq, &mpic->hc_ipi, handle_fasteoi_irq);
    return 0;
  }
  if (hw >= mpic->num_sources) return -EINVAL;
  // The chip's callbacks read the controller back from the chip data, so it is set before the chip
  // that uses it is installed.
  set_irq_chip_data(virq, mpic);
  set_irq_chip_and_handler(virq, &mpic->hc_irq, handle_fasteoi_irq);
  return 0;
}

static struct irq_host_ops mpic_host_ops = {
    .match = mpic_host_match,
    .map = mpic_host_map,
};

// Builds the controller's state without programming its registers; mpic_init does that and must
// follow. On failure it releases what it took so far and returns NULL, and on success the
// structure keeps the node pointer. isu_size is not used.
struct mpic *mpic_alloc(struct device_node *node, phys_addr_t phys_addr, unsigned int flags, unsigned int isu_size,
                        unsigned int irq_count, const char *name) {
  struct mpic *mpic = (struct mpic *)kzalloc(sizeof *mpic, GFP_KERNEL);
  if (!mpic) return NULL;
  mpic->name = name;
  mpic->flags = flags;
  mpic->node = node;
  mpic->paddr = phys_addr;
  // An irq_count of 0 means the full 256 sources.
  mpic->num_sources = irq_count ? irq_count : 256;
  mpic->hc_irq.name = name;
  mpic->hc_irq.startup = mpic_startup_irq;
  mpic->hc_irq.mask = mpic_mask_irq;
  mpic->hc_irq.unmask = mpic_unmask_irq;
  mpic->hc_irq.eoi = mpic_end_irq;
  mpic->hc_irq.set_type = mpic_set_irq_type;
  mpic->hc_irq.set_affinity = mpic_set_affinity;
  mpic->hc_ipi.name = name;
  mpic->hc_ipi.startup = mpic_startup_ipi;
  mpic->hc_ipi.mask = mpic_mask_ipi;
  mpic->hc_ipi.unmask = mpic_unmask_ipi;
  mpic->hc_ipi.eoi = mpic_end_irq;
  // The window has to span the per-CPU blocks as well as the sources: CPU 1's block starts at
  // 0x21000.
  mpic->base = ioremap(phys_addr, 0x40000);
  if (!mpic->base) {
    kfree(mpic);
    return NULL;
  }
  // The IPIs are mapped through the same host as the sources, so it needs room for both: 260
  // entries for 256 sources.
  mpic->irqhost = irq_alloc_host(node, IRQ_HOST_MAP_LINEAR, mpic->num_sources + MPIC_NUM_IPIS, &mpic_host_ops, MPIC_SPURIOUS);
  if (!mpic->irqhost) {
    iounmap(mpic->base);
    kfree(mpic);
    return NULL;
  }
  // mpic_host_map takes the controller from host_data, so this must be set before the first
  // mapping is made on the host.
  mpic->irqhost->host_data = mpic;
  if (flags & MPIC_PRIMARY) {
    // The IPI, core reset and acknowledge paths find the controller through this pointer. Being
    // the default host lets irq_of_parse_and_map create mappings with a NULL host.
    mpic_primary = mpic;
    irq_set_default_host(mpic->irqhost);
  }
  printk(KERN_INFO "mpic: Setting up MPIC \"%s\" version 1.2 at %llx, max %d CPUs\n", name,
         (unsigned long long)phys_addr, NR_CPUS);
  printk(KERN_INFO "mpic: ISU size: %d, shift: 5, mask: 1f\n", mpic->num_sources);
  return mpic;
}

void tova_register_interrupts(struct mpic *mpic);

// Every source starts masked with its vector equal to its number; the sense the
// source already has (from the board's wiring) is kept.
void mpic_init(struct mpic *mpic) {
  printk(KERN_INFO "mpic: Initializing for %d sources\n", mpic->num_sources);
  out_be32((u32 __iomem *)((char __iomem *)mpic->base + MPIC_GREG_GLOBAL_CONF_0), 0);
  for (unsigned i = 0; i < mpic->num_sources; i++) {
    u32 __iomem *reg = src_reg(mpic, i, MPIC_IRQ_VECTOR_PRI);
    // The sense is read before the register is rewritten, since the write below replaces all of
    // it.
    u32 sense = in_be32(reg) & MPIC_VECPRI_SENSE_MASK;
    // Vector equal to source number is what lets mpic_get_irq look up a vector directly as a
    // hardware number. Source 5 wired level-low becomes 0x80000000 | 0x00400000 | 0x00080000 | 5 =
    // 0x80480005.
    out_be32(reg, MPIC_VECPRI_MASK | sense | (8 << MPIC_VECPRI_PRIORITY_SHIFT) | i);
    // Bit 0 sends every source to CPU 0 until mpic_set_affinity chooses otherwise.
    out_be32(src_reg(mpic, i, MPIC_IRQ_DESTINATION), 1);
  }
  // The IPIs: masked, each with its vector above the sources'.
  for (unsigned i = 0; i < MPIC_NUM_IPIS; i++)
    out_be32(ipi_vpr(mpic, i), MPIC_VECPRI_MASK | (10 << MPIC_VECPRI_PRIORITY_SHIFT) | (mpic->num_sources + i));
  // The board's interrupts, once the controller is up.
  tova_register_interrupts(mpic);
}

// Pulses a core's bit in the processor-initialisation register: the core resets.
void mpic_reset_core(int cpu) {
  struct mpic *mpic = mpic_primary;
  if (!mpic) return;
  u32 __iomem *pir = (u32 __iomem *)((char __iomem *)mpic->base + MPIC_GREG_PROCESSOR_INIT);
  // The register holds one bit per core, so the others are left as they are. The read between the
  // two writes makes the set reach the controller before the clear follows.
  setbits32(pir, 1u << cpu);
  (void)in_be32(pir);
  clrbits32(pir, 1u << cpu);
}

// Reading the acknowledge register takes the pending interrupt, so each number returned from here
// must later be ended through the chip's eoi. NO_IRQ means nothing was waiting.
unsigned int mpic_get_irq(void) {
  struct mpic *mpic = mpic_primary;
  u32 vec = in_be32((u32 __iomem *)((char __iomem *)mpic->base + MPIC_CPU_BASE + sim_irq_cpu() * MPIC_CPU_STRIDE +
                                    MPIC_CPU_IACK)) & 0xffff;
  // A spurious vector has no interrupt in service behind it, so it gets no end-of-interrupt write.
  if (vec == MPIC_SPURIOUS) return NO_IRQ;
  unsigned int virq = irq_find_mapping(mpic->irqhost, vec);
  if (virq == NO_IRQ) {
    printk(KERN_WARNING "mpic: unmapped source %u, masking it\n", vec);
    // Without the mask a source nobody handles could be delivered again and again. It was already
    // acknowledged, so it is also ended here, and then the next pending interrupt is fetched in
    // its place.
    setbits32(src_reg(mpic, vec, MPIC_IRQ_VECTOR_PRI), MPIC_VECPRI_MASK);
    out_be32((u32 __iomem *)((char __iomem *)mpic->base + MPIC_CPU_BASE + sim_irq_cpu() * MPIC_CPU_STRIDE + MPIC_CPU_EOI), 0);
    return mpic_get_irq();
  }
  return virq;
}

// ---- MSI ----

#define NR_MSI_REG 8
// The eight message registers are 0x10 apart and end at 0x80, so this offset lies beyond them.
#define FSL_MSIIR_OFFSET 0x140
#define IRQS_PER_MSI_REG 32
#define NR_MSI_IRQS (NR_MSI_REG * IRQS_PER_MSI_REG)

// State of the one MSI bank. A vector's hardware number is register * 32 + bit, and that same
// number indexes the bitmap, the irq host and the data a device writes.
struct fsl_msi {
  struct irq_host *irqhost;
  void __iomem *msi_regs;
  u32 msiir_addr;
  // A set bit means the vector belongs to a device. The lock makes finding a free bit and claiming
  // it one step.
  DECLARE_BITMAP(bitmap, NR_MSI_IRQS);
  spinlock_t lock;
};
// NULL until fsl_msi_init has succeeded; the functions that give out, return or count vectors
// check it first.
static struct fsl_msi *fsl_msi_data;

// Masking a single vector does nothing at the bank. The chip has no eoi either, since the cascade
// ends the MPIC source on behalf of all the vectors it served.
static void fsl_msi_nop(unsigned int virq) {}
static struct irq_chip fsl_msi_chip = {
    .name = "FSL-MSI",
    .mask = fsl_msi_nop,
    .unmask = fsl_msi_nop,
};

static int fsl_msi_host_map(struct irq_host *h, unsigned int virq, unsigned long hw) {
  set_irq_chip_data(virq, h->host_data);
  set_irq_chip_and_handler(virq, &fsl_msi_chip, handle_edge_irq);
  return 0;
}
static struct irq_host_ops fsl_msi_host_ops = {
    .map = fsl_msi_host_map,
};

// One MSIR register's cascade: every set bit is a message of one vector, and
// reading the register clears it. Several sources (or several messages of one)
// wait there together and are served in one pass. A cascade that comes while
// another CPU runs it only asks that CPU to read the register once more, so
// no bit is left unread and no vector is entered twice at once.
static void fsl_msi_cascade(unsigned int irq, struct irq_desc *desc) {
  // The message register's number, stored in the handler data by fsl_msi_init.
  unsigned int reg = (unsigned int)(unsigned long)desc->handler_data;
  spin_lock(&desc->lock);
  if (desc->status & IRQ_INPROGRESS) {
    desc->status |= IRQ_PENDING;
    spin_unlock(&desc->lock);
    // This CPU took its own interrupt from the MPIC, so it has to end it even though the other CPU
    // does the work.
    if (desc->chip && desc->chip->eoi) desc->chip->eoi(irq);
    return;
  }
  desc->status |= IRQ_INPROGRESS;
  do {
    // Cleared before the register is read. A cascade that arrives after the read sets it again and
    // forces another pass; clearing it after the read could lose that request.
    desc->status &= ~IRQ_PENDING;
    // The lock is not held while handlers run, so another CPU can get in to set IRQ_PENDING
    // instead of spinning.
    spin_unlock(&desc->lock);
    u32 msir = in_be32((u32 __iomem *)((char __iomem *)fsl_msi_data->msi_regs + reg * 0x10));
    while (msir) {
      int bit = __builtin_ctz(msir);
      msir &= ~(1u << bit);
      // For register 2 reading 0x9, bits 0 and 3 give vectors 64 and 67. A bit with no mapping is
      // dropped.
      unsigned int virq = irq_find_mapping(fsl_msi_data->irqhost, reg * IRQS_PER_MSI_REG + bit);
      if (virq != NO_IRQ) generic_handle_irq(virq);
    }
    // Retaken before the loop test, so no other CPU can set IRQ_PENDING between the last check and
    // the clearing of IRQ_INPROGRESS.
    spin_lock(&desc->lock);
  } while (desc->status & IRQ_PENDING);
  desc->status &= ~IRQ_INPROGRESS;
  spin_unlock(&desc->lock);
  if (desc->chip && desc->chip->eoi) desc->chip->eoi(irq);
}

int fsl_msi_init(void) {
  struct device_node *np = of_find_compatible_node(NULL, NULL, "fsl,mpic-msi");
  if (!np) return -ENODEV;
  struct resource res;
  if (of_address_to_resource(np, 0, &res)) {
    printk(KERN_ERR "fsl-msi: no address in %s\n", np->full_name);
    of_node_put(np);
    return -EINVAL;
  }
  struct fsl_msi *msi = (struct fsl_msi *)kzalloc(sizeof *msi, GFP_KERNEL);
  if (!msi) {
    of_node_put(np);
    return -ENOMEM;
  }
  spin_lock_init(&msi->lock);
  // A resource's end is its last byte, hence the + 1 for the length.
  msi->msi_regs = ioremap(res.start, res.end - res.start + 1);
  // MSIIR, the register a message writes, lies past the registers the node names.
  msi->msiir_addr = (u32)(res.start + FSL_MSIIR_OFFSET);
  msi->irqhost = irq_alloc_host(NULL, IRQ_HOST_MAP_LINEAR, NR_MSI_IRQS, &fsl_msi_host_ops, 0);
  if (!msi->msi_regs || !msi->irqhost) {
    if (msi->msi_regs) iounmap(msi->msi_regs);
    kfree(msi);
    of_node_put(np);
    return -ENOMEM;
  }
  msi->irqhost->host_data = msi;
  fsl_msi_data = msi;
  // Each shared-message register cascades from the MPIC source the node's
  // interrupts name.
  for (unsigned i = 0; i < NR_MSI_REG; i++) {
    // A node that names fewer than eight interrupts leaves the remaining registers without a
    // cascade.
    unsigned int virq = irq_of_parse_and_map(np, (int)i);
    if (virq == NO_IRQ) continue;
    // The register number goes in before the handler, because the cascade may run as soon as it is
    // installed and would otherwise read the wrong register.
    set_irq_data(virq, (void *)(unsigned long)i);
    set_irq_chained_handler(virq, fsl_msi_cascade);
  }
  of_node_put(np);
  printk(KERN_INFO "fsl-msi: MSI bank at %llx, %d vectors\n", (unsigned long long)res.start, NR_MSI_IRQS);
  return 0;
}

arch_initcall(fsl_msi_init);

// Gives a PCI device one message vector: a free MSI number, its mapping, and the
// device's MSI capability pointed at the bank's MSIIR.
EXPORT_SYMBOL(pci_enable_msi);
// Counts the claimed vectors without taking the lock, so the number is exact only while no device
// is enabling or disabling MSI.
unsigned sim_msi_in_use(void) {
  struct fsl_msi *msi = fsl_msi_data;
  if (!msi) return 0;
  unsigned n = 0;
  for (unsigned i = 0; i < NR_MSI_IRQS; i++) n += test_bit((int)i, msi->bitmap) ? 1 : 0;
  return n;
}

int pci_enable_msi(struct pci_dev *dev) {
  struct fsl_msi *msi = fsl_msi_data;
  // A device that already has a vector is refused, so a second call cannot claim another one and
  // lose track of the first.
  if (!msi || dev->msi_enabled) return -EINVAL;
  int pos = pci_find_capability(dev, PCI_CAP_ID_MSI);
  if (!pos) return -EINVAL;
  // The injected failure comes before anything is claimed, so there is nothing to undo.
  if (sim_fault_should_fail(SIM_FAULT_MSI)) return -ENOSPC;
  unsigned long flags;
  spin_lock_irqsave(&msi->lock, flags);
  // With no free bit the search returns NR_MSI_IRQS, which is why both the claim and the later
  // check compare against it.
  unsigned long hwirq = find_first_zero_bit(msi->bitmap, NR_MSI_IRQS);
  if (hwirq < NR_MSI_IRQS) set_bit((int)hwirq, msi->bitmap);
  spin_unlock_irqrestore(&msi->lock, flags);
  if (hwirq >= NR_MSI_IRQS) return -ENOSPC;
  unsigned int virq = irq_create_mapping(msi->irqhost, hwirq);
  if (virq == NO_IRQ) {
    // Hands the vector back, or it would stay claimed with no device owning it.
    clear_bit((int)hwirq, msi->bitmap);
    return -ENOSPC;
  }
  pci_write_config_dword(dev, pos + PCI_MSI_ADDRESS_LO, msi->msiir_addr);
  // The data is the vector's hardware number, which the cascade rebuilds from register and bit: 67
  // comes back as register 2, bit 3.
  pci_write_config_word(dev, pos + PCI_MSI_DATA_32, (u16)hwirq);
  u16 ctrl;
  pci_read_config_word(dev, pos + PCI_MSI_FLAGS, &ctrl);
  // Enabled last, so the device cannot send a message before its address and data are in place.
  // Clearing 0x70, the multiple-message field, limits it to one message.
  pci_write_config_word(dev, pos + PCI_MSI_FLAGS, (u16)((ctrl & ~0x70) | PCI_MSI_FLAGS_ENABLE));
  dev->msi_cap = (u8)pos;
  dev->irq = virq;
  dev->msi_enabled = 1;
  return 0;
}

// Undoes pci_enable_msi in reverse: the device stops sending first, then the mapping goes, and
// only then is the vector free for another device. A call without MSI enabled does nothing.
EXPORT_SYMBOL(pci_disable_msi);
void pci_disable_msi(struct pci_dev *dev) {
  struct fsl_msi *msi = fsl_msi_data;
  if (!msi || !dev->msi_enabled) return;
  u16 ctrl;
  pci_read_config_word(dev, dev->msi_cap + PCI_MSI_FLAGS, &ctrl);
  pci_write_config_word(dev, dev->msi_cap + PCI_MSI_FLAGS, (u16)(ctrl & ~PCI_MSI_FLAGS_ENABLE));
  // Read before the mapping is disposed of, while the virtual number still leads to the hardware
  // one.
  unsigned long hwirq = virq_to_hw(dev->irq);
  if (irq_to_desc(dev->irq)->action) printk(KERN_WARNING "pci %s: MSI disabled with its handler still installed\n", pci_name(dev));
  irq_dispose_mapping(dev->irq);
  clear_bit((int)hwirq, msi->bitmap);
  dev->msi_enabled = 0;
  dev->irq = 0;
}

// Returns size itself when every bit is set, so callers must compare the result with size before
// using it as an index.
EXPORT_SYMBOL(find_first_zero_bit);
unsigned long find_first_zero_bit(const unsigned long *addr, unsigned long size) {
  for (unsigned long i = 0; i < size; i++)
    if (!test_bit((int)i, addr)) return i;
  return size;
}

// The search includes offset itself, so a loop over the set bits passes the last hit plus one. It
// returns size when none is left or offset is already past the end.
EXPORT_SYMBOL(find_next_bit);
unsigned long find_next_bit(const unsigned long *addr, unsigned long size, unsigned long offset) {
  for (unsigned long i = offset; i < size; i++)
    if (test_bit((int)i, addr)) return i;
  return size;
}

}  // extern "C"
