#pragma once
// The serial core's port record as the 8250 driver uses it, and the modem
// control lines.
#include "linux/spinlock.h"
#include "linux/types.h"

#define UPIO_PORT 0
#define UPIO_HUB6 1
#define UPIO_MEM 2
#define UPIO_MEM32 3
#define UPIO_AU 4
#define UPIO_TSI 5

// TIOCM_* modem lines (the PowerPC values).
#define TIOCM_LE 0x001
#define TIOCM_DTR 0x002
#define TIOCM_RTS 0x004
#define TIOCM_CTS 0x020
#define TIOCM_CAR 0x040
#define TIOCM_RNG 0x080
#define TIOCM_DSR 0x100
#define TIOCM_CD TIOCM_CAR
#define TIOCM_RI TIOCM_RNG
#define TIOCM_OUT1 0x2000
#define TIOCM_OUT2 0x4000
#define TIOCM_LOOP 0x8000

struct uart_port {
  spinlock_t lock;
  unsigned long iobase;        // port I/O base
  unsigned char __iomem *membase;
  unsigned int (*serial_in)(struct uart_port *p, int offset);
  void (*serial_out)(struct uart_port *p, int offset, int value);
  unsigned int irq;
  unsigned char regshift;
  unsigned char iotype;
  unsigned int line;
  resource_size_t mapbase;     // physical base of the registers
  unsigned int mctrl;          // the lines last set
};

#ifdef __cplusplus
extern "C" {
#endif
// The 8250 driver's ports (ttyS0, ttyS1) and their modem-line operations.
struct uart_port *serial8250_get_port(int line);
unsigned int serial8250_get_mctrl(struct uart_port *port);
void serial8250_set_mctrl(struct uart_port *port, unsigned int mctrl);
#ifdef __cplusplus
}
#endif
