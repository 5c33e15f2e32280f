#pragma once
// IPv4 names of the kernel: protocol numbers, struct sockaddr_in as it crosses
// to user space (uapi/linux/in.h) and the address classes.
#include "asm/byteorder.h"
#include "uapi/linux/in.h"

#ifndef IPPROTO_IP
#define IPPROTO_IP PPC_IPPROTO_IP
#define IPPROTO_ICMP PPC_IPPROTO_ICMP
#define IPPROTO_TCP PPC_IPPROTO_TCP
#define IPPROTO_UDP PPC_IPPROTO_UDP
#define IPPROTO_RAW PPC_IPPROTO_RAW
#endif
#define IPPROTO_UDPLITE 136
#define IPPROTO_MAX 256

#ifndef INADDR_ANY
#define INADDR_ANY PPC_INADDR_ANY
#define INADDR_BROADCAST PPC_INADDR_BROADCAST
#define INADDR_LOOPBACK PPC_INADDR_LOOPBACK
#endif

#define in_addr in_addr_k
#define sockaddr_in sockaddr_in_k

static inline bool ipv4_is_loopback(__be32 addr) { return (addr & htonl(0xff000000)) == htonl(0x7f000000); }
static inline bool ipv4_is_multicast(__be32 addr) { return (addr & htonl(0xf0000000)) == htonl(0xe0000000); }
static inline bool ipv4_is_lbcast(__be32 addr) { return addr == htonl(INADDR_BROADCAST); }
static inline bool ipv4_is_zeronet(__be32 addr) { return (addr & htonl(0xff000000)) == htonl(0x00000000); }
