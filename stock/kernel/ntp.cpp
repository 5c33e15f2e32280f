// Keeping the persistent clock in step with the system time: a timer that
// writes the system time to the RTC at the half second, then every 659 s.
// The board runs it whether or not NTP has synchronised the clock.
#include "asm/time.h"
#include "linux/export.h"
#include "linux/jiffies.h"
#include "linux/kernel.h"
#include "linux/time.h"
#include "linux/timex.h"
#include "linux/timer.h"

#define TICK_NSEC (NSEC_PER_SEC / HZ)

extern "C" {
int no_sync_cmos_clock;
}

namespace {

struct timer_list sync_cmos_timer;
bool sync_cmos_timer_ready;

unsigned long timespec_to_jiffies(const struct timespec *t) {
  unsigned long long ns = (unsigned long long)t->tv_sec * NSEC_PER_SEC + (unsigned long long)t->tv_nsec;
  return (unsigned long)((ns + TICK_NSEC - 1) / TICK_NSEC);
}

void sync_cmos_clock(unsigned long) {
  struct timespec now, next;
  int fail = 1;
  getnstimeofday(&now);
  long off = now.tv_nsec - NSEC_PER_SEC / 2;
  if ((off < 0 ? -off : off) <= TICK_NSEC / 2) fail = update_persistent_clock(now);
  next.tv_nsec = (NSEC_PER_SEC / 2) - now.tv_nsec - TICK_NSEC / 2;
  if (next.tv_nsec <= 0) next.tv_nsec += NSEC_PER_SEC;
  next.tv_sec = fail ? 0 : 659;
  if (next.tv_nsec >= NSEC_PER_SEC) {
    next.tv_sec++;
    next.tv_nsec -= NSEC_PER_SEC;
  }
  mod_timer(&sync_cmos_timer, jiffies + timespec_to_jiffies(&next));
}

}  // namespace

extern "C" {

EXPORT_SYMBOL(notify_cmos_timer);
void notify_cmos_timer(void) {
  if (no_sync_cmos_clock) return;
  if (!__atomic_exchange_n(&sync_cmos_timer_ready, true, __ATOMIC_SEQ_CST)) {
    // The update does not keep an otherwise idle board's clock running.
    init_timer_deferrable(&sync_cmos_timer);
    sync_cmos_timer.function = sync_cmos_clock;
  }
  mod_timer(&sync_cmos_timer, jiffies + 1);
}

}  // extern "C"
