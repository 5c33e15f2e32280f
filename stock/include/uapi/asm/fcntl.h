#pragma once
// The board's user ABI: open(2) flags, fcntl(2) commands, lseek(2) origins
// and the file ioctls of 32-bit PowerPC.
#define PPC_O_ACCMODE 00000003
#define PPC_O_RDONLY 00000000
#define PPC_O_WRONLY 00000001
#define PPC_O_RDWR 00000002
#define PPC_O_CREAT 00000100
#define PPC_O_EXCL 00000200
#define PPC_O_TRUNC 00001000
#define PPC_O_APPEND 00002000
#define PPC_O_NONBLOCK 00004000
// PowerPC places these apart from the generic values (x86's O_DIRECTORY is
// 0200000, PowerPC's 040000).
#define PPC_O_DIRECTORY 00040000
#define PPC_O_NOFOLLOW 00100000
#define PPC_O_LARGEFILE 00200000
#define PPC_O_DIRECT 00400000
#define PPC_O_NOATIME 01000000

// fcntl(2) commands.
#define PPC_F_DUPFD 0

#define PPC_SEEK_SET 0
#define PPC_SEEK_CUR 1
#define PPC_SEEK_END 2
