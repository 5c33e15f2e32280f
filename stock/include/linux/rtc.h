/*
 * Defines the clock device, the operations its driver supplies and the calls that read, set, check
 * and convert time. A clock opened by name with rtc_class_open is given back with rtc_class_close.
 */
#pragma once
// The RTC class: battery-backed clocks as "rtc<n>", their time in the
// broken-down form (years since 1900, months from 0), /sys/class/rtc/rtc<n>.
#include "linux/device.h"
#include "linux/mutex.h"

struct rtc_time {
  int tm_sec;
  int tm_min;
  int tm_hour;
  int tm_mday;
  int tm_mon;
  // January 2009 is tm_year 109 with tm_mon 0.
  int tm_year;
  int tm_wday;
  int tm_yday;
  int tm_isdst;
};

struct rtc_class_ops {
  // Callbacks receive a generic struct device, not the rtc_device.
  int (*read_time)(struct device *dev, struct rtc_time *tm);
  int (*set_time)(struct device *dev, struct rtc_time *tm);
};

struct rtc_device {
  struct device dev;
  struct module *owner;
  int id;
  // Holds at most 19 characters plus the terminator.
  char name[20];
  const struct rtc_class_ops *ops;
  struct mutex ops_lock;
};
#define to_rtc_device(d) container_of(d, struct rtc_device, dev)

#ifdef __cplusplus
extern "C" {
#endif
struct rtc_device *rtc_device_register(const char *name, struct device *dev, const struct rtc_class_ops *ops,
                                       struct module *owner);
void rtc_device_unregister(struct rtc_device *rtc);
struct rtc_device *rtc_class_open(const char *name);
void rtc_class_close(struct rtc_device *rtc);
int rtc_read_time(struct rtc_device *rtc, struct rtc_time *tm);
int rtc_set_time(struct rtc_device *rtc, struct rtc_time *tm);
int rtc_valid_tm(struct rtc_time *tm);
int rtc_month_days(unsigned int month, unsigned int year);
// The seconds come back through time; the return value is separate. The reverse conversion returns
// nothing.
int rtc_tm_to_time(struct rtc_time *tm, unsigned long *time);
void rtc_time_to_tm(unsigned long time, struct rtc_time *tm);
#ifdef __cplusplus
}
#endif
