#pragma once
// Annotations of the kernel's address spaces and sections. They carry no code here;
// user pointers are 32-bit user addresses held in pointer types and are only ever
// reached through the user-copy routines.
#define __user
#define __iomem
#define __kernel
#define __force
#define __init
#define __exit
#define __initdata
#define __exitdata
#define __devinit
#define __devexit
#define __devinitdata
#define __devexit_p(x) x
#define __exit_p(x) x
#define __cpuinit
#define __read_mostly
#define __must_check __attribute__((warn_unused_result))
#define __always_unused __attribute__((unused))
#define __maybe_unused __attribute__((unused))
#define __packed __attribute__((packed))
#define __aligned(x) __attribute__((aligned(x)))
#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)
#define barrier() __asm__ __volatile__("" ::: "memory")
#define ACCESS_ONCE(x) (*(volatile __typeof__(x) *)&(x))

// Visibility: symbols of the kernel image are hidden unless exported to modules
// (EXPORT_SYMBOL) or offered to the simulation's own host side (SIM_API: the
// machine, the tests and the board runner; never to modules).
#define SIM_API __attribute__((visibility("default")))
