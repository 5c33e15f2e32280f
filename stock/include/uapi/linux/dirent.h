#pragma once
// The board's user ABI: directory records of getdents(2).
#include "uapi/asm/compat.h"
// A directory entry as getdents copies it to user space on the board (32-bit
// longs, big-endian): d_ino, d_off (where the next entry starts), d_reclen,
// the name and its terminator, then padding to 4 bytes with the entry's type
// in the record's last byte.
struct ppc_linux_dirent {
  compat_ulong_t d_ino;
  compat_ulong_t d_off;
  compat_ushort_t d_reclen;
  char d_name[2];
};
#define PPC_LINUX_DIRENT_NAME_OFF 10  // the fixed part: d_ino, d_off, d_reclen
static_assert(__builtin_offsetof(struct ppc_linux_dirent, d_off) == 4 &&
              __builtin_offsetof(struct ppc_linux_dirent, d_name) == PPC_LINUX_DIRENT_NAME_OFF);
static_assert(sizeof(struct ppc_linux_dirent) == 12, "the shortest record: a one-character name and its type");
// d_type values.
#define PPC_DT_UNKNOWN 0
#define PPC_DT_FIFO 1
#define PPC_DT_CHR 2
#define PPC_DT_DIR 4
#define PPC_DT_BLK 6
#define PPC_DT_REG 8
#define PPC_DT_LNK 10
#define PPC_DT_SOCK 12
