/*
 * Declares the restart calls, two with a command string, two without.
 */
#pragma once
#include "linux/notifier.h"
#ifdef __cplusplus
extern "C" {
#endif
void kernel_restart(char *cmd);
void machine_restart(char *cmd);
void machine_emergency_restart(void);
void emergency_restart(void);
#ifdef __cplusplus
}
#endif
