// The console UART's DTR output and DSR and RI inputs are wired to the system
// CPLD, not to the DUART's pins: the 8250 accessors mirror them here.
#include "asm/io.h"
#include "linux/serial_core.h"
#include "linux/spinlock.h"
#include "tova/board.h"
#include "tova/serial.h"

#define TOVA_CONSOLE_BASE_LOW 0x4500  // the DUART's first channel
#define TOVA_UART_MCR 4
#define TOVA_UART_MSR 6
#define TOVA_UART_MCR_DTR 0x01
#define TOVA_UART_MSR_DSR 0x20
#define TOVA_UART_MSR_RI 0x40

extern "C" {

u32 tova_cpld_read(u32 reg) {
  return qrsd_cpldp ? in_be32((u32 __iomem *)((char __iomem *)qrsd_cpldp + reg)) : 0;
}

void tova_cpld_update(u32 reg, u32 clear, u32 set) {
  if (!qrsd_cpldp) return;
  u32 __iomem *r = (u32 __iomem *)((char __iomem *)qrsd_cpldp + reg);
  unsigned long flags;
  raw_spin_lock_irqsave(&cpld_lock, flags);
  out_be32(r, (in_be32(r) & ~clear) | set);
  raw_spin_unlock_irqrestore(&cpld_lock, flags);
}

static bool tova_is_console(const struct uart_port *p) { return (p->mapbase & 0xffff) == TOVA_CONSOLE_BASE_LOW; }

unsigned int tova_serial_in(struct uart_port *p, int offset, unsigned int value) {
  if (offset != TOVA_UART_MSR || !tova_is_console(p) || !qrsd_cpldp) return value;
  u32 st = tova_cpld_read(CPLD_RP_LOCINT_STATUS);
  if (st & CPLD_RP_LOCINT_CONSOLE_DSR) value |= TOVA_UART_MSR_DSR;
  if (st & CPLD_RP_LOCINT_CONSOLE_RI) value |= TOVA_UART_MSR_RI;
  return value;
}

void tova_serial_out(struct uart_port *p, int shifted_offset, int value) {
  if (shifted_offset != TOVA_UART_MCR || !tova_is_console(p)) return;
  if (value & TOVA_UART_MCR_DTR)
    tova_cpld_update(CPLD_RP_CONTROL_0, 0, CPLD_RP_CONTROL_CONSOLE_DTR);
  else
    tova_cpld_update(CPLD_RP_CONTROL_0, CPLD_RP_CONTROL_CONSOLE_DTR, 0);
}

}  // extern "C"
