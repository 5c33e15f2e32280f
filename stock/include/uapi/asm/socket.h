#pragma once
// The board's user ABI: socket-level options (SOL_SOCKET) of 32-bit PowerPC,
// as setsockopt and getsockopt take them, and the control-message types that
// share their numbers. Below 35 the numbers are PowerPC's; 35 and 36 are the
// board's VRF options, 37 carries nothing, and the options that follow in
// the mainline kernel sit at 38-43.
#define PPC_SOL_SOCKET 1

#define PPC_SO_DEBUG 1
#define PPC_SO_REUSEADDR 2
#define PPC_SO_TYPE 3
#define PPC_SO_ERROR 4
#define PPC_SO_DONTROUTE 5
#define PPC_SO_BROADCAST 6
#define PPC_SO_SNDBUF 7
#define PPC_SO_RCVBUF 8
#define PPC_SO_KEEPALIVE 9
#define PPC_SO_OOBINLINE 10
#define PPC_SO_NO_CHECK 11
#define PPC_SO_PRIORITY 12
#define PPC_SO_LINGER 13
#define PPC_SO_BSDCOMPAT 14
#define PPC_SO_RCVLOWAT 16
#define PPC_SO_SNDLOWAT 17
#define PPC_SO_RCVTIMEO 18
#define PPC_SO_SNDTIMEO 19
#define PPC_SO_PASSCRED 20
#define PPC_SO_PEERCRED 21
#define PPC_SO_SECURITY_AUTHENTICATION 22
#define PPC_SO_SECURITY_ENCRYPTION_TRANSPORT 23
#define PPC_SO_SECURITY_ENCRYPTION_NETWORK 24
#define PPC_SO_BINDTODEVICE 25
#define PPC_SO_ATTACH_FILTER 26
#define PPC_SO_DETACH_FILTER 27
#define PPC_SO_PEERNAME 28
#define PPC_SO_TIMESTAMP 29
#define PPC_SCM_TIMESTAMP PPC_SO_TIMESTAMP
#define PPC_SO_ACCEPTCONN 30
#define PPC_SO_PEERSEC 31
#define PPC_SO_SNDBUFFORCE 32
#define PPC_SO_RCVBUFFORCE 33
#define PPC_SO_PASSSEC 34
// The socket's VRF: get the VRF id of its namespace, set to move it.
#define PPC_SO_VRFID 35
// Set only: moves the calling thread into the namespace of a VRF id.
#define PPC_SO_TASK_VRFID 36
#define PPC_SO_TIMESTAMPNS 38
#define PPC_SCM_TIMESTAMPNS PPC_SO_TIMESTAMPNS
#define PPC_SO_MARK 39
#define PPC_SO_TIMESTAMPING 40
#define PPC_SCM_TIMESTAMPING PPC_SO_TIMESTAMPING
#define PPC_SO_PROTOCOL 41
#define PPC_SO_DOMAIN 42
#define PPC_SO_RXQ_OVFL 43
