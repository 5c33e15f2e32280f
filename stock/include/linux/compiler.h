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

// A word that another CPU reads or writes without a lock is reached whole, once
// per use. These are relaxed atomic accesses: on the board an ordinary load or
// store, and seen as such by the host's race detector, which would take a
// volatile access racing with an atomic one for a data race and could hide a
// real one behind it.
#define READ_ONCE(x) __atomic_load_n(&(x), __ATOMIC_RELAXED)
#define WRITE_ONCE(x, val) __atomic_store_n(&(x), (val), __ATOMIC_RELAXED)
#ifdef __cplusplus
extern "C++" {
template <class T> struct access_once_plain { typedef T type; };
template <class T> struct access_once_plain<volatile T> { typedef T type; };
template <class T>
struct access_once_ref {
  T &word;
  operator typename access_once_plain<T>::type() const { return __atomic_load_n(&word, __ATOMIC_RELAXED); }
  const access_once_ref &operator=(typename access_once_plain<T>::type v) const {
    __atomic_store_n(&word, v, __ATOMIC_RELAXED);
    return *this;
  }
};
}
// ACCESS_ONCE(x) reads as READ_ONCE(x) and, assigned to, stores as WRITE_ONCE.
#define ACCESS_ONCE(x) (access_once_ref<__typeof__(x)>{(x)})
#endif

// Visibility: symbols of the kernel image are hidden unless exported to modules
// (EXPORT_SYMBOL) or offered to the simulation's own host side (SIM_API: the
// machine, the tests and the board runner; never to modules).
#define SIM_API __attribute__((visibility("default")))
