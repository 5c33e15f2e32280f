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

// tmod_busy: spins the calling CPU for the given milliseconds.
#define TMOD_BUSY_SPIN 0x7401
// tmod_exit: takes the device's mutex and ends the task inside the ioctl (the
// exit code in the argument); finds the mutex free; panics in the caller's
// ioctl; panics in a work item.
#define TMOD_EXIT_HOLD 0x7501
#define TMOD_EXIT_TRY 0x7502
#define TMOD_EXIT_PANIC 0x7503
#define TMOD_EXIT_PANIC_WORK 0x7504

#ifdef __cplusplus
extern "C" {
#endif
int tmod_value(void);
#ifdef __cplusplus
}
#endif
