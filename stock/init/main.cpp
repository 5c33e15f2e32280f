// Boot: the machine's boot monitor hands over to the kernel, which runs its
// start-up in the order of start_kernel, then the initcalls by level, then user
// space; and the host side's processes.
#include <memory>

#include "asm/machdep.h"
#include "asm/prom.h"
#include "asm/smp.h"
#include "asm/time.h"
#include "arch/machine.h"
#include "kernel/cpu.h"
#include "kernel/sched.h"
#include "kernel/softirq.h"
#include "kernel/time.h"
#include "kernel/timer.h"
#include "kernel/workqueue.h"
#include "mm/mm.h"
#include "fs/fs.h"
#include "drivers/base.h"
#include "kernel/module.h"
#include "kernel/process.h"
#include "arch/syscalls.h"
#include "linux/slab.h"
#include "linux/init.h"
#include "linux/kernel.h"
#include "linux/mm.h"
#include "linux/of.h"
#include "linux/rcupdate.h"
#include "linux/sched.h"
#include "platform/dravi_region.h"
#include "platform/syspage.h"
#include "sim/sim.h"

extern "C" {
extern initcall_t __start___initcall0[] __attribute__((weak, visibility("hidden")));
extern initcall_t __stop___initcall0[] __attribute__((weak, visibility("hidden")));
extern initcall_t __start___initcall1[] __attribute__((weak, visibility("hidden")));
extern initcall_t __stop___initcall1[] __attribute__((weak, visibility("hidden")));
extern initcall_t __start___initcall2[] __attribute__((weak, visibility("hidden")));
extern initcall_t __stop___initcall2[] __attribute__((weak, visibility("hidden")));
extern initcall_t __start___initcall3[] __attribute__((weak, visibility("hidden")));
extern initcall_t __stop___initcall3[] __attribute__((weak, visibility("hidden")));
extern initcall_t __start___initcall4[] __attribute__((weak, visibility("hidden")));
extern initcall_t __stop___initcall4[] __attribute__((weak, visibility("hidden")));
extern initcall_t __start___initcall5[] __attribute__((weak, visibility("hidden")));
extern initcall_t __stop___initcall5[] __attribute__((weak, visibility("hidden")));
extern initcall_t __start___initcall6[] __attribute__((weak, visibility("hidden")));
extern initcall_t __stop___initcall6[] __attribute__((weak, visibility("hidden")));
extern initcall_t __start___initcall7[] __attribute__((weak, visibility("hidden")));
extern initcall_t __stop___initcall7[] __attribute__((weak, visibility("hidden")));
extern initcall_t __start___initcall7s[] __attribute__((weak, visibility("hidden")));
extern initcall_t __stop___initcall7s[] __attribute__((weak, visibility("hidden")));
extern initcall_t __start___con_initcall[] __attribute__((weak, visibility("hidden")));
extern initcall_t __stop___con_initcall[] __attribute__((weak, visibility("hidden")));
}

// The first process: the reaper of orphans.
struct task_struct *init_process;

namespace {

const char linux_banner[] =
    "Linux version 2.6.32.59-rt (builder@rpboard) (gcc version 4.3.2) #1 SMP PREEMPT RT\n";

void run_initcalls(initcall_t *start, initcall_t *stop) {
  for (initcall_t *call = start; call && call < stop; call++) {
    int ret = (*call)();
    if (ret && ret != -ENODEV) printk(KERN_WARNING "initcall %p returned %d\n", (void *)*call, ret);
  }
}

void do_initcalls(void) {
  initcall_t *levels[9][2] = {
      {__start___initcall0, __stop___initcall0}, {__start___initcall1, __stop___initcall1},
      {__start___initcall2, __stop___initcall2}, {__start___initcall3, __stop___initcall3},
      {__start___initcall4, __stop___initcall4}, {__start___initcall5, __stop___initcall5},
      {__start___initcall6, __stop___initcall6}, {__start___initcall7, __stop___initcall7},
      {__start___initcall7s, __stop___initcall7s},
  };
  for (auto &l : levels) run_initcalls(l[0], l[1]);
}

void read_timebase(void) {
  struct device_node *cpu = of_find_node_by_type(NULL, "cpu");
  if (cpu) {
    int len;
    const __be32 *tb = (const __be32 *)of_get_property(cpu, "timebase-frequency", &len);
    if (tb && len >= 4) ppc_tb_freq = be32_to_cpup(tb);
    of_node_put(cpu);
  }
  printk(KERN_INFO "time_init: decrementer frequency = %lu.%06lu MHz\n", ppc_tb_freq / 1000000, ppc_tb_freq % 1000000);
}

void setup_arch(void) {
  if (ppc_md.setup_arch) ppc_md.setup_arch();
  if (ppc_md.progress) ppc_md.progress("arch: exit", 0x3eab);
}

// kernel_init: the first process's kernel half.
void kernel_init(void) {
  init_workqueues();
  smp_init();
  driver_init();
  misc_init();
  modules_init();
  do_initcalls();
  printk(KERN_INFO "Freeing unused kernel memory: 196k freed\n");
  system_state = SYSTEM_RUNNING;
}

// start_kernel up to the first kernel thread: everything the board's own
// threads do not exist for yet.
void start_kernel_early(void) {
  printk(KERN_NOTICE "%s", linux_banner);
  // The early allocator's part: memory is handed out from here on, before the
  // platform's set-up runs (it allocates its host bridges and controllers).
  mem_init();
  kmem_cache_init();
  ioremap_init();
  setup_arch();
  printk(KERN_NOTICE "Kernel command line: %s\n", boot_command_line);
  parse_builtin_params(boot_command_line);
  vfs_init();
  proc_root_init();
  sysctl_init();
  sysctl_tables_init();
  fork_init(totalram_pages);
  chrdev_init();
  if (ppc_md.init_IRQ) ppc_md.init_IRQ();
  init_timers();
  softirq_init();
  read_timebase();
  time_init();
  run_initcalls(__start___con_initcall, __stop___con_initcall);
  syspage_init();
  dravi_region_init();

  // rest_init: the first process, then the kernel threads' parent.
  init_process = task_alloc("init", &init_task);
  task_set_creds(init_process, 0, 0, CAP_FULL_SET);
  sim_set_current(init_process);
}

// The rest: kthreadd and the other kernel threads, then the initcalls.
void start_kernel_threads(void) {
  kthreadd_init();
  ksoftirqd_init();
  rcu_init();
  kernel_init();
}

bool g_boot_early_done;

}  // namespace

// The boot monitor handed over with the device tree at fdt_phys (arch/machine.cpp
// built the machine and ran it).
int start_kernel_from_monitor(u32 fdt) {
  cpu_bind_thread(0);
  sched_init();
  early_irq_init();
  // machine_init: the early device-tree scan, then the platform probe.
  early_init_devtree(__va(fdt));
  probe_machine();
  if (!ppc_md_selected) return -ENODEV;
  start_kernel_early();
  g_boot_early_done = true;
  return 0;
}

int sim_boot_finish(void) {
  if (!g_boot_early_done) {
    printk(KERN_EMERG "sim_boot_finish: the board's early boot has not run\n");
    return -EINVAL;
  }
  g_boot_early_done = false;
  // A panic while the kernel comes up (a board it cannot run: no memory, say)
  // stops the board and leaves the boot here: the caller hears of it.
  if (!run_exit_frame([](void *) { start_kernel_threads(); }, nullptr)) return -EIO;
  cpu_bind_thread(-1);  // the boot thread goes on as an ordinary thread
  return 0;
}

extern "C" {

struct task_struct *sim_process_create(const char *comm, uid_t uid, gid_t gid, u64 caps) {
  struct task_struct *t = task_alloc(comm, init_process ? init_process : &init_task);
  if (!t) return NULL;
  process_count(1);
  if (task_set_creds(t, uid, gid, caps)) {
    // Not a process yet: it goes as a task that never ran.
    release_task(t);
    return NULL;
  }
  t->mm = mm_alloc();
  t->active_mm = t->mm;
  t->files = files_alloc();
  __atomic_store_n(&t->sighand, sighand_alloc(), __ATOMIC_RELEASE);
  t->signal = (struct signal_struct *)kzalloc(sizeof(*t->signal), GFP_KERNEL);
  t->exit_signal = SIGCHLD;
  get_task_struct(t);  // the caller's, dropped by sim_process_exit
  if (t->signal) {
    atomic_set(&t->signal->count, 1);
    init_waitqueue_head(&t->signal->wait_chldexit);
    t->signal->nr_threads = 1;
    rlimits_init(t->signal->rlim);
  }
  t->thread.regs = thread_user_regs(&t->thread);
  thread_user_regs(&t->thread)->msr = MSR_USER_K;
  if (!t->mm || !t->files || !t->sighand || !t->signal) {
    sim_process_exit(t, 0);
    return NULL;
  }
  return t;
}

// Ends the process (if it has not ended) and drops the creator's reference:
// a child of init is reaped at once.
void sim_process_exit(struct task_struct *t, int code) {
  struct task_struct *old = sim_set_current(t);
  do_exit_task(t, code);
  sim_set_current(old);
  put_task_struct(t);
}

}  // extern "C"
