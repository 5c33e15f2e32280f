#pragma once
#include "linux/fs.h"
#include "linux/wait.h"
#include "uapi/asm/poll.h"
// Poll events as the kernel names them; their user-side twins are in
// uapi/asm/poll.h.
#define POLLIN 0x0001
#define POLLPRI 0x0002
#define POLLOUT 0x0004
#define POLLERR 0x0008
#define POLLHUP 0x0010
#define POLLNVAL 0x0020
#define POLLRDNORM 0x0040
#define POLLRDBAND 0x0080
#define POLLWRNORM 0x0100
#define POLLWRBAND 0x0200
#define POLLMSG 0x0400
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
static_assert(sizeof(struct pollfd) == sizeof(struct ppc_pollfd), "the kernel's struct pollfd is the user's");
struct poll_table_struct;
typedef void (*poll_queue_proc)(struct file *, wait_queue_head_t *, struct poll_table_struct *);
typedef struct poll_table_struct {
  poll_queue_proc qproc;
  unsigned long key;
} poll_table;
static inline void poll_wait(struct file *filp, wait_queue_head_t *wait_address, poll_table *p) {
  if (p && wait_address) p->qproc(filp, wait_address, p);
}
