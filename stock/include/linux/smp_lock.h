#pragma once
// The big kernel lock: recursive, and let go while its holder sleeps.
#ifdef __cplusplus
extern "C" {
#endif
void lock_kernel(void);
void unlock_kernel(void);
int kernel_locked(void);
#ifdef __cplusplus
}
#endif
