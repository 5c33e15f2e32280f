// The file-system context of a task: umask, chdir and getcwd, and how fork
// and exit hand it on.
#include "fs/internal.h"
#include "linux/fs_struct.h"
#include "linux/export.h"
#include "linux/kernel.h"
#include "linux/sched.h"
#include "linux/slab.h"
#include "linux/syscalls.h"
#include "linux/uaccess.h"

// Keeps each task's umask and working directory in a counted fs_struct guarded by its spinlock.
// Tasks without one read init_fs through task_fs, and own_fs gives them a private copy before
// sys_umask or sys_chdir writes. Fork shares or copies the context in copy_fs, and exit_fs drops
// it.
struct fs_struct init_fs = {.users = 1, .lock = __SPIN_LOCK_UNLOCKED(init_fs.lock), .umask = 0022, .pwd = "/"};

extern "C" {

struct fs_struct *task_fs(struct task_struct *t) { return t && t->fs ? t->fs : &init_fs; }

int current_umask(void) { return READ_ONCE(task_fs(current)->umask); }

void get_fs_pwd(char *buf) {
  struct fs_struct *fs = task_fs(current);
  spin_lock(&fs->lock);
  strlcpy(buf, fs->pwd, PPC_PATH_MAX);
  spin_unlock(&fs->lock);
}

int copy_fs(unsigned long clone_flags, struct task_struct *tsk) {
  struct fs_struct *old = current->fs;
  if (clone_flags & CLONE_FS) {
    if (old) {
      spin_lock(&old->lock);
      old->users++;
      spin_unlock(&old->lock);
    }
    // This may be NULL: the child then falls back to init_fs like its parent, and nothing is
    // counted.
    tsk->fs = old;
    return 0;
  }
  struct fs_struct *fs = (struct fs_struct *)kmalloc(sizeof *fs, GFP_KERNEL);
  if (!fs) return -ENOMEM;
  fs->users = 1;
  spin_lock_init(&fs->lock);
  // The lock is taken only after the allocation, since a GFP_KERNEL kmalloc may sleep.
  struct fs_struct *from = task_fs(current);
  spin_lock(&from->lock);
  fs->umask = from->umask;
  strlcpy(fs->pwd, from->pwd, sizeof fs->pwd);
  spin_unlock(&from->lock);
  tsk->fs = fs;
  return 0;
}

void exit_fs(struct task_struct *tsk) {
  struct fs_struct *fs = tsk->fs;
  if (!fs) return;
  tsk->fs = NULL;
  put_fs_struct(fs);
}

void put_fs_struct(struct fs_struct *fs) {
  spin_lock(&fs->lock);
  // The count is kept in a local because after the unlock another holder may free fs.
  int left = --fs->users;
  spin_unlock(&fs->lock);
  if (!left) kfree(fs);
}

// A task that has no context of its own (the first process) gets one before
// it changes it: init_fs stays as it is for the kernel's threads.
static struct fs_struct *own_fs(void) {
  if (!current->fs && copy_fs(0, current)) return NULL;
  return current->fs;
}

long sys_umask(int mask) {
  struct fs_struct *fs = own_fs();
  if (!fs) return -ENOMEM;
  // Returns the previous mask; 01022 is stored as 0022, as only the permission bits are kept.
  return __atomic_exchange_n(&fs->umask, mask & S_IRWXUGO, __ATOMIC_RELAXED);
}

long sys_chdir(const char __user *filename) {
  long err = 0;
  char *name = getname(filename, &err);
  if (!name) return err;
  char *path = (char *)kmalloc(PPC_PATH_MAX, GFP_KERNEL);
  if (!path) {
    kfree(name);
    return -ENOMEM;
  }
  err = vfs_dir_path(name, path);
  kfree(name);
  // Only a path that resolved gets this far, so a failed chdir changes nothing and allocates no
  // context.
  struct fs_struct *fs = err ? NULL : own_fs();
  if (!err && !fs) err = -ENOMEM;
  if (fs) {
    spin_lock(&fs->lock);
    strlcpy(fs->pwd, path, sizeof fs->pwd);
    spin_unlock(&fs->lock);
  }
  kfree(path);
  return err;
}

long sys_getcwd(char __user *buf, unsigned long size) {
  char *path = (char *)kmalloc(PPC_PATH_MAX, GFP_KERNEL);
  if (!path) return -ENOMEM;
  get_fs_pwd(path);
  // The length includes the terminating NUL: "/" needs 2 bytes, so a size of 1 gives -ERANGE and a
  // size of 2 returns 2.
  unsigned long len = strlen(path) + 1;
  long err = -ERANGE;
  if (len <= size) err = copy_to_user(buf, path, len) ? -EFAULT : (long)len;
  kfree(path);
  return err;
}

}  // extern "C"
