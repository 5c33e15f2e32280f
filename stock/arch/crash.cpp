// The crash shutdown of the PowerPC kernel: every other CPU is stopped by
// the crash IPI (and forced off through the SoC's device-disable register
// when it does not answer), the registers are saved, the watchdogs parked,
// and the relocation stub enters the crash kernel with the first kernel's
// device tree and board-information block.
#include "arch/machine.h"
#include "asm/io.h"
#include "asm/machdep.h"
#include "asm/page.h"
#include "asm/ptrace.h"
#include "asm/smp.h"
#include "kernel/cpu.h"
#include "kernel/host/host.h"
#include "kernel/sched.h"
#include "linux/delay.h"
#include "linux/irqflags.h"
#include "linux/kernel.h"
#include "linux/kexec.h"
#include "linux/smp.h"
#include "linux/string.h"
#include "tova/board.h"
#include "sim/sim.h"
#include "linux/errno.h"

#define GUTS_DEVDISR 0x70
#define DEVDISR_CORE0 0xc000
#define DEVDISR_CORE1 0x3000
#define CRASH_IPI_WAIT_MS 10000
#define SOFT_RESET_POLLS 1000

extern "C" {

unsigned long cpus_in_crash;
unsigned long cpus_in_sr;
int enter_on_soft_reset;
int crashing_cpu = -1;
int soft_reset_retry_cnt;
int kexec_down_cpus;

static struct pt_regs crash_notes[NR_CPUS];

void crash_save_cpu(struct pt_regs *regs, int cpu) {
  if (cpu >= 0 && cpu < NR_CPUS && regs) crash_notes[cpu] = *regs;
}

static int cpus_weight(unsigned long mask) { return __builtin_popcountl(mask); }

static void cpu_mark(unsigned long *mask, int cpu) { __atomic_fetch_or(mask, 1UL << cpu, __ATOMIC_SEQ_CST); }

static bool cpu_marked(const unsigned long *mask, int cpu) {
  return (__atomic_load_n(mask, __ATOMIC_SEQ_CST) >> cpu) & 1;
}

// A board thread stays parked on the stopped core; the thread of a test or
// the runner whose call crashed the board leaves that call (-EIO), as from a
// panic; any other thread that ran the core's code waits for good.
void kexec_cpu_spin(void) { panic_stop_here(); }

// What each other CPU runs on the crash IPI: it saves its registers, counts
// itself stopped, waits for the crashing CPU to finish its side, parks its
// watchdog and spins.
void crash_ipi_callback(struct pt_regs *regs) {
  int cpu = smp_processor_id();
  if (!cpu_online((unsigned)cpu)) return;
  local_irq_disable();
  if (!cpu_marked(&cpus_in_crash, cpu)) crash_save_cpu(regs, cpu);
  cpu_mark(&cpus_in_crash, cpu);
  if (cpu_marked(&cpus_in_sr, cpu)) {
    __atomic_fetch_and(&cpus_in_sr, ~(1UL << cpu), __ATOMIC_SEQ_CST);
    __atomic_fetch_add(&enter_on_soft_reset, 1, __ATOMIC_SEQ_CST);
  }
  int crasher;
  while ((crasher = __atomic_load_n(&crashing_cpu, __ATOMIC_SEQ_CST)) < 0 || !cpu_marked(&cpus_in_crash, crasher))
    host_yield();
  if (ppc_md.kexec_cpu_down) ppc_md.kexec_cpu_down(1, 1);
  kexec_cpu_spin();
}

// The crash IPI to every other CPU. A CPU nobody holds is an idle core, which
// answers at once: a thread of its own takes it for the answer, and the
// crashing CPU waits until it has (or found the CPU held after all).
struct idle_answer {
  int cpu;
  int finished;  // 1: the CPU was held, or had nothing to answer
};

static void idle_answer_thread(void *arg) {
  struct idle_answer *a = (struct idle_answer *)arg;
  cpu_idle_take_interrupts(a->cpu);
  __atomic_store_n(&a->finished, 1, __ATOMIC_SEQ_CST);
}

void crash_send_ipi(void (*crash_ipi_callback_fn)(struct pt_regs *)) {
  static struct idle_answer answers[NR_CPUS];
  int self = smp_processor_id();
  crash_ipi_function_ptr = crash_ipi_callback_fn;
  if (smp_ops && smp_ops->message_pass) smp_ops->message_pass(MSG_ALL_BUT_SELF, PPC_MSG_DEBUGGER_BREAK);
  for (int cpu = 0; cpu < NR_CPUS; cpu++) {
    if (cpu == self || !cpu_online((unsigned)cpu) || cpu_held(cpu)) continue;
    struct idle_answer *a = &answers[cpu];
    a->cpu = cpu;
    a->finished = 0;
    struct host_thread *t = host_thread_start(idle_answer_thread, a);
    if (!t) continue;
    host_thread_detach(t);
    while (!cpu_marked(&cpus_in_crash, cpu) && !__atomic_load_n(&a->finished, __ATOMIC_SEQ_CST)) host_yield();
  }
}

// The other core, off through DEVDISR: the crashing CPU 0 stops core 1, and
// the reverse. Without the global-utilities block it cannot be stopped; it is
// counted as stopped all the same, and the log says so.
static void crash_force_off(int crasher) {
  int other = crasher ? 0 : 1;
  if (qrsd_guts)
    setbits32((u32 __iomem *)((char __iomem *)qrsd_guts + GUTS_DEVDISR), crasher ? DEVDISR_CORE0 : DEVDISR_CORE1);
  else
    printk(KERN_EMERG "cpu %d could not be stopped: the global utilities block is not mapped\n", other);
  cpu_mark(&cpus_in_crash, other);
}

void crash_soft_reset_check(int cpu) {
  unsigned int ncpus = (unsigned)num_online_cpus() - 1;
  __atomic_fetch_and(&cpus_in_sr, ~(1UL << cpu), __ATOMIC_SEQ_CST);
  int polls = SOFT_RESET_POLLS;
  while (polls > 0 && (unsigned)__atomic_load_n(&enter_on_soft_reset, __ATOMIC_SEQ_CST) != ncpus) polls--;
  if ((unsigned)__atomic_load_n(&enter_on_soft_reset, __ATOMIC_SEQ_CST) == ncpus) {
    soft_reset_retry_cnt = polls;
    return;
  }
  crash_force_off(cpu);
  soft_reset_retry_cnt = 0;
}

static void crash_kexec_prepare_cpus(int cpu) {
  unsigned int ncpus = (unsigned)num_online_cpus() - 1;
  crash_send_ipi(crash_ipi_callback);
  printk(KERN_EMERG "Sending IPI to other cpus...\n");
  unsigned int msecs = CRASH_IPI_WAIT_MS;
  while ((unsigned)cpus_weight(__atomic_load_n(&cpus_in_crash, __ATOMIC_SEQ_CST)) < ncpus && msecs > 0) {
    mdelay(1);
    msecs--;
  }
  unsigned int in = (unsigned)cpus_weight(__atomic_load_n(&cpus_in_crash, __ATOMIC_SEQ_CST));
  if (in < ncpus) {
    printk(KERN_EMERG "done waiting: %d cpu(s) not responding\n", (int)(ncpus - in));
    printk(KERN_EMERG "Stopping other cpu(s) Forcibly\n");
    crash_force_off(cpu);
  }
  if (cpu_marked(&cpus_in_sr, cpu)) crash_soft_reset_check(cpu);
}

void default_machine_crash_shutdown(struct pt_regs *regs) {
  local_irq_disable();
  int cpu = smp_processor_id();
  __atomic_store_n(&crashing_cpu, cpu, __ATOMIC_SEQ_CST);
  crash_save_cpu(regs, cpu);
  crash_kexec_prepare_cpus(cpu);
  cpu_mark(&cpus_in_crash, cpu);
  if (ppc_md.kexec_cpu_down) ppc_md.kexec_cpu_down(1, 0);
}

void machine_crash_shutdown(struct pt_regs *regs) { default_machine_crash_shutdown(regs); }

// The relocation stub. It enters the next kernel with r3 the device tree the
// first kernel started with and r4 the first kernel's copy of the
// board-information block, both physical, r5 the entry, r6 as it came. The
// first kernel's copy is not in board memory here (kernel data lives in the
// host process), so the stub passes a board-memory copy of it, in the image's
// control page.
void relocate_new_kernel(unsigned long indirection_page, unsigned long reboot_code_buffer,
                         unsigned long start_address) {
  (void)indirection_page;
  u32 r3 = (u32)virt_to_phys(crash_boot_params) & 0x0fffffff;
  u32 r4 = 0;
  if (reboot_code_buffer && crash_bd_info) {
    memcpy((void *)reboot_code_buffer, crash_bd_info, sizeof(bd_t));
    r4 = (u32)virt_to_phys((void *)reboot_code_buffer) & 0x0fffffff;
  }
  machine_enter_kernel((unsigned)raw_smp_processor_id(), (u32)start_address, r3, r4, (u32)start_address, 0);
  kexec_cpu_spin();
}

void default_machine_kexec(struct kimage *image) {
  local_irq_disable();
  printk(KERN_INFO "Bye!\n");
  relocate_new_kernel(image->head, image->control_page, image->start);
}

void machine_kexec(struct kimage *image) {
  if (ppc_md.machine_kexec)
    ppc_md.machine_kexec(image);
  else
    default_machine_kexec(image);
}

}  // extern "C"

extern "C" void booke_machine_kexec(struct kimage *image) { default_machine_kexec(image); }

// ---- the hang wire: a core that stops answering ----

namespace {
unsigned int halt_seq;  // moves each time a core is disabled or the SoC resets

struct hang {
  int cpu;
  int taken;
};

void hang_thread(void *arg) {
  struct hang *h = (struct hang *)arg;
  cpu_bind_thread(h->cpu);
  local_irq_disable();  // the CPU is this thread's, with interrupts off, from here on
  __atomic_store_n(&h->taken, 1, __ATOMIC_SEQ_CST);
  host_futex_wake_all((unsigned int *)&h->taken);
  for (;;) {
    unsigned int seq = __atomic_load_n(&halt_seq, __ATOMIC_SEQ_CST);
    if (machine_core_halted((unsigned)h->cpu)) break;
    host_futex_wait(&halt_seq, seq);
  }
  // Stopped: the core runs nothing more, its CPU stays held.
  static unsigned int never = 0;
  for (;;) host_futex_wait(&never, 0);
}
}  // namespace

static void halt_wake(void) {
  __atomic_add_fetch(&halt_seq, 1, __ATOMIC_SEQ_CST);
  host_futex_wake_all(&halt_seq);
}

void crash_hang_attach(void) { machine_halt_notify(halt_wake); }

SIM_API int sim_cpu_hang(int cpu) {
  if (cpu < 0 || cpu >= NR_CPUS) return -EINVAL;
  if (cpu_held(cpu)) return -EBUSY;
  static struct hang hangs[NR_CPUS];
  struct hang *h = &hangs[cpu];
  h->cpu = cpu;
  h->taken = 0;
  struct host_thread *t = host_thread_start(hang_thread, h);
  if (!t) return -EAGAIN;
  host_thread_detach(t);
  while (!__atomic_load_n(&h->taken, __ATOMIC_SEQ_CST)) host_futex_wait((unsigned int *)&h->taken, 0);
  return 0;
}
