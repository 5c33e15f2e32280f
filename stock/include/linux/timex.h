#pragma once
// Keeping the RTC in step: notify_cmos_timer arms the update at the next
// jiffy unless periodic updates are switched off.
#ifdef __cplusplus
extern "C" {
#endif
extern int no_sync_cmos_clock;
void notify_cmos_timer(void);
#ifdef __cplusplus
}
#endif
