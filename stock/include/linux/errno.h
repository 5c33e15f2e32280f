#pragma once
#include "uapi/asm/errno.h"
#ifndef ENOTSUPP
#define ENOTSUPP 524
#endif
// Kernel-internal codes, never seen by user space.
#define ERESTARTSYS 512
#define ERESTARTNOINTR 513
#define ERESTARTNOHAND 514
#define ENOIOCTLCMD 515
#define MAX_ERRNO 4095
