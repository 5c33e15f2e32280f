// The kernel's way to the machine (arch/machine.h), on the machine's models:
// the one file of the kernel that reaches them. Also the simulation's boot
// entries, which build the machine (or take the one built ahead), connect the
// cores' inputs to the kernel and run the boot monitor before the kernel
// starts.
#include "hw/machine.h"

#include <stddef.h>

#include "arch/machine.h"
#include "linux/kernel.h"
#include "sim/sim.h"

static_assert(sizeof(machine_ram_view) == sizeof(hw::RamView) &&
                  offsetof(machine_ram_view, base) == offsetof(hw::RamView, base) &&
                  offsetof(machine_ram_view, size) == offsetof(hw::RamView, size),
              "the kernel's view of the RAM is the machine's");
const struct machine_ram_view *const machine_ram = reinterpret_cast<const machine_ram_view *>(&hw::ram_view);

namespace {

hw::Machine *g_machine;
hw::Machine *g_machine_built;  // by sim_machine_build, for the boot to take

hw::Machine *machine() { return hw::Machine::instance(); }

void machine_check_entry(const hw::MachineCheckEntry &e) { machine_check_vector(e.cpu, e.nip, e.msr); }

}  // namespace

extern "C" {

int machine_up(void) { return machine() != nullptr; }
u64 machine_bus_read(u64 pa, unsigned size) { return machine()->bus_read(pa, size); }
void machine_bus_write(u64 pa, u64 val, unsigned size) { machine()->bus_write(pa, val, size); }

u32 machine_pvr(void) { return machine()->cpu().pvr; }
u32 machine_svr(void) { return machine()->cpu().svr; }
u32 machine_mfspr(unsigned cpu, unsigned spr) { return machine()->cores().mfspr(cpu, spr); }
void machine_mtspr(unsigned cpu, unsigned spr, u32 val) { machine()->cores().mtspr(cpu, spr, val); }
void machine_set_cpu_start(void (*fn)(unsigned cpu, u32 entry, u32 pir, u64 r3)) { machine()->cores().set_start(fn); }

u64 machine_time_ns(void) { return machine()->clock().now_ns(); }
void machine_run_until(u64 target) { machine()->events().run_until(target); }
int machine_next_event(u64 *ns, int skip_ticks) {
  hw::u64 t = 0;
  bool due = machine()->events().next_due(&t, skip_ticks);
  *ns = t;
  return due;
}
void machine_decrementer_vector(void (*vector)(unsigned cpu)) { machine()->cores().set_decrementer_vector(vector); }
void machine_decrementer_start(unsigned cpu, u64 first_ns, u64 period_ns) {
  machine()->cores().start_decrementer(cpu, first_ns, period_ns);
}

const void *machine_object_address(void) { return (const void *)&hw::Machine::instance; }

}  // extern "C"

int sim_boot_early(const hw::BoardDesc &desc) {
  if (g_machine) {
    printk(KERN_EMERG "sim_boot: the board is already up\n");
    return -EBUSY;
  }
  if (g_machine_built) {
    g_machine = g_machine_built;
    g_machine_built = nullptr;
    g_machine->refit(desc);
  } else {
    g_machine = new hw::Machine(desc);
  }
  g_machine->mpic().connect_cpu(cpu_external_interrupt, nullptr);
  g_machine->cores().set_machine_check_vector(machine_check_entry);
  return start_kernel_from_monitor(g_machine->boot_monitor());
}

int sim_boot(const hw::BoardDesc &desc) {
  int err = sim_boot_early(desc);
  return err ? err : sim_boot_finish();
}

hw::Machine *sim_machine(void) { return g_machine; }

hw::Machine *sim_machine_build(const hw::BoardDesc &desc) {
  if (!g_machine && !g_machine_built) g_machine_built = new hw::Machine(desc);
  return g_machine_built;
}
