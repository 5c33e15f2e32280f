/*
 * A board fills one machdep_calls table through define_machine, which also leaves a pointer to it
 * in a section of its own, so the tables can be found without a central list of boards.
 * ppc_md_selected points at one such table, and machine_is tests which.
 */
#pragma once
// The machine description: the board's hooks into the platform code.
#include "linux/types.h"
struct pci_dev;
struct pci_bus;
struct pci_controller;
struct rtc_time;
struct kimage;
struct pt_regs;
// Hooks that a board leaves out of its initializer are null.
struct machdep_calls {
  const char *name;
  int (*probe)(void);
  void (*setup_arch)(void);
  void (*init_early)(void);
  void (*init_IRQ)(void);
  unsigned int (*get_irq)(void);
  void (*kexec_cpu_down)(int crash_shutdown, int secondary);
  void (*pci_irq_fixup)(struct pci_dev *dev);
  void (*restart)(char *cmd);
  void (*power_off)(void);
  void (*halt)(void);
  void (*calibrate_decr)(void);
  void (*progress)(const char *s, unsigned short hex);
  void (*pcibios_fixup_resources)(struct pci_dev *dev);
  void (*pcibios_fixup_bus)(struct pci_bus *bus);
  void (*machine_kexec)(struct kimage *image);
  int (*set_rtc_time)(struct rtc_time *tm);
  void (*get_rtc_time)(struct rtc_time *tm);
  int (*pci_exclude_device)(struct pci_controller *hose, unsigned char bus, unsigned char devfn);
  int (*machine_check_exception)(struct pt_regs *regs);
};
// The expansion stops before the initializer, which the use supplies: define_machine(abc) { ... };
// defines mach_abc and __mach_ptr_abc. The attribute used keeps a pointer that nothing refers to
// by name, and the pointer alignment lets the section be walked as an array.
#define define_machine(name)                                                                    \
  extern "C" struct machdep_calls mach_##name;                                                 \
  extern "C" __attribute__((used, section("__machine_desc"), aligned(sizeof(void *))))          \
      struct machdep_calls *const __mach_ptr_##name = &mach_##name;                             \
  struct machdep_calls mach_##name
// Compares table addresses, not name strings, so name is the bare word given to define_machine and
// mach_name must be declared at the point of use.
#define machine_is(name) (ppc_md_selected == &mach_##name)
#ifdef __cplusplus
extern "C" {
#endif
extern struct machdep_calls ppc_md;
extern SIM_API struct machdep_calls *ppc_md_selected;
void probe_machine(void);
void udbg_progress(const char *s, unsigned short hex);
void fsl_rstcr_restart(char *cmd);
#ifdef __cplusplus
}
#endif
