// The 8250 driver's register accessors, chosen per port by its I/O type, and
// its modem-line operations. The board mirrors some modem lines of its
// console into the CPLD: the memory and port accessors call its steps.
#include "asm/io.h"
#include "asm/prom.h"
#include "linux/export.h"
#include "linux/init.h"
#include "linux/kernel.h"
#include "linux/serial_core.h"
#include "tova/serial.h"

// Maps the SoC's UART channels during console start-up and gives each port a pair of accessors,
// through which the modem-line calls reach the hardware. A read hands the register's value to
// tova_serial_in, and the caller gets what that returns; a write goes to the register first and is
// then passed to tova_serial_out. The modem-line calls hold the port's lock around the register
// access and translate between the TIOCM_* flags and the chip's own bits.
#define UART_MCR 4
#define UART_MSR 6
#define UART_MCR_DTR 0x01
#define UART_MCR_RTS 0x02
#define UART_MCR_OUT1 0x04
#define UART_MCR_OUT2 0x08
#define UART_MCR_LOOP 0x10
#define UART_MSR_DCD 0x80
#define UART_MSR_RI 0x40
#define UART_MSR_DSR 0x20
#define UART_MSR_CTS 0x10
#define SERIAL_NR_PORTS 2
// Channel 0 lies at offset 0x4500 from the SoC's register base, channel 1 at 0x4600.
#define DUART_CHANNEL(n) (0x4500 + 0x100 * (n))

extern "C" {

static unsigned int mem_serial_in(struct uart_port *p, int offset) {
  // regshift spaces the registers out: with 0 register 6 is at byte 6, with 2 it would be at byte
  // 24.
  unsigned int v = readb(p->membase + (offset << p->regshift));
  return tova_serial_in(p, offset, v);
}

static void mem_serial_out(struct uart_port *p, int offset, int value) {
  writeb((u8)value, p->membase + (offset << p->regshift));
  tova_serial_out(p, offset << p->regshift, value);
}

static unsigned int mem32_serial_in(struct uart_port *p, int offset) {
  unsigned int v = readl(p->membase + (offset << p->regshift));
  return tova_serial_in(p, offset, v);
}

static void mem32_serial_out(struct uart_port *p, int offset, int value) {
  writel((u32)value, p->membase + (offset << p->regshift));
  tova_serial_out(p, offset << p->regshift, value);
}

// Port I/O: the I/O space of the PCI host, which this board leaves unmapped;
// the accessors go through the mapped window at iobase.
static unsigned int io_serial_in(struct uart_port *p, int offset) {
  unsigned int v = in_8((const volatile u8 __iomem *)(p->iobase + (offset << p->regshift)));
  return tova_serial_in(p, offset, v);
}

static void io_serial_out(struct uart_port *p, int offset, int value) {
  out_8((volatile u8 __iomem *)(p->iobase + (offset << p->regshift)), (u8)value);
  tova_serial_out(p, offset << p->regshift, value);
}

// Reads iotype once, so a later change of it has no effect until this is called again. Types other
// than the two memory ones get the port accessors.
static void set_io_from_upio(struct uart_port *p) {
  switch (p->iotype) {
    case UPIO_MEM:
      p->serial_in = mem_serial_in;
      p->serial_out = mem_serial_out;
      break;
    case UPIO_MEM32:
      p->serial_in = mem32_serial_in;
      p->serial_out = mem32_serial_out;
      break;
    default:
      p->serial_in = io_serial_in;
      p->serial_out = io_serial_out;
      break;
  }
}

static struct uart_port serial8250_ports[SERIAL_NR_PORTS];

SIM_API struct uart_port *serial8250_get_port(int line) {
  // A NULL membase marks a port that is not set up, either because serial8250_init has not reached
  // it or because its mapping failed.
  if (line < 0 || line >= SERIAL_NR_PORTS || !serial8250_ports[line].membase) return NULL;
  return &serial8250_ports[line];
}

EXPORT_SYMBOL(serial8250_get_mctrl);
unsigned int serial8250_get_mctrl(struct uart_port *port) {
  unsigned long flags;
  // The lock covers only the register access; the translation below works on a local copy. Saving
  // the flags lets callers arrive with interrupts already off.
  spin_lock_irqsave(&port->lock, flags);
  unsigned int status = port->serial_in(port, UART_MSR);
  spin_unlock_irqrestore(&port->lock, flags);
  unsigned int ret = 0;
  if (status & UART_MSR_DCD) ret |= TIOCM_CAR;
  if (status & UART_MSR_RI) ret |= TIOCM_RNG;
  if (status & UART_MSR_DSR) ret |= TIOCM_DSR;
  if (status & UART_MSR_CTS) ret |= TIOCM_CTS;
  return ret;
}

EXPORT_SYMBOL(serial8250_set_mctrl);
void serial8250_set_mctrl(struct uart_port *port, unsigned int mctrl) {
  // The register is built from 0 and written whole, so a line missing from mctrl is switched off.
  // RTS with DTR gives 0x03; a later call with RTS alone gives 0x02 and drops DTR.
  unsigned char mcr = 0;
  if (mctrl & TIOCM_RTS) mcr |= UART_MCR_RTS;
  if (mctrl & TIOCM_DTR) mcr |= UART_MCR_DTR;
  if (mctrl & TIOCM_OUT1) mcr |= UART_MCR_OUT1;
  if (mctrl & TIOCM_OUT2) mcr |= UART_MCR_OUT2;
  if (mctrl & TIOCM_LOOP) mcr |= UART_MCR_LOOP;
  unsigned long flags;
  spin_lock_irqsave(&port->lock, flags);
  // Stored under the same lock as the register write, so that the remembered lines and the
  // hardware agree.
  port->mctrl = mctrl;
  port->serial_out(port, UART_MCR, mcr);
  spin_unlock_irqrestore(&port->lock, flags);
}

// The SoC's DUART channels, as the device tree's serial nodes describe them.
static int serial8250_init(void) {
  for (int n = 0; n < SERIAL_NR_PORTS; n++) {
    struct uart_port *p = &serial8250_ports[n];
    spin_lock_init(&p->lock);
    p->mapbase = get_immrbase() + DUART_CHANNEL(n);
    p->membase = (unsigned char __iomem *)ioremap(p->mapbase, 0x100);
    // A channel that cannot be mapped is passed over and the other is still tried;
    // serial8250_get_port then returns NULL for it.
    if (!p->membase) continue;
    p->iotype = UPIO_MEM;
    p->regshift = 0;
    p->line = (unsigned int)n;
    // Needs iotype, and must come before any modem-line call, since those use the accessor
    // pointers without a check.
    set_io_from_upio(p);
    printk(KERN_INFO "serial8250.%d: ttyS%d at MMIO 0x%llx (irq = 42) is a 16550A\n", n, n,
           (unsigned long long)p->mapbase);
  }
  return 0;
}
console_initcall(serial8250_init);

}  // extern "C"
