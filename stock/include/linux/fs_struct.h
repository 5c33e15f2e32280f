#pragma once
// A task's file-system context: its file-creation mask and its working
// directory. Threads and clone(CLONE_FS) share one; fork copies it.
#include "linux/spinlock.h"
#include "linux/types.h"
#include "uapi/linux/limits.h"

struct task_struct;

struct fs_struct {
  int users;        // tasks sharing it (lock)
  spinlock_t lock;  // guards users, umask and pwd
  int umask;
  // The working directory as the absolute path it was reached by, "." and
  // ".." resolved: where a relative path starts.
  char pwd[PPC_PATH_MAX];
};

#ifdef __cplusplus
extern "C" {
#endif
// What a task without a context of its own (a kernel thread, the first
// process) uses: mask 0022 and "/".
extern struct fs_struct init_fs;
// The context of t (init_fs when it has none of its own).
struct fs_struct *task_fs(struct task_struct *t);
int current_umask(void);
// Copies the current task's working directory into buf (PPC_PATH_MAX bytes).
void get_fs_pwd(char *buf);
// fork: shares (CLONE_FS) or copies the current task's context for tsk.
int copy_fs(unsigned long clone_flags, struct task_struct *tsk);
// The task lets go of its context (exit, a fork that failed).
void exit_fs(struct task_struct *tsk);
void put_fs_struct(struct fs_struct *fs);
long sys_umask(int mask);
long sys_chdir(const char __user *filename);
long sys_getcwd(char __user *buf, unsigned long size);
#ifdef __cplusplus
}
#endif
