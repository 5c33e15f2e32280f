// The route-processor board under the 85xx DS platform: identity globals, the
// CPLD register window and its lock, the board interrupts, and the machine
// description's hooks.
#include "asm/io.h"
#include "asm/irq.h"
#include "asm/machdep.h"
#include "asm/mpic.h"
#include "asm/pci-bridge.h"
#include "asm/reg.h"
#include "asm/time.h"
#include "linux/export.h"
#include "linux/irq.h"
#include "linux/kernel.h"
#include "linux/pci.h"
#include "tova/board.h"

// Board bring-up is split between direct calls and a hook table. tova_setup_arch reads the
// revision and maps the global-utilities and CPLD registers, leaving their addresses in globals
// that other code uses. tova_register_interrupts gives the interrupt sources their virtual
// numbers, and the machine description at the end ties the platform's hooks to small functions
// here and to shared 85xx ones.
#define TOVA_GPIO_OFFSET 0xf000
#define TOVA_GPIO_GPDAT 0x08
#define TOVA_GUTS_OFFSET 0xe0000
#define TOVA_GUTS_REG98 0x98
#define TOVA_GUTS_REG98_BITS 0xc0000000u
#define TOVA_DDR_DRAM_SOURCE 18

extern "C" {

EXPORT_SYMBOL(qrsd_bdtype);
int qrsd_bdtype = QRSD_BDTYPE_RP;
EXPORT_SYMBOL(qrsd_gbdtype);
int qrsd_gbdtype = QRSD_BDTYPE_RP;
EXPORT_SYMBOL(qrsd_subtype);
int qrsd_subtype;
EXPORT_SYMBOL(qrsd_fp_subtype);
int qrsd_fp_subtype;
EXPORT_SYMBOL(qrsd_bdrev);
u32 qrsd_bdrev;
EXPORT_SYMBOL(qrsd_svr);
u32 qrsd_svr;
EXPORT_SYMBOL(qrsd_guts);
void __iomem *qrsd_guts;
EXPORT_SYMBOL(qrsd_cpldp);
void __iomem *qrsd_cpldp;
EXPORT_SYMBOL(cpld_lock);
DEFINE_RAW_SPINLOCK(cpld_lock);
// Stays 2 if the GPIO block cannot be mapped in tova_setup_arch.
SIM_API int tova_board_rev = 2;

// Needs qel_ccsrbar set beforehand, since the GPIO and guts addresses are offsets from it. A
// failed mapping does not stop the set-up: the pointer stays NULL, and users of qrsd_cpldp must
// test it.
void tova_setup_arch(void) {
  void __iomem *gpio = ioremap(qel_ccsrbar + TOVA_GPIO_OFFSET, 4096);
  if (gpio) {
    // The revision is the low nibble of the register's top byte: 0x53000000 shifted right by 24 is
    // 0x53, and the mask leaves 3.
    tova_board_rev = (int)((in_be32((u32 __iomem *)((char __iomem *)gpio + TOVA_GPIO_GPDAT)) >> 24) & 0xf);
    printk(KERN_ALERT "Tova Board Rev from GPIO: %d\n", tova_board_rev);
    // Only this mapping is temporary; the guts and CPLD mappings stay for the globals' users.
    iounmap(gpio);
  }
  qrsd_svr = (u32)mfspr(SPRN_SVR);
  qrsd_guts = ioremap(qel_ccsrbar + TOVA_GUTS_OFFSET, 4096);
  // A read-modify-write that sets the top two bits and keeps the others.
  if (qrsd_guts) setbits32((u32 __iomem *)((char __iomem *)qrsd_guts + TOVA_GUTS_REG98), TOVA_GUTS_REG98_BITS);
  qrsd_cpldp = ioremap(QRSD_CPLD_PHYS, QRSD_CPLD_SIZE);
  if (!qrsd_cpldp) printk(KERN_ALERT "Halvorn CPLD mapping ioremap error (%s)\n", "tova_setup_arch");
}

void tova_setup_law(void *arg) {
  if (!arg) return;
}

// Called at the end of mpic_init: map the board's sources. Handlers are
// requested later by their users.
void tova_register_interrupts(struct mpic *mpic) {
  // Sources 0 to 9; one that fails is reported and the loop goes on.
  for (unsigned int src = 0; src < 10; src++) {
    unsigned int virq = irq_create_mapping(mpic->irqhost, src);
    printk(KERN_ALERT "\next irq: %d virq: %d", src, virq);
    if (virq == NO_IRQ) printk(KERN_INFO "Failed to register Tova interrupt %d\n", src);
  }
  unsigned int virq = irq_create_mapping(mpic->irqhost, TOVA_DDR_DRAM_SOURCE);
  if (virq == NO_IRQ)
    printk("Cannot register DDR_DRAM_2627 irq\n");
  else
    set_irq_type(virq, IRQ_TYPE_LEVEL_HIGH);
}

// No device on any bus is hidden.
int mpc85xx_exclude_device(struct pci_controller *hose, u_char bus, u_char devfn) { return PCIBIOS_SUCCESSFUL; }

// The command string is ignored.
void tova_restart(char *cmd) { fsl_rstcr_restart(NULL); }

void tova_pci_irq_fixup(struct pci_dev *dev) {}

void tova_boot_flash_set_vpp(struct map_info *map, int on) {}

void p2020_setup_isp1507_phy(void) {}

int p2020_ds_probe(void);
void smp_kexec_cpu_down_wdt_disabled(int crash_shutdown, int secondary);
void booke_machine_kexec(struct kimage *image);
void mpc85xx_ds_setup_arch(void);
void mpc85xx_ds_pic_init(void);

EXPORT_SYMBOL(mach_p2020_ds);
// tova_setup_arch is not a hook itself: .setup_arch names mpc85xx_ds_setup_arch. Hooks left NULL
// have no board handler.
define_machine(p2020_ds) = {
    .name = "P2020 DS",
    .probe = p2020_ds_probe,
    .setup_arch = mpc85xx_ds_setup_arch,
    .init_early = NULL,
    .init_IRQ = mpc85xx_ds_pic_init,
    .get_irq = mpic_get_irq,
    .kexec_cpu_down = smp_kexec_cpu_down_wdt_disabled,
    .pci_irq_fixup = tova_pci_irq_fixup,
    .restart = tova_restart,
    .power_off = NULL,
    .halt = NULL,
    .calibrate_decr = generic_calibrate_decr,
    .progress = udbg_progress,
    .pcibios_fixup_resources = tova_pcibios_fixup_resources,
    .pcibios_fixup_bus = fsl_pcibios_fixup_bus,
    .machine_kexec = booke_machine_kexec,
    .set_rtc_time = NULL,
    .get_rtc_time = NULL,
    .pci_exclude_device = NULL,
};

}  // extern "C"
