// The second e500 core waits in the boot monitor's spin loop until its
// spin-table entry gets an entry address. The monitor's device tree need not
// say so: the CPU nodes' properties are made here from the spin-table base and
// CPU count of the board-information block. A core started again late in the
// system's life (halt, restart) is reset and released through the monitor's
// boot page instead.
#include "asm/io.h"
#include "asm/mpic.h"
#include "asm/prom.h"
#include "asm/smp.h"
#include "linux/delay.h"
#include "linux/export.h"
#include "linux/irqflags.h"
#include "linux/kernel.h"
#include "linux/of.h"
#include "linux/slab.h"
#include "tova/board.h"
#include "tova/smp.h"

#define TOVA_BPTR 0x20
#define TOVA_BPTR_BOOT_PAGE 0x8000001bu  // translation on, physical page 0x1b000
#define TOVA_ECM_EEBPCR 0x1010
#define TOVA_EEBPCR_CPU_EN(hw) (0x01000000u << (hw))
#define TOVA_BOOT_PAGE_SPIN 0xfffff180u
#define TOVA_KERNEL_ENTRY 0x24          // physical address of the early start code
#define TOVA_RELEASE_POLLS 1000

extern "C" {

SIM_API u64 epapr_tbl[2];
SIM_API u64 cpu_spin_addr;

static char tova_status_okay[] = "okay";
static char tova_status_disabled[] = "disabled";
static char tova_spin_table[] = "spin-table";
static __be64 tova_release_addr;

static void tova_add_prop(struct device_node *np, const char *name, void *value, int length) {
  struct property *p = (struct property *)kzalloc(sizeof *p, GFP_KERNEL);
  if (!p) return;
  p->name = (char *)name;
  p->value = value;
  p->length = length;
  prom_add_property(np, p);
}

void tova_smp_add_cpu_properties(void) {
  memset(epapr_tbl, 0, sizeof epapr_tbl);
  u32 ncpus = be32_to_cpup((const __be32 *)&__res->bytes[BD_NCPUS]);
  u32 spin = be32_to_cpup((const __be32 *)&__res->bytes[BD_SPIN_TABLE]);
  struct device_node *np = of_get_cpu_node(0, NULL);
  if (np && !of_get_property(np, "status", NULL))
    tova_add_prop(np, "status", tova_status_okay, sizeof tova_status_okay);
  of_node_put(np);
  for (u32 i = 1; i < ncpus; i++) {
    np = of_get_cpu_node((int)i, NULL);
    if (!np) continue;
    if (!of_get_property(np, "status", NULL))
      tova_add_prop(np, "status", tova_status_disabled, sizeof tova_status_disabled);
    if (!of_get_property(np, "enable-method", NULL))
      tova_add_prop(np, "enable-method", tova_spin_table, sizeof tova_spin_table);
    // Only CPU 1 can get a release address made here.
    if (!of_get_property(np, "cpu-release-addr", NULL) && i == 1) {
      cpu_spin_addr = (u64)spin + SPIN_ENTRY_SIZE;
      tova_release_addr = cpu_to_be64(cpu_spin_addr);
      tova_add_prop(np, "cpu-release-addr", &tova_release_addr, sizeof tova_release_addr);
    }
    of_node_put(np);
  }
}

EXPORT_SYMBOL(smp_85xx_swap_bootpg);
u32 smp_85xx_swap_bootpg(u32 bptr) {
  u32 __iomem *reg = (u32 __iomem *)ioremap(qel_ccsrbar + TOVA_BPTR, 4);
  if (!reg) return 0;
  u32 old = in_be32(reg);
  out_be32(reg, bptr);
  iounmap(reg);
  return old;
}

// Points the boot page at the monitor and takes the core out of hold-off (or
// resets it when it runs), then waits for the monitor's loop to mark the
// entry waiting.
static u32 tova_restart_core(int nr, void __iomem *entry) {
  u32 bptr_old = smp_85xx_swap_bootpg(TOVA_BPTR_BOOT_PAGE);
  u32 __iomem *ecm = (u32 __iomem *)ioremap(qel_ccsrbar + TOVA_ECM_EEBPCR, 4);
  if (ecm) {
    u32 bit = TOVA_EEBPCR_CPU_EN(get_hard_smp_processor_id(nr));
    if (in_be32(ecm) & bit)
      mpic_reset_core(nr);
    else
      setbits32(ecm, bit);
    iounmap(ecm);
  }
  for (int n = 0; n < TOVA_RELEASE_POLLS; n++) {
    if (in_be32((u32 __iomem *)((char __iomem *)entry + SPIN_ENTRY_ADDR_LO)) == 1) break;
    udelay(100);
  }
  return bptr_old;
}

SIM_API void smp_85xx_kick_cpu(int nr) {
  // The table has an entry for CPUs 0 and 1 only.
  if (WARN_ON(nr < 0 || nr >= (int)ARRAY_SIZE(epapr_tbl))) return;
  struct device_node *np = of_get_cpu_node(nr, NULL);
  const __be32 *rel = np ? (const __be32 *)of_get_property(np, "cpu-release-addr", NULL) : NULL;
  if (!rel) {
    printk(KERN_ERR "No cpu-release-addr for cpu %d\n", nr);
    of_node_put(np);
    return;
  }
  if (!epapr_tbl[nr])
    epapr_tbl[nr] = be32_to_cpup(rel + 1);
  else
    epapr_tbl[nr] = TOVA_BOOT_PAGE_SPIN + SPIN_ENTRY_SIZE * (u32)nr;
  of_node_put(np);
  void __iomem *entry = ioremap((phys_addr_t)epapr_tbl[nr], SPIN_ENTRY_SIZE);
  if (!entry) return;
  u32 bptr_old = 0;
  if (system_state > SYSTEM_RUNNING) bptr_old = tova_restart_core(nr, entry);

  unsigned long flags;
  local_irq_save(flags);
  out_be32((u32 __iomem *)((char __iomem *)entry + SPIN_ENTRY_PIR), (u32)nr);
  out_be32((u32 __iomem *)((char __iomem *)entry + SPIN_ENTRY_ADDR_LO), TOVA_KERNEL_ENTRY);
  flush_dcache_range((unsigned long)entry, (unsigned long)entry + 1024);
  for (int n = 0; n < TOVA_RELEASE_POLLS && __secondary_hold_acknowledge != nr; n++) mdelay(1);
  local_irq_restore(flags);

  __secondary_hold_acknowledge = -1;
  smp_85xx_swap_bootpg(bptr_old);
  iounmap(entry);
}

}  // extern "C"
