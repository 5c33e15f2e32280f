#pragma once
// The simulation's host side: what the board runner and the tests use to boot
// the board, act as user processes (through system calls only), move virtual
// time, read the kernel log and inject faults. Modules never see these.
#include "uapi/asm/compat.h"
#include "uapi/asm/poll.h"
#include "uapi/linux/types.h"

// Entries of the kernel image offered to the simulation's host side.
#ifndef SIM_API
#define SIM_API __attribute__((visibility("default")))
#endif

struct task_struct;
struct pt_regs;

#ifdef __cplusplus
extern "C" {
#endif

// ---- kernel log and console ----
// Copies the log ring (with its "<N>" prefixes) into buf; returns its length.
SIM_API size_t sim_klog_read(char *buf, size_t size);
SIM_API void sim_klog_clear(void);
// Console sink: called with each console line (no level prefix) at or above the console level.
SIM_API void sim_console_set_sink(void (*fn)(const char *line, size_t len, void *ctx), void *ctx);

// ---- virtual time ----
// Time moves only when these are called (or a CPU busy-waits in udelay): each
// 4 ms both CPUs take their tick, and timers due then fire.
SIM_API void sim_clock_advance_ns(u64 ns);
SIM_API void sim_clock_advance_jiffies(unsigned long n);
SIM_API u64 sim_clock_ns(void);
// Discrete-event mode (on from boot): when every thread of the board waits and a
// timer is due, the clock jumps to it; with no timer due the board is reported
// stuck in the kernel log with every thread's wait. A test that steps the
// clock itself turns it off. Returns the previous setting.
SIM_API int sim_clock_discrete(int on);
// Sets the wall clock (xtime, getnstimeofday) to ns since the epoch.
SIM_API void sim_wall_clock_set(u64 epoch_ns);
// Waits until every other thread of the board waits (sleeps in the kernel): no
// kernel thread, process thread, interrupt or softirq is left to run. A thread
// counts as running from the moment it is woken, so this cannot pass early.
// Only threads that already run a task are seen: to wait for a thread just
// started, first wait until its task sleeps with sim_wait_asleep.
SIM_API void sim_settle(void);
// Waits until the task sleeps in the kernel; 1 when it does now.
SIM_API void sim_wait_asleep(struct task_struct *t);
SIM_API int sim_task_sleeping(struct task_struct *t);
// The same for a process known by its pid (a child a program or the runner
// started): 0 once its task sleeps, -ESRCH when there is no such process.
SIM_API int sim_wait_pid_asleep(pid_t pid);

// ---- CPUs ----
// A task runs on one CPU (processes start on pid % 2). While a thread runs a
// task (it is the thread's current task and not asleep in the kernel) the task
// holds its CPU's slot, if no other task has it: that CPU's tick charges it
// user time, or system time while it is in a system call. A thread holding a
// CPU in atomic context is charged system time on that CPU instead.
SIM_API void sim_task_set_cpu(struct task_struct *t, int cpu);
// The task's CPU times, in ticks of 4 ms.
SIM_API void sim_task_times(struct task_struct *t, u64 *utime, u64 *stime);

// ---- processes ----
// A new process forked from init, with its own address space and file table.
SIM_API struct task_struct *sim_process_create(const char *comm, uid_t uid, gid_t gid, u64 caps);
SIM_API void sim_process_exit(struct task_struct *t, int code);
// Makes t the current task of the calling thread; returns the previous one.
SIM_API struct task_struct *sim_set_current(struct task_struct *t);
// Reads or writes the process's memory as its own loads and stores would:
// 0, or -EFAULT when a page is not mapped or not writable.
SIM_API int sim_user_access(struct task_struct *t, unsigned long uaddr, void *buf, size_t len, int write);
// Sends a signal to a task (wakes interruptible sleeps).
SIM_API int sim_signal(struct task_struct *t, int sig);

// ---- user programs ----
// A user program is a C++ function registered by name; exec finds it by name
// (or by the last component of a path). Each thread of a process running it
// is a host thread that reaches the kernel only through sim_syscall (and the
// user-memory and user-point entries below); `start` runs on each new thread
// as it first enters user mode (after exec, fork and clone) and returns when
// the thread has ended or exec'd: the user runtime (user/ulib.h) wraps it.
SIM_API int sim_program_register(const char *name, void (*start)(void *arg), void *arg);
// Starts a new process as a child of `parent` (fork, then exec of the program
// in the child); returns its pid or a negative errno. argv and envp end with NULL.
SIM_API long sim_spawn(struct task_struct *parent, const char *name, const char *const *argv,
                       const char *const *envp);
// A system call of the calling user thread by its PowerPC number; the result
// is in the thread's registers (r3, and CR0.SO for an error) as the board's
// user space sees it, and returned as the kernel's (negative errno).
SIM_API long sim_syscall(unsigned long nr, unsigned long a0, unsigned long a1, unsigned long a2,
                         unsigned long a3, unsigned long a4, unsigned long a5);
// The same on registers of the caller's own: a test thread acting as a
// process (it has no program thread) passes a set for each call it makes.
// Signals are delivered on its return and an interrupted call restarted
// exactly as for a program's thread.
SIM_API long sim_syscall_regs(struct pt_regs *regs, unsigned long nr, unsigned long a0, unsigned long a1,
                              unsigned long a2, unsigned long a3, unsigned long a4, unsigned long a5);
// A load or store of the calling user thread: 0, or -EFAULT when it faulted
// (the fault has been taken: SIGSEGV, with the thread's registers).
SIM_API int sim_user_mem(unsigned long uaddr, void *buf, size_t len, int write);
// An explicit return to user mode (a long-running loop passes one): pending
// signals are delivered.
SIM_API void sim_user_point(void);
// What user mode is to do after a return from the kernel.
enum sim_user_status {
  SIM_USER_RESUME = 0,   // go on
  SIM_USER_HANDLER = 1,  // run the signal handler at regs->nip, then rt_sigreturn
  SIM_USER_EXEC = 2,     // the program was replaced: leave it
  SIM_USER_DEAD = 3,     // the thread has ended: leave it
};
SIM_API enum sim_user_status sim_user_status(void);
// The calling thread's user registers (the program may set them).
SIM_API struct pt_regs *sim_user_regs(void);
// Processes' tasks not yet reaped (and not freed).
SIM_API unsigned sim_processes_alive(void);

// ---- udev rules ----
// Sets the owner and permission bits of a node (a /dev node, say) as a rule would: 0 or -ENOENT.
SIM_API int sim_dev_chmod(const char *path, umode_t mode, uid_t uid, gid_t gid);

// ---- fault injection ----
enum sim_fault {
  SIM_FAULT_ALLOC,    // page, slab and kmalloc allocations
  SIM_FAULT_UCOPY,    // copies from and to user memory
  SIM_FAULT_IOREMAP,  // ioremap
  SIM_FAULT_THREAD,   // kernel thread creation
  SIM_FAULT_IRQ,      // request_irq
  SIM_FAULT_MSI,      // MSI set-up (pci_enable_msi)
  SIM_FAULT_SYSFS,    // sysfs directories and files
  SIM_FAULT_PROC,     // proc entries and sysctl tables
  SIM_FAULT_NODE,     // device nodes in /dev
  SIM_FAULT_DMA,      // DMA-engine copies: preparing a descriptor, submitting it
  SIM_FAULT_TOP_ORDER,  // page blocks of the top order (8 MiB), besides their count as allocations
  SIM_FAULT_WRITE,      // writes to the files of the host folder behind "/" (the disk is full: ENOSPC)
  SIM_FAULT_NR
};
// The nth next operation of that kind (1 = the next one), by any task, fails; 0 turns it off.
SIM_API void sim_fail_nth(enum sim_fault kind, int nth);
// The same for the operations the task t does itself: other tasks (kernel
// threads running meanwhile) neither fail nor move the count.
SIM_API void sim_task_fail_nth(struct task_struct *t, enum sim_fault kind, int nth);
// How many operations of that kind t may still do before the armed failure (0: none armed or it fired).
SIM_API int sim_task_fail_pending(struct task_struct *t, enum sim_fault kind);
// Whether the operation of that kind about to be done by the current task is to
// fail. Until a failure was first armed, no operation looks further than the flag.
SIM_API extern int sim_fault_armed;
SIM_API int sim_fault_check(enum sim_fault kind);
static inline int sim_fault_should_fail(enum sim_fault kind) {
  return __atomic_load_n(&sim_fault_armed, __ATOMIC_SEQ_CST) ? sim_fault_check(kind) : 0;
}
// Called on the failing thread when an armed failure fires, just before the
// operation fails, so that a test can act (as another process, say) while the
// failing path is under way; NULL removes it.
SIM_API void sim_fault_set_hook(void (*fn)(enum sim_fault kind, void *ctx), void *ctx);
// What a failed operation must not leave behind: kernel threads still running,
// nodes of the file tree (/dev, /sys, /proc) and MSI vectors in use.
SIM_API unsigned sim_kthreads_alive(void);
SIM_API unsigned long sim_vnodes_alive(void);
SIM_API unsigned long sim_files_alive(void);  // open files (struct file)
SIM_API unsigned long sim_skbs_alive(void);   // socket buffers (clones included)
// Network namespaces not yet freed (the six of boot included).
SIM_API unsigned sim_net_namespaces_alive(void);
SIM_API unsigned long sim_sockets_alive(void);  // sockets (struct socket, with their files' inodes)
SIM_API unsigned long sim_socks_alive(void);    // protocol sockets (struct sock)
SIM_API unsigned sim_msi_in_use(void);
// Gives every cache's empty slabs back to the page allocator (kmem_cache_shrink
// of each cache): a cache keeps one between uses, so free page counts that are
// to show leaks are taken after this.
SIM_API void sim_slab_shrink(void);

// Called by panic() after the panic notifiers, on the panicking thread.
SIM_API void sim_set_panic_handler(void (*fn)(const char *msg));
// A panic stops the board rather than the process: the board's threads park,
// its clock stays, and a system call a thread of the test or the runner had in
// progress returns -EIO, as every later one does. Whether the board panicked,
// and the panic's message (NULL before).
SIM_API int sim_board_panicked(void);
SIM_API const char *sim_panic_message(void);
// Called when a core stops for good (a reset request): with one, the process
// exits after it; without one, a board stopped by its machine's reset stops
// as a panic stops it (else the process exits).
SIM_API void sim_set_halt_handler(void (*fn)(void));

// ---- reset and restart ----
// A reset of the machine (the restart that ends a panic, a watchdog's reset,
// the crash kernel's entry) stops the board as a panic does. Its cause
// (hw::ResetCause), or -1 while the board has not been reset.
SIM_API int sim_board_reset_cause(void);
// The next board boots in a process of its own, which keeps what the
// hardware keeps: RAM, TSR[WRS], the reset's cause and the crash kernel's
// entry registers. Before the first boot, sim_restart_standby forks that
// process: it returns the standby's pid here, and in the standby returns 0
// once the first board was reset and handed over (its next sim_boot boots
// from that state; the standby exits 0 at once if this process ends with no
// hand-over). After the reset, sim_restart_handover gives the standby the
// state (0, or -EINVAL while the machine is not in reset), and
// sim_restart_wait waits for the standby's exit status.
SIM_API int sim_restart_standby(void);
SIM_API int sim_restart_handover(void);
SIM_API int sim_restart_wait(void);
// Why this board came up: a hw::ResetCause (POWER_ON for a first boot).
SIM_API int sim_boot_reset_cause(void);
// Hangs a CPU: a thread takes it with interrupts off and keeps it until the
// core is disabled (DEVDISR) or the machine resets, then stays on it, a
// stopped core. 0, or -EBUSY when the CPU is held.
SIM_API int sim_cpu_hang(int cpu);

// ---- boot ----
SIM_API void sim_set_module_dir(const char *dir);
SIM_API void sim_set_root_dir(const char *dir);
// The room left for writes to the files behind "/", in bytes; a write past
// it is cut short, and one that finds no room fails with ENOSPC, as on a
// full disk. -1 (the default): no limit.
SIM_API void sim_root_fs_space(long long bytes);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
namespace hw {
struct BoardDesc;
class Machine;
}
// The board's description as the kernel's boot passes it on to the machine's
// power-on, unopened.
typedef hw::BoardDesc sim_board_desc;
// Builds the machine from the description, runs the boot monitor and boots the
// kernel up to user space. 0, or a negative errno when the kernel did not come up
// (no machine description matched). One boot per process.
SIM_API int sim_boot(const hw::BoardDesc &desc);
// sim_boot in two steps: up to the first kernel thread, then the rest, on the
// same host thread. A process may fork between them (a fork server boots once
// up to there, and each forked child finishes its own board): before the
// first step's end the board has no thread but the caller's.
SIM_API int sim_boot_early(const hw::BoardDesc &desc);
SIM_API int sim_boot_finish(void);
SIM_API hw::Machine *sim_machine(void);
// Builds the machine from the description ahead of the boot: no kernel code
// runs and no thread starts, so a process may fork after it. The next boot
// (sim_boot or sim_boot_early) takes this machine, fitted with its own
// description's RAM and boot-monitor settings (hw::Machine::refit), instead of
// building one: a fork server builds the machine once, and each child boots a
// board of its own on it. Null once a board is up.
SIM_API hw::Machine *sim_machine_build(const hw::BoardDesc &desc);
#endif

#ifdef __cplusplus
extern "C" {
#endif
// ---- USB (the storage thread and the hub, driven as a device would) ----
struct us_data;
SIM_API struct us_data *sim_usb_storage_attach(int busnum, const char *devpath);
SIM_API int sim_usb_storage_command(struct us_data *us, int lun, int aborted);
SIM_API void sim_usb_storage_detach(struct us_data *us);
SIM_API int hub_power_on(unsigned int bPwrOn2PwrGood, int do_delay);
#ifdef __cplusplus
}
#endif
