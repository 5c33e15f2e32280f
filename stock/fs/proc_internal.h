#pragma once
// Interfaces between the files of /proc's per-process directories
// (proc_base.cpp, proc_task_mmu.cpp). Not for the rest of the kernel.
#include "fs/vfs.h"
#include "linux/sched.h"

struct proc_dir_entry;
struct proc_ns_operations;

// The pid (process or thread) a node of a per-process directory stands for.
pid_t proc_pid_of_inode(const struct inode *inode);
// The task of pid while it is there to show (a live task or a zombie not yet
// reaped), referenced; else NULL.
struct task_struct *get_proc_task(pid_t pid);
// The task's address space with its user count raised (mmput it), or NULL.
struct mm_struct *get_task_mm(struct task_struct *t);

// /proc/<pid>/maps and /proc/<pid>/pagemap.
extern const struct file_operations proc_maps_operations;
extern const struct file_operations proc_coredump_filter_operations;
extern const struct file_operations proc_pagemap_operations;

// /proc/<pid>/statm, oom_score and oom_adj (proc_pid_mem.cpp).
int proc_pid_statm(struct task_struct *t, char *buf, size_t size);
int proc_oom_score(struct task_struct *t, char *buf, size_t size);
extern const struct file_operations proc_oom_adjust_operations;

// A namespace's /proc/net directory (procfs.cpp): made with the namespace as
// its data, removed with everything still in it.
struct proc_dir_entry *proc_net_dir_create(void *data);
void proc_net_dir_remove(struct proc_dir_entry *de);
// The node of an entry, referenced (a vnode).
void *proc_entry_node_get(struct proc_dir_entry *de);
// /proc/net for the reader (proc_net.cpp): its namespace's directory, referenced.
vnode *proc_net_lookup_current(void);
// /proc/<pid>/net: the directory of that task's namespace, referenced, or NULL.
vnode *proc_net_lookup_task(struct task_struct *task);
void proc_net_init(void);

// /proc/<pid>/ns/<name> (proc_namespaces.cpp): the kinds in listing order,
// and a node for one of them that holds the task's namespace of that kind.
extern const struct proc_ns_operations *const ns_entries[];
extern const size_t ns_entries_nr;
vnode *proc_ns_make_node(vnode *dir, const char *name, struct task_struct *task,
                         const struct proc_ns_operations *ops, u32 ino);
