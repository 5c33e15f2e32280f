#pragma once
// The kernel's table of processors: the entry that matched the core's PVR at boot.
#include "linux/types.h"

struct cpu_spec {
  unsigned int pvr_mask;
  unsigned int pvr_value;
  const char *cpu_name;
};

#ifdef __cplusplus
extern "C" {
#endif
extern struct cpu_spec *cur_cpu_spec;
struct cpu_spec *identify_cpu(unsigned long offset, unsigned int pvr);
#ifdef __cplusplus
}
#endif
