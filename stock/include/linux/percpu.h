/*
 * Keeps per-CPU variables as arrays indexed by CPU number; get_cpu_var disables preemption, so
 * each use needs a matching put_cpu_var.
 */
#pragma once
#include "linux/smp.h"
#define DEFINE_PER_CPU(type, name) __typeof__(type) per_cpu__##name[NR_CPUS]
#define DECLARE_PER_CPU(type, name) extern __typeof__(type) per_cpu__##name[NR_CPUS]
#define per_cpu(name, cpu) (per_cpu__##name[(cpu)])
#define __get_cpu_var(name) per_cpu(name, smp_processor_id())
#define get_cpu_var(name) (*(preempt_disable(), &__get_cpu_var(name)))
#define put_cpu_var(name) preempt_enable()
