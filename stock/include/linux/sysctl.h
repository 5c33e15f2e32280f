#pragma once
// sysctl tables: /proc/sys files whose handlers read and write user buffers,
// and the binary interface (sys_sysctl) that reaches numbered entries by
// their strategy routine.
#include "linux/types.h"
#include "uapi/linux/sysctl.h"
#include "linux/compat.h"

// The _sysctl call's record as 32-bit user space passes it (its user-side
// twin is struct ppc_sysctl_args).
struct __sysctl_args {
  compat_uptr_t name;     // int[nlen]: the entry's path by number
  compat_int_t nlen;
  compat_uptr_t oldval;   // where the old value goes, or 0
  compat_uptr_t oldlenp;  // size_t: the room at oldval, then the old value's length
  compat_uptr_t newval;   // the new value, or 0
  compat_size_t newlen;
  compat_ulong_t __unused[4];
};
static_assert(sizeof(struct __sysctl_args) == sizeof(struct ppc_sysctl_args) &&
                  __builtin_offsetof(struct __sysctl_args, nlen) == __builtin_offsetof(struct ppc_sysctl_args, nlen) &&
                  __builtin_offsetof(struct __sysctl_args, oldlenp) ==
                      __builtin_offsetof(struct ppc_sysctl_args, oldlenp) &&
                  __builtin_offsetof(struct __sysctl_args, newlen) == __builtin_offsetof(struct ppc_sysctl_args, newlen),
              "the kernel's _sysctl record is the board's");

#define CTL_MAXNAME 10
// Top-level directories.
#define CTL_KERN 1
#define CTL_VM 2
#define CTL_NET 3
#define CTL_FS 5
#define CTL_DEV 7
// kernel.
#define KERN_VERSION 4
#define KERN_SETUID_DUMPABLE 38  // fs.suid_dumpable
#define KERN_CORE_USES_PID 52
#define KERN_CORE_PATTERN 56
// vm: the syspage's entries.
#define VM_SYSPAGE_UADDR 36
#define VM_SYSPAGE_TZ_STRING 37
#define VM_SYSPAGE_LOG_LEVEL 38
#define VM_SYSPAGE_CHASSIS_TYPE 39
static_assert(CTL_MAXNAME == PPC_CTL_MAXNAME && CTL_KERN == PPC_CTL_KERN && CTL_VM == PPC_CTL_VM &&
                  CTL_NET == PPC_CTL_NET && CTL_FS == PPC_CTL_FS && CTL_DEV == PPC_CTL_DEV && KERN_VERSION == PPC_KERN_VERSION &&
                  KERN_SETUID_DUMPABLE == PPC_KERN_SETUID_DUMPABLE && KERN_CORE_USES_PID == PPC_KERN_CORE_USES_PID &&
                  KERN_CORE_PATTERN == PPC_KERN_CORE_PATTERN &&
                  VM_SYSPAGE_UADDR == PPC_VM_SYSPAGE_UADDR && VM_SYSPAGE_TZ_STRING == PPC_VM_SYSPAGE_TZ_STRING &&
                  VM_SYSPAGE_LOG_LEVEL == PPC_VM_SYSPAGE_LOG_LEVEL &&
                  VM_SYSPAGE_CHASSIS_TYPE == PPC_VM_SYSPAGE_CHASSIS_TYPE,
              "the kernel's sysctl numbers are the board's");
struct ctl_table;
typedef int proc_handler(struct ctl_table *ctl, int write, void __user *buffer, size_t *lenp, loff_t *ppos);
// A strategy routine: negative is an error, positive means it has done
// everything, 0 leaves the copying of the data to sys_sysctl.
typedef int ctl_handler(struct ctl_table *table, void __user *oldval, size_t __user *oldlenp, void __user *newval,
                        size_t newlen);
struct ctl_table {
  int ctl_name;
  const char *procname;
  void *data;
  int maxlen;
  umode_t mode;
  struct ctl_table *child;
  int (*proc_handler)(struct ctl_table *ctl, int write, void __user *buffer, size_t *lenp, loff_t *ppos);
  ctl_handler *strategy;
  void *extra1;
  void *extra2;
};
typedef struct ctl_table ctl_table;
struct ctl_table_header;
#define CTL_UNNUMBERED (-2)
#ifdef __cplusplus
extern "C" {
#endif
struct ctl_table_header *register_sysctl_table(struct ctl_table *table);
void unregister_sysctl_table(struct ctl_table_header *table);
int proc_dointvec(struct ctl_table *, int, void __user *, size_t *, loff_t *);
int proc_dointvec_minmax(struct ctl_table *, int, void __user *, size_t *, loff_t *);
int proc_douintvec(struct ctl_table *, int, void __user *, size_t *, loff_t *);
int proc_dostring(struct ctl_table *, int, void __user *, size_t *, loff_t *);
int proc_doulongvec_minmax(struct ctl_table *, int, void __user *, size_t *, loff_t *);
// The binary interface's strategies.
int sysctl_data(struct ctl_table *, void __user *, size_t __user *, void __user *, size_t);
int sysctl_string(struct ctl_table *, void __user *, size_t __user *, void __user *, size_t);
// The registered tables, walked by the binary interface: each one returned
// is held until the next call or sysctl_head_finish.
struct ctl_table_header *sysctl_head_next(struct ctl_table_header *prev);
void sysctl_head_finish(struct ctl_table_header *head);
struct ctl_table *sysctl_head_table(struct ctl_table_header *head);
int sysctl_perm(struct ctl_table *table, int op);
// A user size_t (32 bits on the board) behind a strategy's oldlenp.
int sysctl_get_len(size_t *len, size_t __user *lenp);
int sysctl_put_len(size_t len, size_t __user *lenp);
#ifdef __cplusplus
}
#endif
