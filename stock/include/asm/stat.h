#pragma once
// The board's struct stat (32-bit PowerPC), as stat and fstat copy it to user
// space: 72 bytes, big-endian, times in seconds and nanoseconds. (Named
// stat_k to keep it apart from the host's struct stat.)
#include "asm/byteorder.h"
#include "linux/types.h"
struct stat_k {
  __be32 st_dev;  // old 16-bit device number
  __be32 st_ino;
  __be32 st_mode;
  __be16 st_nlink;
  u8 __pad1[2];
  __be32 st_uid;
  __be32 st_gid;
  __be32 st_rdev;
  __be32 st_size;
  __be32 st_blksize;
  __be32 st_blocks;
  __be32 st_atime_;
  __be32 st_atime_nsec;
  __be32 st_mtime_;
  __be32 st_mtime_nsec;
  __be32 st_ctime_;
  __be32 st_ctime_nsec;
  __be32 __unused4;
  __be32 __unused5;
};
static_assert(sizeof(struct stat_k) == 72, "struct stat is 72 bytes on the board");
