#pragma once
// Interfaces between the parts of the stock kernel stand-in. Not for modules.
#include "linux/fs.h"
#include "linux/mm.h"
#include "linux/sched.h"

struct files_struct;

#ifdef __cplusplus
extern "C" {
#endif

// ---- per-thread CPU state (kernel/cpu.cpp) ----
void cpu_bind_thread(int cpu);
int cpu_bound_cpu(void);  // the CPU the thread is bound to, or -1  // -1: unbound
int cpu_preempt_count(void);
void cpu_set_task(struct task_struct *t);  // the thread's current task
void cpu_task_running(struct task_struct *t, int running);
void cpu_tick_signal(int cpu);  // a CPU's decrementer expired
int cpus_idle(void);            // no CPU held, no interrupt waiting
int cpu_release_for_sleep(void);
void cpu_retake_after_sleep(int held);
void irq_enter(void);
void irq_exit(void);
void cpu_external_interrupt(void *ctx, int cpu);  // the MPIC's output to the cores
void do_IRQ(void);
void early_irq_init(void);
void softirq_enter(void);
void softirq_exit(void);
int sim_irq_cpu(void);  // the CPU whose interrupt is being taken
void bkl_release_for_sleep(struct task_struct *t, int *depth);
void bkl_reacquire_after_sleep(struct task_struct *t, int depth);

// ---- softirqs and time (kernel/time.cpp) ----
void softirq_init(void);
void do_softirq(void);
int softirq_pending(void);
void time_init(void);
void init_timers(void);
void timer_interrupt(int cpu);
void account_tick(struct task_struct *p, int user);
int softirqs_idle(void);
int cpu_softirqs_pending(int cpu);
void softirq_wake(int cpu);  // wakes the CPU's ksoftirqd
int clock_discrete_mode(void);
int clock_board_idle(void);
void ksoftirqd_init(void);
int tick_hook_register(void (*fn)(void));

// ---- tasks (kernel/sched.cpp) ----
void sched_init(void);
struct task_struct *task_alloc(const char *comm, struct task_struct *parent);
void task_set_creds(struct task_struct *t, uid_t uid, gid_t gid, u64 caps);
void kthreadd_init(void);
pid_t alloc_pid(void);
// The board's threads: every thread that runs a task counts as running except
// while it sleeps in schedule().
int board_idle(int self);  // every board thread but `self` of them waits
void board_activity(void);  // a board thread went to sleep or let a CPU go
void board_report_stuck(void);
// A panic stopped the board (kernel/panic.cpp): its threads park as they next
// sleep or enter the kernel.
int board_stopped(void);
// Wakes every sleeping task so that it sees the board stopped.
void board_wake_all(void);
// The calling thread stops for good on a stopped board: a thread of the board
// parks (and no longer counts as running); a thread of the test or the runner
// inside a system call leaves the call instead. Returns only to a thread of
// the test or the runner outside any call.
void board_park(void);
int sched_board_thread(void);  // the calling thread was made by the board (a kernel thread, a program's)
unsigned long sched_user_wakes(void);  // wakes of tasks other than kernel threads so far
void syscall_enter(void);
void syscall_exit(void);

// ---- workqueues (kernel/workqueue.cpp) ----
void init_workqueues(void);  // keventd's "events" queue

// ---- memory (mm/) ----
void mem_init(void);                // page allocator from the lmb layout
void kmem_cache_init(void);
void ioremap_init(void);
struct mm_struct *mm_alloc(void);
void mmput(struct mm_struct *mm);
unsigned long do_mmap_pgoff(struct file *file, unsigned long addr, unsigned long len, unsigned long prot,
                            unsigned long flags, unsigned long pgoff);
int do_munmap(struct mm_struct *mm, unsigned long start, size_t len);
// Access to a process's memory by user address: 0 or -EFAULT. `force` ignores
// the mapping's protection (debugger-style access).
int mm_access(struct mm_struct *mm, unsigned long uaddr, void *buf, size_t len, int write, int force);

// ---- files and the VFS (fs/) ----
void vfs_init(void);
struct files_struct *files_alloc(void);
void files_close_all(struct files_struct *files);
void files_free(struct files_struct *files);
void driver_init(void);
// The driver core's lock (binding, unbinding, the bus, driver and class lists).
// Where it nests with the misc-device lock it is taken first: a probe that
// registers a misc device already holds it.
void driver_core_lock(void);
void driver_core_unlock(void);
#ifdef __cplusplus
}
// A system call of the current task, for the tick's user/system split.
struct syscall_scope {
  syscall_scope() { syscall_enter(); }
  ~syscall_scope() { syscall_exit(); }
  syscall_scope(const syscall_scope &) = delete;
  syscall_scope &operator=(const syscall_scope &) = delete;
};
#endif
extern struct kobject *module_kobj;  // /sys/module
#ifdef __cplusplus
extern "C" {
#endif             // sysfs roots, the platform bus, the misc class
void proc_root_init(void);
void proc_base_init(void);  // /proc/<pid> and /proc/self
void sysctl_init(void);
void chrdev_init(void);

// ---- modules (kernel/module.cpp) ----
void modules_init(void);
int parse_builtin_params(const char *cmdline);

// ---- task exit (kernel/exit.cpp) ----
// Releases the task's files and address space and marks it dead with the code.
void task_exit_resources(struct task_struct *t, int code);

// ---- exceptions (arch/traps.cpp) ----
// Leaves the exception being handled (the current task has exited).
void sim_exception_unwind(void) __attribute__((noreturn));
int exit_frame_open(void);  // the calling thread is inside an exception (a system call, a fault)
void sim_cpu_halt(void);

// ---- the PCI core and MSI (drivers/pci.cpp, arch/mpic.cpp) ----
int pcibios_init(void);
int fsl_msi_init(void);

#ifdef __cplusplus
}
#endif
