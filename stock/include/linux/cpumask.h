#pragma once
// CPU masks: one bit per CPU of the board's two.
#include "linux/smp.h"

struct cpumask {
  unsigned long bits[1];
};
typedef struct cpumask cpumask_t;

#ifdef __cplusplus
extern "C" {
#endif
extern const struct cpumask cpu_bit_masks[NR_CPUS];
#ifdef __cplusplus
}
#endif
#define cpumask_of(cpu) (&cpu_bit_masks[(cpu)])
#define cpumask_test_cpu(cpu, mask) (((mask)->bits[0] >> (cpu)) & 1)
