// The Freescale 85xx "DS" platform code that the board runs under: the probe,
// the interrupt controller set-up and the architecture set-up with the board's
// own steps at the start and at the end.
#include "asm/machdep.h"
#include "asm/mpic.h"
#include "asm/pci-bridge.h"
#include "asm/prom.h"
#include "asm/smp.h"
#include "linux/export.h"
#include "linux/kernel.h"
#include "linux/of.h"
#include "linux/of_fdt.h"
#include "tova/board.h"

extern "C" {

// The SoC's register base, from the soc node's ranges.
EXPORT_SYMBOL(get_immrbase);
phys_addr_t get_immrbase(void) {
  struct device_node *soc = of_find_node_by_type(NULL, "soc");
  // All ones is the answer when there is no soc node or its ranges are too short, so a caller can
  // tell it from a real base.
  phys_addr_t base = (phys_addr_t)-1;
  if (soc) {
    int len;
    const __be32 *ranges = (const __be32 *)of_get_property(soc, "ranges", &len);
    // One ranges entry is three cells (child base, parent base, size), hence 12 bytes. The second
    // cell is the base as the CPU sees it: <0 0xffe00000 0x100000> gives 0xffe00000.
    if (ranges && len >= 12) base = be32_to_cpup(ranges + 1);
    of_node_put(soc);
  }
  return base;
}

int p2020_ds_probe(void) {
  unsigned long root = of_get_flat_dt_root();
  if (of_flat_dt_is_compatible(root, "fsl,P2020DS")) {
    // mpc85xx_ds_setup_arch compares this with the low 20 bits of each bridge's reg, so the probe
    // has to run before it.
    primary_phb_addr = 0x9000;
    return 1;
  }
  return 0;
}

void mpc85xx_ds_pic_init(void) {
  struct device_node *np = of_find_node_by_type(NULL, "open-pic");
  if (!np) {
    printk(KERN_ERR "Could not find open-pic node\n");
    return;
  }
  int len;
  const __be32 *reg = (const __be32 *)of_get_property(np, "reg", &len);
  if (!reg || len < 8) {
    printk(KERN_ERR "Failed to map mpic register space\n");
    of_node_put(np);
    return;
  }
  // The node's reg is an offset inside the SoC's register block. The node is not put after this,
  // because mpic_alloc keeps the pointer in mpic->node.
  phys_addr_t base = get_immrbase() + be32_to_cpup(reg);
  struct mpic *mpic = mpic_alloc(np, base, MPIC_PRIMARY | MPIC_WANTS_RESET | MPIC_BIG_ENDIAN | MPIC_BROKEN_FRR_NIRQS |
                                              MPIC_SINGLE_DEST_CPU, 0, 256, " OpenPIC  ");
  if (!mpic) return;
  mpic_init(mpic);
}

void mpc85xx_ds_setup_arch(void) {
  if (ppc_md.progress) ppc_md.progress("mpc85xx_ds_setup_arch()", 0);
  tova_setup_arch();
  struct device_node *np;
  for_each_node_by_type(np, "pci") {
    if (of_device_is_compatible(np, "fsl,mpc8540-pci") || of_device_is_compatible(np, "fsl,mpc8548-pcie") ||
        of_device_is_compatible(np, "fsl,p2020-pcie")) {
      int len;
      const __be32 *reg = (const __be32 *)of_get_property(np, "reg", &len);
      // Only the offset inside the 1 MB register block counts: 0xffe09000 & 0xfffff is 0x9000 and
      // marks the primary bridge, while 0xffe0a000 gives 0xa000 and does not.
      if (reg && len >= 4 && (be32_to_cpup(reg) & 0xfffff) == primary_phb_addr)
        fsl_add_bridge(np, 1);
      else
        fsl_add_bridge(np, 0);
    }
  }
  ppc_md.pci_exclude_device = mpc85xx_exclude_device;
  mpc85xx_smp_init();
  tova_setup_law(NULL);
  printk("MPC85xx DS board from Freescale Semiconductor\n");
}

}  // extern "C"
