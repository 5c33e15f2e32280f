#pragma once
// Open flags and fcntl commands of 32-bit PowerPC (O_DIRECTORY and the flags
// after it differ from other architectures'); the user side's twins are in
// uapi/asm/fcntl.h.
#include "uapi/asm/fcntl.h"

#define O_ACCMODE 00000003
#define O_RDONLY 00000000
#define O_WRONLY 00000001
#define O_RDWR 00000002
#define O_CREAT 00000100
#define O_EXCL 00000200
#define O_TRUNC 00001000
#define O_APPEND 00002000
#define O_NONBLOCK 00004000
#define O_DIRECTORY 00040000
#define O_NOFOLLOW 00100000
#define O_LARGEFILE 00200000
#define O_DIRECT 00400000
#define O_NOATIME 01000000

#define F_DUPFD 0

static_assert(O_ACCMODE == PPC_O_ACCMODE && O_RDONLY == PPC_O_RDONLY && O_WRONLY == PPC_O_WRONLY &&
                  O_RDWR == PPC_O_RDWR && O_CREAT == PPC_O_CREAT && O_EXCL == PPC_O_EXCL && O_TRUNC == PPC_O_TRUNC &&
                  O_APPEND == PPC_O_APPEND && O_NONBLOCK == PPC_O_NONBLOCK && O_DIRECTORY == PPC_O_DIRECTORY &&
                  O_NOFOLLOW == PPC_O_NOFOLLOW && O_LARGEFILE == PPC_O_LARGEFILE && O_DIRECT == PPC_O_DIRECT &&
                  O_NOATIME == PPC_O_NOATIME && F_DUPFD == PPC_F_DUPFD,
              "the kernel's open flags are the board's");
