#pragma once
// Bringing up the secondary CPUs: the platform's operations, the word a
// starting core writes its number into, and the cache flush the release uses.
#include "linux/types.h"
struct pt_regs;
struct smp_ops_t {
  void (*message_pass)(int target, int msg);
  int (*probe)(void);
  void (*kick_cpu)(int nr);
  void (*setup_cpu)(int nr);
};
// The messages of the interprocessor interrupts, and message_pass's targets.
#define PPC_MSG_CALL_FUNCTION 0
#define PPC_MSG_RESCHEDULE 1
#define PPC_MSG_CALL_FUNC_SINGLE 2
#define PPC_MSG_DEBUGGER_BREAK 3
#define MSG_ALL 0x8001
#define MSG_ALL_BUT_SELF 0x8000
enum system_states { SYSTEM_BOOTING, SYSTEM_RUNNING, SYSTEM_HALT, SYSTEM_POWER_OFF, SYSTEM_RESTART, SYSTEM_SUSPEND_DISK };
#ifdef __cplusplus
extern "C" {
#endif
extern struct smp_ops_t *smp_ops;
extern SIM_API enum system_states system_state;
// A starting core writes its number here from its early start code.
extern SIM_API volatile int __secondary_hold_acknowledge;
int get_hard_smp_processor_id(int cpu);
int __cpu_up(unsigned int cpu);
SIM_API int cpu_online(unsigned int cpu);
void smp_init(void);
void mpc85xx_smp_init(void);
void flush_dcache_range(unsigned long start, unsigned long stop);
void mpic_reset_core(int cpu);
// An interprocessor message arrived on this CPU.
void smp_message_recv(int msg);
// The crash path's IPI: every other CPU runs the function with its registers.
void crash_send_ipi(void (*crash_ipi_callback)(struct pt_regs *));
extern void (*crash_ipi_function_ptr)(struct pt_regs *);
#ifdef __cplusplus
}
#endif
