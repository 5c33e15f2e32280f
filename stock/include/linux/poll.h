/*
 * Supplies the poll event names, the user-space layout of struct pollfd and the callback through
 * which a file hands over its wait queues. The caller fills in a poll_table, and poll_wait passes
 * each queue to its qproc.
 */
#pragma once
#include "linux/fs.h"
#include "linux/wait.h"
#include "uapi/asm/poll.h"
// Poll events as the kernel names them (the host C library's <poll.h>, which
// a file may have seen first, names the same values).
#ifndef POLLIN
#define POLLIN PPC_POLLIN
#endif
#ifndef POLLPRI
#define POLLPRI PPC_POLLPRI
#endif
#ifndef POLLOUT
#define POLLOUT PPC_POLLOUT
#endif
#ifndef POLLERR
#define POLLERR PPC_POLLERR
#endif
#ifndef POLLHUP
#define POLLHUP PPC_POLLHUP
#endif
#ifndef POLLNVAL
#define POLLNVAL PPC_POLLNVAL
#endif
#ifndef POLLRDNORM
#define POLLRDNORM PPC_POLLRDNORM
#endif
#ifndef POLLRDBAND
#define POLLRDBAND PPC_POLLRDBAND
#endif
#ifndef POLLWRNORM
#define POLLWRNORM PPC_POLLWRNORM
#endif
#ifndef POLLWRBAND
#define POLLWRBAND PPC_POLLWRBAND
#endif
#ifndef POLLMSG
#define POLLMSG PPC_POLLMSG
#endif
// A name defined before this header skips its #ifndef default, so this check is what stops the
// build if the earlier value differs.
static_assert(POLLIN == PPC_POLLIN && POLLPRI == PPC_POLLPRI && POLLOUT == PPC_POLLOUT &&
              POLLERR == PPC_POLLERR && POLLHUP == PPC_POLLHUP && POLLNVAL == PPC_POLLNVAL &&
              POLLRDNORM == PPC_POLLRDNORM && POLLRDBAND == PPC_POLLRDBAND && POLLWRNORM == PPC_POLLWRNORM &&
              POLLWRBAND == PPC_POLLWRBAND && POLLMSG == PPC_POLLMSG,
              "poll events are the board's");
// struct pollfd as poll(2) reads and writes it.
struct pollfd {
  compat_int_t fd;
  compat_short_t events;
  compat_short_t revents;
};
// Only the size is compared: swapping events and revents would still pass.
static_assert(sizeof(struct pollfd) == sizeof(struct ppc_pollfd), "the kernel's struct pollfd is the user's");
struct poll_table_struct;
typedef void (*poll_queue_proc)(struct file *, wait_queue_head_t *, struct poll_table_struct *);
typedef struct poll_table_struct {
  poll_queue_proc qproc;
  unsigned long key;
} poll_table;
static inline void poll_wait(struct file *filp, wait_queue_head_t *wait_address, poll_table *p) {
  // A null table or queue makes this a no-op, but qproc is not tested, so a non-null table must
  // have it set.
  if (p && wait_address) p->qproc(filp, wait_address, p);
}
