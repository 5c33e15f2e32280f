#pragma once
// sysctl tables: /proc/sys files whose handlers read and write user buffers.
#include "linux/types.h"
struct ctl_table;
typedef int proc_handler(struct ctl_table *ctl, int write, void __user *buffer, size_t *lenp, loff_t *ppos);
struct ctl_table {
  int ctl_name;
  const char *procname;
  void *data;
  int maxlen;
  umode_t mode;
  struct ctl_table *child;
  int (*proc_handler)(struct ctl_table *ctl, int write, void __user *buffer, size_t *lenp, loff_t *ppos);
  void *strategy;
  void *extra1;
  void *extra2;
};
typedef struct ctl_table ctl_table;
struct ctl_table_header;
#define CTL_UNNUMBERED (-2)
#define CTL_KERN 1
#define CTL_VM 2
#define CTL_NET 3
#define CTL_DEV 7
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
#ifdef __cplusplus
}
#endif
