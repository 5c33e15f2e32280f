#pragma once
// Interfaces between the parts of the stock kernel stand-in. Not for modules.
#include "linux/fs.h"
#include "linux/mm.h"
#include "linux/sched.h"

// The execution core's own interfaces, one header each.
#include "kernel/cpu.h"
#include "kernel/sched.h"
#include "kernel/softirq.h"
#include "kernel/time.h"
#include "kernel/timer.h"

struct files_struct;

#ifdef __cplusplus
extern "C" {
#endif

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
extern struct kobject *module_kobj;  // /sys/module
// sysfs roots, the platform bus, the misc class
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
