#pragma once
// Random words for the kernel's own use.
#include "linux/types.h"
#ifdef __cplusplus
extern "C" {
#endif
unsigned int get_random_int(void);
#ifdef __cplusplus
}
#endif
