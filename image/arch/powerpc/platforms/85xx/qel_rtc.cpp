// The route processor's RTC hooks: the DS1307 ("rtc0", on I2C) takes the
// system time at every periodic update and every time setting. An I2C transfer
// cannot run in interrupt context, so writes asked for there (the update timer
// runs in a softirq) go to a single-threaded workqueue.
#include "asm/machdep.h"
#include "asm/time.h"
#include "linux/export.h"
#include "linux/init.h"
#include "linux/interrupt.h"
#include "linux/kernel.h"
#include "linux/rtc.h"
#include "linux/time.h"
#include "linux/timex.h"
#include "linux/workqueue.h"
#include "tova/board.h"
#include "tova/devices.h"

extern "C" {

struct rtc_device *qel_rtc;
int qel_rtc_debug;
struct workqueue_struct *qel_rtc_wq;
int qel_full_rtc_update;
DECLARE_WORK(qel_rtc_work, qel_set_internal_rtc_time);

void qel_open_rtc(void) {
  qel_rtc = rtc_class_open("rtc0");
  if (!qel_rtc && qel_rtc_debug) printk("%s: unable to open rtc device (%s)\n", "qel_open_rtc", "rtc0");
}

void qel_set_internal_rtc_time(struct work_struct *work) {
  struct timespec now;
  struct rtc_time tm;
  if (in_interrupt()) return;
  getnstimeofday(&now);
  to_tm((int)(now.tv_sec + timezone_offset + 1), &tm);
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  if (!qel_rtc) qel_open_rtc();
  if (!qel_rtc) return;
  rtc_set_time(qel_rtc, &tm);
}

// The time passed in is not used: the write takes the system time when it runs.
int qel_set_rtc_time(struct rtc_time *tm) {
  if (in_interrupt()) {
    if (qel_rtc_wq) queue_work(qel_rtc_wq, &qel_rtc_work);
  } else {
    qel_set_internal_rtc_time(NULL);
  }
  return 0;
}

void qel_get_rtc_time(struct rtc_time *tm) {
  static int warned;
  if (in_interrupt()) {
    printk("KVR: qel_get_rtc_time called from incorrect context\n");
    if (!__atomic_exchange_n(&warned, 1, __ATOMIC_SEQ_CST)) WARN_ON(1);
    return;
  }
  if (!qel_rtc) qel_open_rtc();
  if (!qel_rtc) return;
  if (rtc_read_time(qel_rtc, tm) == 0) rtc_valid_tm(tm);
}

// Every setting of the system time writes it to the RTC soon after.
void qel_rtc_time_was_set(void) {
  qel_full_rtc_update = 1;
  notify_cmos_timer();
}

int qel_rtc_hookup(void) {
  if (qrsd_bdtype != QRSD_BDTYPE_RP) return 0;
  ppc_md.get_rtc_time = qel_get_rtc_time;
  ppc_md.set_rtc_time = qel_set_rtc_time;
  qel_rtc_wq = create_singlethread_workqueue("qel-rtc-wq");
  return 0;
}
late_initcall(qel_rtc_hookup);

}  // extern "C"
