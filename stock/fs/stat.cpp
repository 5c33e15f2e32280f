// stat and fstat: a file's attributes in the board's struct stat. A 32-bit
// struct stat holds 16-bit device numbers and 32-bit inode numbers and sizes;
// what does not fit is -EOVERFLOW, as on the board.
#include "fs/vfs.h"
#include "uapi/asm/stat.h"
#include "linux/fs.h"
#include "linux/slab.h"
#include "linux/kdev_t.h"
#include "linux/string.h"
#include "linux/uaccess.h"
#include "linux/syscalls.h"
#include "uapi/linux/limits.h"
#include "sim/sim.h"

// The longest link text readlink hands out, with its terminator.

namespace {

long cp_new_stat(const struct kstat *stat, struct stat_k __user *statbuf) {
  if (!old_valid_dev(stat->dev) || !old_valid_dev(stat->rdev)) return -EOVERFLOW;
  if (stat->ino > 0xffffffffull || stat->nlink > 0xffff || stat->size > 0x7fffffffll) return -EOVERFLOW;
  struct stat_k tmp;
  memset(&tmp, 0, sizeof tmp);
  tmp.st_dev = old_encode_dev(stat->dev);
  tmp.st_ino = (unsigned long)stat->ino;
  tmp.st_mode = stat->mode;
  tmp.st_nlink = (u16)stat->nlink;
  tmp.st_uid = stat->uid;
  tmp.st_gid = stat->gid;
  tmp.st_rdev = old_encode_dev(stat->rdev);
  tmp.st_size = (long)stat->size;
  tmp.st_blksize = (unsigned long)stat->blksize;
  tmp.st_blocks = (unsigned long)stat->blocks;
  return copy_to_user(statbuf, &tmp, sizeof tmp) ? -EFAULT : 0;
}

// stat and lstat of a user's path name: the last component followed or not.
long stat_name(const char __user *filename, struct stat_k __user *statbuf, long (*getattr)(const char *, struct kstat *)) {
  long err = 0;
  char *name = getname(filename, &err);
  if (!name) return err;
  struct kstat stat;
  err = getattr(name, &stat);
  kfree(name);
  return err ? err : cp_new_stat(&stat, statbuf);
}

}  // namespace

long sys_newstat(const char __user *filename, struct stat_k __user *statbuf) {
  return stat_name(filename, statbuf, vfs_stat);
}

long sys_newfstat(unsigned int fd, struct stat_k __user *statbuf) {
  struct file *f = fget(fd);
  if (!f) return -EBADF;
  struct kstat stat;
  long err = vfs_fstat(f, &stat);
  fput(f);
  return err ? err : cp_new_stat(&stat, statbuf);
}

long sys_newlstat(const char __user *filename, struct stat_k __user *statbuf) {
  return stat_name(filename, statbuf, vfs_lstat);
}

// The link's text, cut to bufsiz bytes and without a terminator.
long sys_readlink(const char __user *path, char __user *buf, int bufsiz) {
  if (bufsiz <= 0) return -EINVAL;
  long err = 0;
  char *name = getname(path, &err);
  if (!name) return err;
  char *text = (char *)kmalloc(PPC_PATH_MAX, GFP_KERNEL);
  if (!text) {
    kfree(name);
    return -ENOMEM;
  }
  err = vfs_readlink(name, text, PPC_PATH_MAX);
  if (err >= 0) {
    if (err > bufsiz) err = bufsiz;
    if (copy_to_user(buf, text, err)) err = -EFAULT;
  }
  kfree(text);
  kfree(name);
  return err;
}
