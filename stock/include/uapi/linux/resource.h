#pragma once
// The board's user ABI: the resources of getrlimit(2) and setrlimit(2), and
// RLIM_INFINITY as the board's 32-bit struct rlimit holds it.
#define PPC_RLIMIT_CPU 0
#define PPC_RLIMIT_FSIZE 1
#define PPC_RLIMIT_DATA 2
#define PPC_RLIMIT_STACK 3
#define PPC_RLIMIT_CORE 4
#define PPC_RLIMIT_RSS 5
#define PPC_RLIMIT_NPROC 6
#define PPC_RLIMIT_NOFILE 7
#define PPC_RLIMIT_MEMLOCK 8
#define PPC_RLIMIT_AS 9
#define PPC_RLIMIT_LOCKS 10
#define PPC_RLIMIT_SIGPENDING 11
#define PPC_RLIMIT_MSGQUEUE 12
#define PPC_RLIMIT_NICE 13
#define PPC_RLIMIT_RTPRIO 14
#define PPC_RLIMIT_RTTIME 15
#define PPC_RLIM_NLIMITS 16
#define PPC_RLIM_INFINITY 0xffffffffUL
