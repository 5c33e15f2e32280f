#pragma once
// The e500 cores' watchdog as the board's user space drives it through
// /dev/watchdog, and what it leaves for the outside core dumper.
#include "linux/types.h"

struct pt_regs;

#define WDT_PERIOD_DEFAULT 33  // the time-base bit at boot
// The TCR period field WPEXT:WP of a period index p (loaded with 64 - p).
#define WDTP(v) ((((u32)(v)&0x3) << 30) | (((u32)(v)&0x3c) << 15))
#define WDTP_MASK (WDTP(0x3f))
#define WDT_PERIOD_FIELD(p) WDTP(64 - (p))

#ifdef __cplusplus
extern "C" {
#endif
extern u32 booke_wdt_enabled;
extern u32 booke_wdt_period;
extern unsigned long booke_wdt_cpus;
extern unsigned long booke_wdt_irq;
extern u32 booke_user_enabled;
extern u32 booke_isr_pings;
extern u32 booke_user_pings;
extern u32 booke_total_pings;
extern u32 booke_change_period;
extern u64 booke_last_ping_time;
extern u64 booke_wdt_tbr_ping;
extern u64 qel_wdt_isr_time;
extern unsigned long wdt_is_active;
// Left for the core dumper at the first TIMEHOG of a boot.
extern struct pt_regs *qel_booke_wdt_register_struct;
extern u32 qel_booke_wdt_sprn_spr3;

// The watchdog exception's handler, on the CPU whose watchdog interrupted.
void WatchdogHandler(struct pt_regs *regs);
// The seconds-to-period conversion of WDIOC_SETTIMEOUT: the smallest period
// index whose real period (2^p time-base ticks) covers t seconds, or -EINVAL.
int booke_wdt_period_for(u32 seconds, unsigned long tb_freq);
#ifdef __cplusplus
}
#endif
