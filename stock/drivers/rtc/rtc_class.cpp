// The RTC class: registration as "rtc<n>", the time calls under the device's
// lock, the calendar helpers, and the sysfs files name, date, time and
// since_epoch.
#include "linux/export.h"
#include "linux/init.h"
#include "linux/kernel.h"
#include "linux/rtc.h"
#include "linux/slab.h"

namespace {

// Gives each clock chip a numbered class device and passes reads and sets on to the chip driver's
// operations. Registration reserves a number in ids_used under idr_lock, and rtc_release returns
// it with the last reference, so a number is not reused while its device is still held. Each
// device's ops_lock serialises access to the chip and guards the ops pointer. Unregistering clears
// that pointer, after which reads and valid sets through a held reference fail with -ENODEV.
struct dev_class *rtc_class;
DEFINE_MUTEX(idr_lock);
unsigned long ids_used;  // one bit per rtc<n>

const unsigned char rtc_days_in_month[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Century years are leap only when divisible by 400: 2000 is, 1900 is not.
bool is_leap_year(unsigned year) { return (!(year % 4) && (year % 100)) || !(year % 400); }

void rtc_release(struct device *dev) {
  struct rtc_device *rtc = to_rtc_device(dev);
  mutex_lock(&idr_lock);
  ids_used &= ~(1UL << rtc->id);
  mutex_unlock(&idr_lock);
  kfree(rtc);
}

ssize_t name_show(struct device *dev, struct device_attribute *, char *buf) {
  return sprintf(buf, "%s\n", to_rtc_device(dev)->name);
}

ssize_t date_show(struct device *dev, struct device_attribute *, char *buf) {
  struct rtc_time tm;
  int ret = rtc_read_time(to_rtc_device(dev), &tm);
  if (ret) return ret;
  return sprintf(buf, "%04d-%02d-%02d\n", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

ssize_t time_show(struct device *dev, struct device_attribute *, char *buf) {
  struct rtc_time tm;
  int ret = rtc_read_time(to_rtc_device(dev), &tm);
  if (ret) return ret;
  return sprintf(buf, "%02d:%02d:%02d\n", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

ssize_t since_epoch_show(struct device *dev, struct device_attribute *, char *buf) {
  struct rtc_time tm;
  unsigned long t;
  int ret = rtc_read_time(to_rtc_device(dev), &tm);
  if (ret == 0) ret = rtc_tm_to_time(&tm, &t);
  if (ret) return ret;
  return sprintf(buf, "%lu\n", t);
}

struct device_attribute rtc_attrs[] = {
    __ATTR(name, 0444, name_show, NULL),
    __ATTR(date, 0444, date_show, NULL),
    __ATTR(time, 0444, time_show, NULL),
    __ATTR(since_epoch, 0444, since_epoch_show, NULL),
};

int rtc_init(void) {
  rtc_class = class_create(NULL, "rtc");
  return IS_ERR(rtc_class) ? PTR_ERR(rtc_class) : 0;
}
subsys_initcall(rtc_init);

}  // namespace

extern "C" {

EXPORT_SYMBOL(rtc_month_days);
int rtc_month_days(unsigned int month, unsigned int year) {
  // Months count from 0, so 1 is February. The month is not checked and must be 0 to 11, as it
  // indexes the table.
  return rtc_days_in_month[month] + (is_leap_year(year) && month == 1);
}

EXPORT_SYMBOL(rtc_valid_tm);
int rtc_valid_tm(struct rtc_time *tm) {
  // Years count from 1900, so 70 is 1970, the earliest accepted. The month test must stay ahead of
  // rtc_month_days, which indexes by it. The unsigned casts make negative values large, so one
  // comparison rejects both ends.
  if (tm->tm_year < 70 || (unsigned)tm->tm_mon >= 12 || tm->tm_mday < 1 ||
      tm->tm_mday > rtc_month_days(tm->tm_mon, tm->tm_year + 1900) || (unsigned)tm->tm_hour >= 24 ||
      (unsigned)tm->tm_min >= 60 || (unsigned)tm->tm_sec >= 60)
    return -EINVAL;
  return 0;
}

EXPORT_SYMBOL(rtc_tm_to_time);
int rtc_tm_to_time(struct rtc_time *tm, unsigned long *time) {
  // Days from the civil date (March-based years), then seconds.
  long long y = tm->tm_year + 1900, m = tm->tm_mon + 1;
  // January and February count as months 13 and 14 of the year before, which puts the leap day at
  // the end of the counted year.
  if (m <= 2) {
    m += 12;
    y--;
  }
  // The 153 term gives the days from 1 March to the start of the month: 31 for April, 306 for
  // January. The constant makes 1970-01-01 day 0: with y = 1969 and m = 13 the sum is 718685 + 492
  // - 19 + 4 + 306 + 1 = 719469.
  long long days = 365 * y + y / 4 - y / 100 + y / 400 + (153 * (m - 3) + 2) / 5 + tm->tm_mday - 719469;
  *time = (unsigned long)(days * 86400 + tm->tm_hour * 3600 + tm->tm_min * 60 + tm->tm_sec);
  return 0;
}

EXPORT_SYMBOL(rtc_time_to_tm);
void rtc_time_to_tm(unsigned long time, struct rtc_time *tm) {
  unsigned long days = time / 86400, secs = time % 86400;
  // Day 0 was a Thursday, which is 4 when Sunday is 0.
  tm->tm_wday = (int)((days + 4) % 7);
  // Whole years are taken off until the rest fits in one, leaving the day of the year from 0. Day
  // 365 gives 1971 with remainder 0.
  int year = 1970;
  while (days >= (unsigned long)(365 + is_leap_year(year))) days -= 365 + is_leap_year(year++);
  tm->tm_year = year - 1900;
  tm->tm_yday = (int)days;
  // Months are taken off the same way: remainder 31 passes January and ends as month 1, day 1.
  int month = 0;
  while (days >= (unsigned long)rtc_month_days(month, year)) days -= rtc_month_days(month++, year);
  tm->tm_mon = month;
  tm->tm_mday = (int)days + 1;
  tm->tm_hour = (int)(secs / 3600);
  tm->tm_min = (int)(secs % 3600 / 60);
  tm->tm_sec = (int)(secs % 60);
  tm->tm_isdst = 0;
}

EXPORT_SYMBOL_GPL(rtc_device_register);
struct rtc_device *rtc_device_register(const char *name, struct device *dev, const struct rtc_class_ops *ops,
                                       struct module *owner) {
  mutex_lock(&idr_lock);
  // Takes the lowest free number. It is reserved before the allocation, so idr_lock need not be
  // held across kzalloc.
  int id = 0;
  while (id < (int)BITS_PER_LONG && (ids_used & (1UL << id))) id++;
  if (id == (int)BITS_PER_LONG) {
    mutex_unlock(&idr_lock);
    return (struct rtc_device *)ERR_PTR(-ENOMEM);
  }
  ids_used |= 1UL << id;
  mutex_unlock(&idr_lock);
  struct rtc_device *rtc = (struct rtc_device *)kzalloc(sizeof *rtc, GFP_KERNEL);
  if (!rtc) {
    // No device exists yet to release the number, so it is given back by hand.
    mutex_lock(&idr_lock);
    ids_used &= ~(1UL << id);
    mutex_unlock(&idr_lock);
    return (struct rtc_device *)ERR_PTR(-ENOMEM);
  }
  rtc->id = id;
  rtc->ops = ops;
  rtc->owner = owner;
  mutex_init(&rtc->ops_lock);
  strlcpy(rtc->name, name, sizeof rtc->name);
  device_initialize(&rtc->dev);
  rtc->dev.parent = dev;
  rtc->dev.class_ = rtc_class;
  rtc->dev.release = rtc_release;
  dev_set_name(&rtc->dev, "rtc%d", id);
  int err = device_add(&rtc->dev);
  if (err) {
    // From device_initialize on, the reference count owns the object: this put runs rtc_release,
    // which returns the number and frees rtc. An extra kfree would free it twice.
    put_device(&rtc->dev);
    return (struct rtc_device *)ERR_PTR(err);
  }
  for (auto &a : rtc_attrs) device_create_file(&rtc->dev, &a);
  dev_info(dev, "rtc core: registered %s as %s\n", rtc->name, dev_name(&rtc->dev));
  return rtc;
}

EXPORT_SYMBOL_GPL(rtc_device_unregister);
void rtc_device_unregister(struct rtc_device *rtc) {
  // Taking the lock waits for a read or set in progress, so the chip driver's operations are no
  // longer in use once this returns.
  mutex_lock(&rtc->ops_lock);
  rtc->ops = NULL;
  mutex_unlock(&rtc->ops_lock);
  for (auto &a : rtc_attrs) device_remove_file(&rtc->dev, &a);
  device_unregister(&rtc->dev);
}

EXPORT_SYMBOL_GPL(rtc_class_open);
struct rtc_device *rtc_class_open(const char *name) {
  struct device *dev;
  struct rtc_device *found = NULL;
  if (!rtc_class) return NULL;
  list_for_each_entry(dev, &rtc_class->devices, class_node) {
    if (!strcmp(dev_name(dev), name)) {
      // The reference keeps the device alive for the caller, who must drop it with
      // rtc_class_close.
      found = to_rtc_device(get_device(dev));
      break;
    }
  }
  return found;
}

EXPORT_SYMBOL_GPL(rtc_class_close);
void rtc_class_close(struct rtc_device *rtc) { put_device(&rtc->dev); }

EXPORT_SYMBOL_GPL(rtc_read_time);
int rtc_read_time(struct rtc_device *rtc, struct rtc_time *tm) {
  int err = mutex_lock_interruptible(&rtc->ops_lock);
  if (err) return err;
  // Fields that the chip driver does not fill in read as 0. If a signal interrupts the wait for
  // the lock, tm is left untouched.
  memset(tm, 0, sizeof *tm);
  if (!rtc->ops) err = -ENODEV;
  else if (!rtc->ops->read_time) err = -EINVAL;
  else err = rtc->ops->read_time(rtc->dev.parent, tm);
  mutex_unlock(&rtc->ops_lock);
  return err;
}

EXPORT_SYMBOL_GPL(rtc_set_time);
int rtc_set_time(struct rtc_device *rtc, struct rtc_time *tm) {
  // Checked before the lock is taken, so an impossible date does not reach the chip driver.
  int err = rtc_valid_tm(tm);
  if (err) return err;
  err = mutex_lock_interruptible(&rtc->ops_lock);
  if (err) return err;
  if (!rtc->ops) err = -ENODEV;
  else if (!rtc->ops->set_time) err = -EINVAL;
  else err = rtc->ops->set_time(rtc->dev.parent, tm);
  mutex_unlock(&rtc->ops_lock);
  return err;
}

}  // extern "C"
