// The board's kexec_cpu_down hook: each CPU that goes down for a kexec or a
// crash kexec parks its Book-E watchdog first, so that the next kernel
// starts with no watchdog armed and the longest period, and then behaves as
// the 85xx platform's own hook.
#include "asm/reg.h"
#include "linux/irqflags.h"
#include "linux/kexec.h"
#include "tova/board.h"

extern "C" void smp_kexec_cpu_down_wdt_disabled(int crash_shutdown, int secondary) {
  (void)crash_shutdown;
  // Write ones to clear every status bit (ENW, WIS, WRS and the rest).
  mtspr(SPRN_TSR, mfspr(SPRN_TSR) | 0xf0000000UL);
  // The period fields WP and WPEXT to 0: the longest period.
  mtspr(SPRN_TCR, mfspr(SPRN_TCR) & 0x3fe1ffffUL);
  // The time base from zero.
  mtspr(SPRN_TBWL, 0);
  mtspr(SPRN_TBWU, 0);
  mtspr(SPRN_TBWL, 0);
  mtspr(SPRN_TSR, 0xc0000000UL);
  local_irq_disable();
  if (secondary) {
    __atomic_fetch_add(&kexec_down_cpus, 1, __ATOMIC_SEQ_CST);
    kexec_cpu_spin();
  }
}
