// Platform set-up: the machine description chosen by probing, the core's
// special-purpose registers, the progress hook and the SoC's reset request.
#include "asm/io.h"
#include "asm/prom.h"
#include "asm/machdep.h"
#include "asm/reg.h"
#include "asm/time.h"
#include "arch/machine.h"
#include "arch/traps.h"
#include "linux/export.h"
#include "linux/init.h"
#include "linux/kernel.h"
#include "linux/of.h"
#include "linux/reboot.h"
#include "linux/smp.h"

extern "C" {

extern struct machdep_calls *const __start___machine_desc[] __attribute__((weak, visibility("hidden")));
extern struct machdep_calls *const __stop___machine_desc[] __attribute__((weak, visibility("hidden")));

EXPORT_SYMBOL(ppc_md);
struct machdep_calls ppc_md;
struct machdep_calls *ppc_md_selected;

// Walks the machine descriptions; the first whose probe accepts the device tree
// becomes ppc_md. Returns with ppc_md_selected NULL when none does.
void probe_machine(void) {
  ppc_md_selected = NULL;
  for (struct machdep_calls *const *p = __start___machine_desc; p && p < __stop___machine_desc; p++) {
    memcpy(&ppc_md, *p, sizeof ppc_md);
    if (ppc_md.probe && ppc_md.probe()) {
      ppc_md_selected = *p;
      break;
    }
  }
  if (!ppc_md_selected) {
    memset(&ppc_md, 0, sizeof ppc_md);
    printk(KERN_EMERG "No suitable machine found!\n");
    return;
  }
  printk(KERN_INFO "Using %s machine description\n", ppc_md.name);
}

EXPORT_SYMBOL(mfspr);
unsigned long mfspr(unsigned int spr) {
  switch (spr) {
    case SPRN_SVR: return machine_svr();
    case SPRN_PVR: return machine_pvr();
    case SPRN_PIR: return (unsigned long)smp_processor_id();
    case SPRN_MCSR:
    case SPRN_MCAR:
    case SPRN_MCARU: return machine_mfspr((unsigned)raw_smp_processor_id(), spr);
  }
  printk(KERN_WARNING "mfspr: unmodelled SPR %u\n", spr);
  return 0;
}

EXPORT_SYMBOL(mtspr);
void mtspr(unsigned int spr, unsigned long val) {
  switch (spr) {
    case SPRN_MCSR:
      machine_mtspr((unsigned)raw_smp_processor_id(), spr, (u32)val);
      return;
  }
  printk(KERN_WARNING "mtspr: unmodelled SPR %u\n", spr);
}

void udbg_progress(const char *s, unsigned short hex) { printk(KERN_DEBUG "%s\n", s); }

static u32 __iomem *rstcr;

// The global utilities' reset control register, where the device tree says
// the block has one.
#define GUTS_RSTCR 0xb0

static int setup_rstcr(void) {
  struct device_node *np = of_find_compatible_node(NULL, NULL, "fsl,p2020-guts");
  if (np && of_get_property(np, "fsl,has-rstcr", NULL)) {
    void __iomem *guts = of_iomap(np, 0);
    rstcr = guts ? (u32 __iomem *)((char __iomem *)guts + GUTS_RSTCR) : NULL;
    if (!rstcr) printk(KERN_EMERG "Error: reset control register not mapped!\n");
  } else if (ppc_md.restart == fsl_rstcr_restart) {
    printk(KERN_ERR "No RSTCR register, warm reboot won't work\n");
  }
  of_node_put(np);
  return 0;
}
arch_initcall(setup_rstcr);

// Requests a hard reset of the SoC and waits for it.
void fsl_rstcr_restart(char *cmd) {
  local_irq_disable();
  if (rstcr) out_be32(rstcr, in_be32(rstcr) | 0x2);
  else printk(KERN_EMERG "Error: reset control register not mapped, spinning!\n");
  for (;;) {
    // The reset takes the whole board down; the simulated core stops here.
    extern void sim_cpu_halt(void);
    sim_cpu_halt();
  }
}

void machine_restart(char *cmd) {
  if (ppc_md.restart) ppc_md.restart(cmd);
  printk(KERN_EMERG "System Halted, OK to turn off power\n");
  for (;;) {
    extern void sim_cpu_halt(void);
    sim_cpu_halt();
  }
}

extern struct blocking_notifier_head reboot_notifier_list;

EXPORT_SYMBOL(kernel_restart);
void kernel_restart(char *cmd) {
  blocking_notifier_call_chain(&reboot_notifier_list, SYS_RESTART, cmd);
  if (!cmd) printk(KERN_EMERG "Restarting system.\n");
  else printk(KERN_EMERG "Restarting system with command '%s'.\n", cmd);
  machine_restart(cmd);
}

}  // extern "C"
