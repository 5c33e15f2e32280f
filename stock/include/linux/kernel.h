/*
 * Supplies helpers for rounding, comparing, logging, parsing and run-time checks. The pr_ macros
 * put a level string in front of the format and go to printk. BUG and WARN take the file and line
 * of their call site and pass them to __bug, which does not return, or __warn, which does. The
 * oops and panic functions share their progress through a few global flags.
 */
#pragma once
// The kernel's everyday helpers: printk and its levels, min/max, container_of,
// string conversion, BUG/WARN.
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include "linux/compiler.h"
#include "linux/errno.h"
#include "linux/types.h"
#include "asm/byteorder.h"

// The levels are string literals that merge with the format at compile time, so no comma follows
// them and the format must be a literal too.
#define KERN_EMERG "<0>"
#define KERN_ALERT "<1>"
#define KERN_CRIT "<2>"
#define KERN_ERR "<3>"
#define KERN_WARNING "<4>"
#define KERN_NOTICE "<5>"
#define KERN_INFO "<6>"
#define KERN_DEBUG "<7>"

// Works on true arrays only; for a pointer it divides the pointer's size.
#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
// Steps back from a member to its structure. A NULL ptr gives NULL only if the member is at offset
// 0.
#define container_of(ptr, type, member) ((type *)((char *)(ptr) - offsetof(type, member)))
// Needs a power of two: ALIGN(13, 8) is 20 & ~7 = 16. The cast makes the mask as wide as x, so the
// upper half of a 64-bit address survives a 32-bit a.
#define ALIGN(x, a) (((x) + ((a) - 1)) & ~((__typeof__(x))(a) - 1))
#define DIV_ROUND_UP(n, d) (((n) + (d) - 1) / (d))
// Takes any positive y: roundup(13, 6) is 18 / 6 * 6 = 18.
#define roundup(x, y) ((((x) + ((y) - 1)) / (y)) * (y))
// The chosen argument is evaluated twice, so pass nothing with side effects.
#define min_t(type, x, y) ((type)(x) < (type)(y) ? (type)(x) : (type)(y))
#define max_t(type, x, y) ((type)(x) > (type)(y) ? (type)(x) : (type)(y))
// Applies lo first and hi last, so hi wins if the bounds cross.
#define clamp_t(type, v, lo, hi) min_t(type, max_t(type, v, lo), hi)
#define BUILD_BUG_ON(cond) static_assert(!(cond), #cond)
// Contains sizeof, so it can't be used in #if.
#define BITS_PER_LONG (sizeof(long) * 8)
#define BIT(n) (1UL << (n))

#ifdef __cplusplus
extern "C" {
#endif

int printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int vprintk(const char *fmt, va_list args);
int printk_ratelimit(void);
extern int console_printk[4];
// Expands to an array element, so assigning to it changes console_printk.
#define console_loglevel (console_printk[0])
#define default_message_loglevel (console_printk[1])

// Returns the characters actually stored, without the NUL, so results can be summed as an offset
// into buf.
int scnprintf(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int vscnprintf(char *buf, size_t size, const char *fmt, va_list args);
unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base);
long simple_strtol(const char *cp, char **endp, unsigned int base);
unsigned long long simple_strtoull(const char *cp, char **endp, unsigned int base);
// Returns 0 or a negative errno and refuses trailing junk, where simple_strtoul just stops and
// reports the place in endp.
int strict_strtoul(const char *cp, unsigned int base, unsigned long *res);
int strict_strtol(const char *cp, unsigned int base, long *res);
// Returns the length of src; a result of size or more means the copy was cut.
size_t strlcpy(char *dest, const char *src, size_t size);
char *kstrdup(const char *s, unsigned int gfp);
// Cuts trailing blanks in place and returns a pointer past the leading ones, so keep the original
// pointer for freeing.
char *strim(char *s);

// BUG() and panic() stop the board: they print, run the panic notifiers and
// park the board's threads (kernel/panic.cpp); the host process lives on.
void panic(const char *fmt, ...) __attribute__((format(printf, 1, 2), noreturn));
void __bug(const char *file, int line) __attribute__((noreturn));
void __warn(const char *file, int line);
void dump_stack(void);
struct task_struct;
void show_stack(struct task_struct *tsk, unsigned long *stack);
// 1 while dump_stack prints (the console that serves an oops reads it).
extern int dump_stack_in_progress;
// The oops and panic path (arch/traps.cpp, kernel/panic.cpp).
extern int panic_on_oops;
extern int panic_timeout;
void bust_spinlocks(int yes);
void oops_enter(void);
void oops_exit(void);
void panic_spin_ms(unsigned long ms);  // the panicking core's wait, in board time
void might_sleep_check(const char *file, int line);
extern int oops_in_progress;

#ifdef __cplusplus
}
#endif

#define BUG() __bug(__FILE__, __LINE__)
#define BUG_ON(cond) do { if (unlikely(cond)) BUG(); } while (0)
// Yields the condition as 0 or 1, so it can stand inside an if that also handles the failure.
#define WARN_ON(cond) ({ int __ret = !!(cond); if (unlikely(__ret)) __warn(__FILE__, __LINE__); unlikely(__ret); })
#define WARN_ON_ONCE(cond) WARN_ON(cond)
#define WARN(cond, ...) ({ int __ret = !!(cond); if (unlikely(__ret)) { printk(KERN_WARNING __VA_ARGS__); __warn(__FILE__, __LINE__); } unlikely(__ret); })
#define might_sleep() might_sleep_check(__FILE__, __LINE__)

#define pr_emerg(fmt, ...) printk(KERN_EMERG fmt, ##__VA_ARGS__)
#define pr_alert(fmt, ...) printk(KERN_ALERT fmt, ##__VA_ARGS__)
#define pr_crit(fmt, ...) printk(KERN_CRIT fmt, ##__VA_ARGS__)
#define pr_err(fmt, ...) printk(KERN_ERR fmt, ##__VA_ARGS__)
#define pr_warning(fmt, ...) printk(KERN_WARNING fmt, ##__VA_ARGS__)
#define pr_notice(fmt, ...) printk(KERN_NOTICE fmt, ##__VA_ARGS__)
#define pr_info(fmt, ...) printk(KERN_INFO fmt, ##__VA_ARGS__)
// Drops its arguments unevaluated, so they must have no needed side effects.
#define pr_debug(fmt, ...) do { } while (0)

#ifdef __cplusplus
// Evaluates each argument once, but mixed signs convert first: min(-1, 1u) compares 4294967295
// with 1 and gives 1. Use min_t to choose the type.
template <class A, class B> static inline constexpr auto min(A a, B b) { return a < b ? a : b; }
template <class A, class B> static inline constexpr auto max(A a, B b) { return a > b ? a : b; }
#endif
