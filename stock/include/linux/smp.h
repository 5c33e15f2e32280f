#pragma once
#include "linux/types.h"
#define NR_CPUS 2
#ifdef __cplusplus
extern "C" {
#endif
int smp_processor_id(void);
int num_online_cpus(void);
int hard_smp_processor_id(void);
#ifdef __cplusplus
}
#endif
#define get_cpu() smp_processor_id()
#define put_cpu() do { } while (0)
#define raw_smp_processor_id() smp_processor_id()
#define for_each_possible_cpu(cpu) for ((cpu) = 0; (cpu) < NR_CPUS; (cpu)++)
#define for_each_online_cpu(cpu) for_each_possible_cpu(cpu)
