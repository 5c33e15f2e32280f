#pragma once
#include "linux/types.h"
#include "uapi/linux/dirent.h"
typedef int (*filldir_t)(void *buf, const char *name, int namlen, loff_t offset, u64 ino, unsigned int d_type);
