#pragma once
#include "linux/list.h"
#include "linux/jiffies.h"
struct timer_list {
  struct list_head entry;
  unsigned long expires;
  void (*function)(unsigned long);
  unsigned long data;
  int pending;
  int deferrable;  // does not keep an idle board's clock moving
  unsigned long seq;  // when it was queued: timers due at one jiffy run in that order
  int fired;       // has run since init_timer: armed again, it repeats
};
#define TIMER_INITIALIZER(fn, exp, d) \
  {.entry = {NULL, NULL}, .expires = (exp), .function = (fn), .data = (d), .pending = 0}
#define DEFINE_TIMER(name, fn, exp, d) struct timer_list name = TIMER_INITIALIZER(fn, exp, d)
#ifdef __cplusplus
extern "C" {
#endif
void init_timer(struct timer_list *timer);
void setup_timer(struct timer_list *timer, void (*function)(unsigned long), unsigned long data);
// A timer that runs when it is due while the board runs, but that an idle board
// does not move its clock for (in discrete-event mode).
void init_timer_deferrable(struct timer_list *timer);
void add_timer(struct timer_list *timer);
int mod_timer(struct timer_list *timer, unsigned long expires);
int del_timer(struct timer_list *timer);
int del_timer_sync(struct timer_list *timer);
int timer_pending(const struct timer_list *timer);
#ifdef __cplusplus
}
#endif
