// The syspage: one page of kernel memory that the kernel keeps current and maps
// read-only into every process at SYSPAGE_UADDR, so that user space reads the
// uptime, the board's settings and the CPU-time slots with plain loads.
// Multi-byte fields are big-endian.
#pragma once
#include "linux/mutex.h"
#include "linux/types.h"

struct page;
struct task_struct;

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

// Allocates and fills the page; start_kernel calls it once, before the first
// user process.
void syspage_init(void);

static inline u8 *syspage_byte(unsigned int off) { return (u8 *)syspage_kaddr + off; }
static inline struct syspage_ustime_slot *syspage_slot(int i) {
  return (struct syspage_ustime_slot *)syspage_byte(SYSPAGE_OFF_USTIME) + i;
}
#ifdef __cplusplus
}
#endif
