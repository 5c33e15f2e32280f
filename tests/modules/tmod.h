#pragma once
// Records shared between the test modules and the tests (fixed layout: the
// same bytes on the host and on the board).
#include "linux/compat.h"
#include "linux/ioctl.h"
#include "linux/types.h"

struct tmod_rec {
  compat_u32 a;
  compat_u16 b;
  u8 c[10];
};
static_assert(sizeof(struct tmod_rec) == 16, "tmod_rec is 16 bytes");

#define TMOD_SET _IOW('t', 1, struct tmod_rec)
#define TMOD_GET _IOR('t', 2, struct tmod_rec)

#ifdef __cplusplus
extern "C" {
#endif
int tmod_value(void);
#ifdef __cplusplus
}
#endif
