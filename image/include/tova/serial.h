#pragma once
// Console modem lines and PHY signals the board wires to the system CPLD.
#include "linux/types.h"

// CPLD registers in the qrsd_cpldp window and the bits used here.
#define CPLD_CP_LED_CONTROL 0x14
#define CPLD_CP_LED_ETH_LINK_OFF 0x00000400u  // set: PHY link LED off
#define CPLD_RP_LOCINT_STATUS 0x24
#define CPLD_RP_LOCINT_CONSOLE_DSR 0x02000000u
#define CPLD_RP_LOCINT_CONSOLE_RI 0x01000000u
#define CPLD_RP_LOCINT_MASK 0x28
#define CPLD_RP_LOCINT_PHY 0x00100000u        // set: PHY interrupt masked
#define CPLD_RP_CONTROL_0 0x58
#define CPLD_RP_CONTROL_CONSOLE_DTR 0x00000100u

struct uart_port;

#ifdef __cplusplus
extern "C" {
#endif
// The board's steps in the 8250 accessors.
unsigned int tova_serial_in(struct uart_port *p, int offset, unsigned int value);
void tova_serial_out(struct uart_port *p, int shifted_offset, int value);
// Read-modify-write of a CPLD register under cpld_lock; skipped without the window.
void tova_cpld_update(u32 reg, u32 clear, u32 set);
u32 tova_cpld_read(u32 reg);
#ifdef __cplusplus
}
#endif
