#pragma once
#include "linux/fs.h"
#include "linux/wait.h"
#include "uapi/asm/poll.h"
#define POLLIN PPC_POLLIN
#define POLLPRI PPC_POLLPRI
#define POLLOUT PPC_POLLOUT
#define POLLERR PPC_POLLERR
#define POLLHUP PPC_POLLHUP
#define POLLNVAL PPC_POLLNVAL
#define POLLRDNORM PPC_POLLRDNORM
#define POLLRDBAND PPC_POLLRDBAND
#define POLLWRNORM PPC_POLLWRNORM
#define POLLWRBAND PPC_POLLWRBAND
#define POLLMSG PPC_POLLMSG
struct poll_table_struct;
typedef void (*poll_queue_proc)(struct file *, wait_queue_head_t *, struct poll_table_struct *);
typedef struct poll_table_struct {
  poll_queue_proc qproc;
  unsigned long key;
} poll_table;
static inline void poll_wait(struct file *filp, wait_queue_head_t *wait_address, poll_table *p) {
  if (p && wait_address) p->qproc(filp, wait_address, p);
}
