#pragma once
// struct stat of 32-bit PowerPC, as stat and fstat copy it to user space: 72
// bytes, times in seconds and nanoseconds, 16-bit device numbers.
#include <cstddef>

#include "linux/compat.h"
#include "linux/types.h"
#include "uapi/asm/stat.h"

struct stat {
  compat_ulong_t st_dev;
  compat_ino_t st_ino;
  compat_mode_t st_mode;
  compat_ushort_t st_nlink;
  u8 __pad1[2];
  compat_uid_t st_uid;
  compat_gid_t st_gid;
  compat_ulong_t st_rdev;
  compat_off_t st_size;
  compat_ulong_t st_blksize;
  compat_ulong_t st_blocks;
  compat_ulong_t st_atime_;
  compat_ulong_t st_atime_nsec;
  compat_ulong_t st_mtime_;
  compat_ulong_t st_mtime_nsec;
  compat_ulong_t st_ctime_;
  compat_ulong_t st_ctime_nsec;
  compat_ulong_t __unused4;
  compat_ulong_t __unused5;
};
static_assert(sizeof(struct stat) == sizeof(struct ppc_stat) &&
                  offsetof(struct stat, st_size) == offsetof(struct ppc_stat, st_size) &&
                  offsetof(struct stat, st_ctime_nsec) == offsetof(struct ppc_stat, st_ctime_nsec),
              "the kernel's struct stat is the user's");
