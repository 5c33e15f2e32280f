#pragma once
// Interfaces between the files of /proc's per-process directories
// (proc_base.cpp, proc_task_mmu.cpp). Not for the rest of the kernel.
#include "fs/vfs.h"
#include "linux/sched.h"

// The pid (process or thread) a node of a per-process directory stands for.
pid_t proc_pid_of_inode(const struct inode *inode);
// The task of pid while it is there to show (a live task or a zombie not yet
// reaped), referenced; else NULL.
struct task_struct *get_proc_task(pid_t pid);
// The task's address space with its user count raised (mmput it), or NULL.
struct mm_struct *get_task_mm(struct task_struct *t);

// /proc/<pid>/maps and /proc/<pid>/pagemap.
extern const struct file_operations proc_maps_operations;
extern const struct file_operations proc_pagemap_operations;

// /proc/<pid>/statm, oom_score and oom_adj (proc_pid_mem.cpp).
int proc_pid_statm(struct task_struct *t, char *buf, size_t size);
int proc_oom_score(struct task_struct *t, char *buf, size_t size);
extern const struct file_operations proc_oom_adjust_operations;
