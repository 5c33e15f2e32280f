#pragma once
// The kernel's one way to the machine it runs on, as the core and the SoC
// present it: bus cycles, the RAM, the core's identity and special registers,
// the secondary cores' start, the decrementers and the board's time, the
// external interrupt input and the machine check. Written on the machine's
// models in arch/machine.cpp; no other file of the kernel reaches them.
// Drivers find their registers in the device tree or in their own constants.
#include "linux/types.h"

// The host view of physical memory (the kernel's linear map, user copies):
// the arena and its size while the machine exists, NULL and 0 before.
struct machine_ram_view {
  unsigned char *base;
  u64 size;
};
extern const struct machine_ram_view *const machine_ram __attribute__((visibility("hidden")));
inline unsigned char *machine_ram_base(void) { return machine_ram->base; }
inline u64 machine_ram_size(void) { return machine_ram->size; }

extern "C" {

// ---- bus cycles (big-endian view; an unclaimed address reads as all ones) ----
// The machine exists (it is built at boot and stays).
int machine_up(void);
// A cycle on the bus; only while the machine is up.
u64 machine_bus_read(u64 pa, unsigned size);
void machine_bus_write(u64 pa, u64 val, unsigned size);

// ---- the core ----
u32 machine_pvr(void);
u32 machine_svr(void);
// The machine-check syndrome and address registers of a core (MCSR, MCAR,
// MCARU): read, and write to clear.
u32 machine_mfspr(unsigned cpu, unsigned spr);
void machine_mtspr(unsigned cpu, unsigned spr, u32 val);
// What a secondary core released from its spin-table entry runs.
void machine_set_cpu_start(void (*fn)(unsigned cpu, u32 entry, u32 pir, u64 r3));

// ---- time ----
// The board's time in ns.
u64 machine_time_ns(void);
// Moves board time to `target`, firing the machine's events due on the way
// in board-time order (the decrementers among them).
void machine_run_until(u64 target);
// The due time of the earliest machine event in *ns, the decrementers' ticks
// left out if asked; 0 when there is none.
int machine_next_event(u64 *ns, int skip_ticks);
// Each core's decrementer expires at first_ns and every period_ns after it
// (auto-reload); its exception enters `vector` with the core's number.
void machine_decrementer_vector(void (*vector)(unsigned cpu));
void machine_decrementer_start(unsigned cpu, u64 first_ns, u64 period_ns);

// ---- the shared object the machine's models live in (the module loader
// resolves no symbol of a module there) ----
const void *machine_object_address(void);

// ---- entries from the machine into the kernel ----
// The MPIC's output to a core: its external interrupt input (kernel/cpu.cpp).
void cpu_external_interrupt(void *ctx, int cpu);
// The machine-check vector: the core saved the interrupted address and MSR
// (arch/traps.cpp).
void machine_check_vector(unsigned cpu, u32 nip, u32 msr);
// The kernel's start on the boot core, given the device tree's physical
// address by the boot monitor (init/main.cpp).
int start_kernel_from_monitor(u32 fdt_phys);
}
