#pragma once
// The board's user ABI: capability numbers (bit n of a capability set).
#define PPC_CAP_CHOWN 0
#define PPC_CAP_DAC_OVERRIDE 1
#define PPC_CAP_DAC_READ_SEARCH 2
#define PPC_CAP_FOWNER 3
#define PPC_CAP_KILL 5
#define PPC_CAP_SETGID 6
#define PPC_CAP_SETUID 7
#define PPC_CAP_NET_BIND_SERVICE 10
#define PPC_CAP_NET_ADMIN 12
#define PPC_CAP_NET_RAW 13
#define PPC_CAP_IPC_LOCK 14
#define PPC_CAP_SYS_MODULE 16
#define PPC_CAP_SYS_RAWIO 17
#define PPC_CAP_SYS_PTRACE 19
#define PPC_CAP_SYS_ADMIN 21
#define PPC_CAP_SYS_BOOT 22
#define PPC_CAP_SYS_NICE 23
#define PPC_CAP_SYS_RESOURCE 24
#define PPC_CAP_SYS_TIME 25
#define PPC_CAP_MKNOD 27
#define PPC_CAP_LAST_CAP 35
