// Secondary CPUs: the 85xx platform's SMP set-up, the generic bring-up
// (smp_init, __cpu_up) and the kernel's early start code that a released core
// runs: it reports its number in __secondary_hold_acknowledge and calls in.
#include "arch/machine.h"

#include "asm/io.h"
#include "asm/mpic.h"
#include "asm/smp.h"
#include "linux/delay.h"
#include "linux/export.h"
#include "linux/kernel.h"
#include "linux/of.h"
#include "tova/smp.h"

#define KERNEL_EARLY_START 0x24  // physical address of the early start code

extern "C" {

enum system_states system_state = SYSTEM_BOOTING;
EXPORT_SYMBOL(system_state);
volatile int __secondary_hold_acknowledge = -1;
struct smp_ops_t *smp_ops;
static volatile int cpu_callin_map[NR_CPUS];
static int cpus_online = 1;

static struct smp_ops_t smp_85xx_ops = {
    .message_pass = NULL,
    .probe = NULL,
    .kick_cpu = smp_85xx_kick_cpu,
    .setup_cpu = NULL,
};

int get_hard_smp_processor_id(int cpu) { return cpu; }

int cpu_online(unsigned int cpu) { return cpu == 0 || (cpu < NR_CPUS && cpu_callin_map[cpu]); }

// The caches of the cores are coherent here; nothing to write back.
void flush_dcache_range(unsigned long start, unsigned long stop) {}

// The board's step first: the CPU nodes' spin-table properties.
void mpc85xx_smp_init(void) {
  tova_smp_add_cpu_properties();
  smp_ops = &smp_85xx_ops;
}

// What a core released from a spin entry runs: the kernel's early start code
// takes its number from the entry's PIR word.
static void secondary_start(unsigned cpu, u32 entry, u32 pir, u64 r3) {
  if (entry != KERNEL_EARLY_START) {
    printk(KERN_ERR "CPU %u released to 0x%x, which is not the kernel's entry\n", cpu, entry);
    return;
  }
  __secondary_hold_acknowledge = (int)pir;
  if (pir < NR_CPUS) cpu_callin_map[pir] = 1;
}

int __cpu_up(unsigned int cpu) {
  if (cpu >= NR_CPUS || !smp_ops || !smp_ops->kick_cpu) return -EINVAL;
  cpu_callin_map[cpu] = 0;
  smp_ops->kick_cpu((int)cpu);
  for (int c = 50000; c && !cpu_callin_map[cpu]; c--) udelay(100);
  if (!cpu_callin_map[cpu]) {
    printk(KERN_ERR "Processor %u is stuck.\n", cpu);
    return -ENOENT;
  }
  printk(KERN_INFO "Processor %u found.\n", cpu);
  return 0;
}

// Brings up every CPU the device tree lists.
void smp_init(void) {
  machine_set_cpu_start(secondary_start);
  for (unsigned int cpu = 1; cpu < NR_CPUS; cpu++) {
    struct device_node *np = of_get_cpu_node((int)cpu, NULL);
    if (!np) continue;
    of_node_put(np);
    if (!__cpu_up(cpu)) cpus_online++;
  }
  printk(KERN_INFO "Brought up %d CPUs\n", cpus_online);
}

}  // extern "C"
