#pragma once
// The board's user ABI: poll(2) events and struct pollfd.
#include "uapi/asm/compat.h"

#define PPC_POLLIN 0x0001
#define PPC_POLLPRI 0x0002
#define PPC_POLLOUT 0x0004
#define PPC_POLLERR 0x0008
#define PPC_POLLHUP 0x0010
#define PPC_POLLNVAL 0x0020
#define PPC_POLLRDNORM 0x0040
#define PPC_POLLRDBAND 0x0080
#define PPC_POLLWRNORM 0x0100
#define PPC_POLLWRBAND 0x0200
#define PPC_POLLMSG 0x0400

// struct pollfd as the board's user space holds it.
struct ppc_pollfd {
  compat_int_t fd;
  compat_short_t events;
  compat_short_t revents;
};
static_assert(sizeof(struct ppc_pollfd) == 8, "struct pollfd is 8 bytes on the board");
