/*
 * Gives kernel code its capability numbers and checks at compile time that they agree with the
 * PPC_ values user programs see.
 */
#pragma once
// Capabilities as the kernel names them (user programs: uapi/linux/capability.h).
#include "uapi/linux/capability.h"

// These are bit numbers, not masks: CAP_NET_ADMIN stands for bit 1ULL << 12 of a 64-bit set.
#define CAP_CHOWN 0
#define CAP_DAC_OVERRIDE 1
#define CAP_DAC_READ_SEARCH 2
#define CAP_FOWNER 3
#define CAP_KILL 5
#define CAP_SETGID 6
#define CAP_SETUID 7
#define CAP_NET_BIND_SERVICE 10
#define CAP_NET_ADMIN 12
#define CAP_NET_RAW 13
#define CAP_IPC_LOCK 14
#define CAP_SYS_MODULE 16
#define CAP_SYS_RAWIO 17
#define CAP_SYS_PTRACE 19
#define CAP_SYS_ADMIN 21
#define CAP_SYS_BOOT 22
#define CAP_SYS_NICE 23
#define CAP_SYS_RESOURCE 24
#define CAP_SYS_TIME 25
#define CAP_MKNOD 27
// The highest number itself, not a count, so a loop over the capabilities must include 35.
#define CAP_LAST_CAP 35
// Sets all 64 bits, among them 36 to 63, which lie above CAP_LAST_CAP.
#define CAP_FULL_SET (~0ULL)
// A number changed here but not in the user header stops the build; a new capability needs its own
// line here to be covered.
static_assert(CAP_CHOWN == PPC_CAP_CHOWN &&
              CAP_DAC_OVERRIDE == PPC_CAP_DAC_OVERRIDE &&
              CAP_DAC_READ_SEARCH == PPC_CAP_DAC_READ_SEARCH &&
              CAP_FOWNER == PPC_CAP_FOWNER &&
              CAP_KILL == PPC_CAP_KILL &&
              CAP_SETGID == PPC_CAP_SETGID &&
              CAP_SETUID == PPC_CAP_SETUID &&
              CAP_NET_BIND_SERVICE == PPC_CAP_NET_BIND_SERVICE &&
              CAP_NET_ADMIN == PPC_CAP_NET_ADMIN &&
              CAP_NET_RAW == PPC_CAP_NET_RAW &&
              CAP_IPC_LOCK == PPC_CAP_IPC_LOCK &&
              CAP_SYS_MODULE == PPC_CAP_SYS_MODULE &&
              CAP_SYS_RAWIO == PPC_CAP_SYS_RAWIO &&
              CAP_SYS_PTRACE == PPC_CAP_SYS_PTRACE &&
              CAP_SYS_ADMIN == PPC_CAP_SYS_ADMIN &&
              CAP_SYS_BOOT == PPC_CAP_SYS_BOOT &&
              CAP_SYS_NICE == PPC_CAP_SYS_NICE &&
              CAP_SYS_RESOURCE == PPC_CAP_SYS_RESOURCE &&
              CAP_SYS_TIME == PPC_CAP_SYS_TIME &&
              CAP_MKNOD == PPC_CAP_MKNOD &&
              CAP_LAST_CAP == PPC_CAP_LAST_CAP,
              "capability numbers are the board's");

#ifdef __cplusplus
extern "C" {
#endif
int capable(int cap);
#ifdef __cplusplus
}
#endif
