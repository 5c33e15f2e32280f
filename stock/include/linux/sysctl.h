#pragma once
// sysctl tables: /proc/sys files whose handlers read and write user buffers,
// and the binary interface (sys_sysctl) that reaches numbered entries by
// their strategy routine.
#include "linux/types.h"
#include "uapi/linux/sysctl.h"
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
