// The syspage: one page of kernel memory that the kernel keeps current and maps
// read-only into every process at SYSPAGE_UADDR, so that user space reads the
// uptime, the board's settings and the CPU-time slots with plain loads.
// Multi-byte fields are big-endian.
#pragma once
#include "asm/byteorder.h"
#include "linux/mm.h"
#include "linux/mutex.h"
#include "linux/sched.h"
#include "linux/types.h"

struct page;
struct task_struct;
struct mm_struct;
struct file_operations;

#define SYSPAGE_MAGIC 0x20080214u
#define SYSPAGE_UADDR 0xbfffe000ul
#define SYSPAGE_SIZE 4096u

// Offsets into the page.
#define SYSPAGE_OFF_MAGIC 0x000         // u32
#define SYSPAGE_OFF_LOG_LEVEL 0x005     // u8
#define SYSPAGE_OFF_CHASSIS_TYPE 0x006  // u8
#define SYSPAGE_OFF_EXITING_BAYS 0x007  // u8: bits 0 and 1
#define SYSPAGE_OFF_UPTIME_MS 0x008     // u64, high word stored first
#define SYSPAGE_OFF_TB_FREQ 0x010       // u32
#define SYSPAGE_OFF_USTIME 0x018        // the CPU-time slots; slot 0 is never used
#define SYSPAGE_USTIME_SLOTS 128
#define SYSPAGE_OFF_TZ 0x618  // the time-zone string
#define SYSPAGE_TZ_LEN 200

// The mapping every exec installs: readable, never writable, always in core files.
#define SYSPAGE_VM_FLAGS (VM_READ | VM_MAYREAD | VM_ALWAYSDUMP)

// prctl option that exports the caller's CPU times to a slot.
#define PR_EXPORT_TASK_USTIME 17

// A CPU-time slot: pid 0 means free.
struct syspage_ustime_slot {
  __be32 pid;
  __be32 utime_ms;
  __be32 stime_ms;
};
static_assert(sizeof(struct syspage_ustime_slot) == 12, "CPU-time slot layout");
static_assert(SYSPAGE_OFF_USTIME + SYSPAGE_USTIME_SLOTS * 12 == SYSPAGE_OFF_TZ, "syspage layout");

#ifdef __cplusplus
extern "C" {
#endif
extern void *syspage_kaddr;             // empty when the page could not be had at boot
extern struct page *syspage_pagelist[1];
extern struct mutex syspage_mutex;                // the CPU-time slots
extern struct mutex syspage_exiting_bays_mutex;   // the exiting-bay byte

extern int syspage_log_level;
extern int syspage_chassis_type;
extern u64 syspage_uaddr;
extern char syspage_tz_string[SYSPAGE_TZ_LEN];

// Allocates and fills the page; start_kernel calls it once, before the first
// user process.
void syspage_init(void);
// Installs the read-only mapping of the page at SYSPAGE_UADDR in mm (the
// address space exec is building). A failure is ignored: the program runs
// without a syspage.
void map_syspage(struct mm_struct *mm);
// do_timer's step: the milliseconds since boot at 0x008, from jiffies_64.
void syspage_update_uptime(u64 jiffies_64);

// The CPU-time slots. start_export_task_ustime is prctl 17 of the calling
// thread; stop_export_task_ustime frees the exiting task's slot.
long start_export_task_ustime(void);
void stop_export_task_ustime(struct task_struct *tsk);
// /proc/<pid>/times.
extern const struct file_operations proc_pid_times_operations;

// The sysctl handlers of the vm entries.
struct ctl_table;
int proc_dointvec_syspage_uaddr(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
                                loff_t *ppos);
int proc_dostring_tz(struct ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos);
int proc_log_level(struct ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos);
int proc_chassis_type(struct ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos);
int sysctl_syspage_uaddr(struct ctl_table *table, void __user *oldval, size_t __user *oldlenp,
                         void __user *newval, size_t newlen);
int sysctl_string_tz(struct ctl_table *table, void __user *oldval, size_t __user *oldlenp, void __user *newval,
                     size_t newlen);
int sysctl_log_level(struct ctl_table *table, void __user *oldval, size_t __user *oldlenp, void __user *newval,
                     size_t newlen);
int sysctl_chassis_type(struct ctl_table *table, void __user *oldval, size_t __user *oldlenp,
                        void __user *newval, size_t newlen);

static inline u8 *syspage_byte(unsigned int off) { return (u8 *)syspage_kaddr + off; }
static inline struct syspage_ustime_slot *syspage_slot(int i) {
  return (struct syspage_ustime_slot *)syspage_byte(SYSPAGE_OFF_USTIME) + i;
}

// update_process_times' step, after the tick was charged to tsk: the times of
// an exporting task, its exited threads' included, in ms (4 per tick, modulo
// 2^32), to its slot. No lock: the slot's owner is the task itself, and its
// exit clears the index before the slot.
static inline void update_export_task_ustime(struct task_struct *tsk) {
  int i = __atomic_load_n(&tsk->ustime_index, __ATOMIC_RELAXED);
  if (i < 1 || i >= SYSPAGE_USTIME_SLOTS || !syspage_kaddr) return;
  u32 ut = (u32)__atomic_load_n(&tsk->utime, __ATOMIC_RELAXED);
  u32 st = (u32)__atomic_load_n(&tsk->stime, __ATOMIC_RELAXED);
  if (tsk->signal) {
    ut += (u32)__atomic_load_n(&tsk->signal->utime, __ATOMIC_RELAXED);
    st += (u32)__atomic_load_n(&tsk->signal->stime, __ATOMIC_RELAXED);
  }
  struct syspage_ustime_slot *slot = syspage_slot(i);
  __atomic_store_n((u32 *)&slot->utime_ms, (u32)cpu_to_be32(ut * 4), __ATOMIC_RELAXED);
  __atomic_store_n((u32 *)&slot->stime_ms, (u32)cpu_to_be32(st * 4), __ATOMIC_RELAXED);
}
#ifdef __cplusplus
}
#endif
