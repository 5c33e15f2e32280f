#pragma once
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include "linux/compiler.h"

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef unsigned long long u64;  // as the C library's <linux/types.h> has it
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef signed long long s64;
typedef u8 __u8;
typedef u16 __u16;
typedef u32 __u32;
typedef u64 __u64;
typedef s8 __s8;
typedef s16 __s16;
typedef s32 __s32;
typedef s64 __s64;
typedef u16 __be16;
typedef u32 __be32;
typedef __u64 __be64;
typedef u16 __le16;
typedef u32 __le32;
typedef __u64 __le64;
typedef unsigned int gfp_t;
typedef u32 phys_addr_t;
typedef u64 resource_size_t;
typedef u32 dma_addr_t;
// dev_t, loff_t, uid_t, gid_t, pid_t, ssize_t come from the C library's
// <sys/types.h>, which every host header pulls in anyway.
typedef unsigned short umode_t;
typedef unsigned long ulong;
typedef unsigned int uint;
typedef unsigned char uchar;
typedef unsigned short ushort;

#ifndef __cplusplus
#include <stdbool.h>
#endif
