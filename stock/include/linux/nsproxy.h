#pragma once
// A task's namespaces: one shared, reference-counted set per task, copied
// when a task asks for a new namespace (clone or unshare with CLONE_NEW*) or
// joins one (setns, the VRF socket options). Only the task itself replaces
// its set; others read it under rcu_read_lock (task_nsproxy) or task_lock.
#include "linux/atomic.h"
#include "linux/rcupdate.h"

struct task_struct;
struct net;
struct fs_struct;

// The mount namespace: the stand-in has one tree of mounts, so a namespace is
// only a name for it that setns can join.
struct mnt_namespace {
  atomic_t count;
};

struct nsproxy {
  atomic_t count;
  struct mnt_namespace *mnt_ns;
  struct net *net_ns;
};

#ifdef __cplusplus
extern "C" {
#endif
extern struct nsproxy init_nsproxy;
extern struct mnt_namespace init_mnt_ns;

int copy_namespaces(unsigned long flags, struct task_struct *tsk);
void exit_task_namespaces(struct task_struct *tsk);
void switch_task_namespaces(struct task_struct *tsk, struct nsproxy *n);
void free_nsproxy(struct nsproxy *ns);
struct nsproxy *create_new_namespaces(unsigned long flags, struct task_struct *tsk, struct fs_struct *new_fs);
int unshare_nsproxy_namespaces(unsigned long unshare_flags, struct nsproxy **new_nsp, struct fs_struct *new_fs);
int clone_nsproxy_namespaces(unsigned long flags, struct nsproxy **new_nsp, struct fs_struct *new_fs);
struct mnt_namespace *copy_mnt_ns(unsigned long flags, struct mnt_namespace *ns, struct fs_struct *new_fs);
void put_mnt_ns(struct mnt_namespace *ns);
#ifdef __cplusplus
}
#endif

static inline void get_mnt_ns(struct mnt_namespace *ns) { atomic_inc(&ns->count); }
static inline void put_nsproxy(struct nsproxy *ns) {
  if (atomic_dec_and_test(&ns->count)) free_nsproxy(ns);
}
static inline void get_nsproxy(struct nsproxy *ns) { atomic_inc(&ns->count); }

// The task's set, to be read under rcu_read_lock (it is freed after a grace
// period once replaced); NULL for a task that has exited.
#define task_nsproxy(tsk) rcu_dereference((tsk)->nsproxy)
