#pragma once
// The board's user ABI: struct stat (32-bit PowerPC), as stat and fstat copy it to user
// space: 72 bytes, times in seconds and nanoseconds. (Named ppc_stat to keep it
// apart from the host's struct stat.)
#include <cstddef>

#include "uapi/asm/compat.h"
#include "uapi/linux/types.h"

// st_mode's file types.
#define PPC_S_IFMT 00170000
#define PPC_S_IFSOCK 0140000
#define PPC_S_IFLNK 0120000
#define PPC_S_IFREG 0100000
#define PPC_S_IFBLK 0060000
#define PPC_S_IFDIR 0040000
#define PPC_S_IFCHR 0020000
#define PPC_S_IFIFO 0010000

struct ppc_stat {
  compat_ulong_t st_dev;  // old 16-bit device number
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
static_assert(sizeof(struct ppc_stat) == 72, "struct stat is 72 bytes on the board");
static_assert(offsetof(struct ppc_stat, st_uid) == 16 && offsetof(struct ppc_stat, st_size) == 28 &&
                  offsetof(struct ppc_stat, st_atime_) == 40,
              "struct stat's fields sit where the board's C library reads them");
