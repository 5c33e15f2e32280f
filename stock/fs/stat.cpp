// stat and fstat: a file's attributes in the board's struct stat. A 32-bit
// struct stat holds 16-bit device numbers and 32-bit inode numbers and sizes;
// what does not fit is -EOVERFLOW, as on the board.
#include <algorithm>

#include "fs/internal.h"
#include "asm/stat.h"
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

long cp_new_stat(const struct kstat *stat, struct stat __user *statbuf) {
  if (!old_valid_dev(stat->dev) || !old_valid_dev(stat->rdev)) return -EOVERFLOW;
  if (stat->ino > 0xffffffffull || stat->nlink > 0xffff || stat->size > 0x7fffffffll) return -EOVERFLOW;
  struct stat tmp;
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
long stat_name(const char __user *filename, struct stat __user *statbuf, long (*getattr)(const char *, struct kstat *)) {
  long err = 0;
  char *name = getname(filename, &err);
  if (!name) return err;
  struct kstat stat;
  err = getattr(name, &stat);
  kfree(name);
  return err ? err : cp_new_stat(&stat, statbuf);
}

}  // namespace

long sys_newstat(const char __user *filename, struct stat __user *statbuf) {
  return stat_name(filename, statbuf, vfs_stat);
}

long sys_newfstat(unsigned int fd, struct stat __user *statbuf) {
  struct file *f = fget(fd);
  if (!f) return -EBADF;
  struct kstat stat;
  long err = vfs_fstat(f, &stat);
  fput(f);
  return err ? err : cp_new_stat(&stat, statbuf);
}

long sys_newlstat(const char __user *filename, struct stat __user *statbuf) {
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

namespace {

// Host files show as one device of their own (0:1); the pseudo trees as 0:0.
constexpr dev_t HOST_FILES_DEV = MKDEV(0, 1);

void vnode_getattr(vnode *n, struct kstat *st) {
  if (n->refresh) n->refresh(n);
  const struct inode *i = &n->vi.inode;
  *st = {};
  st->ino = i->i_ino;
  st->mode = i->i_mode;
  st->nlink = S_ISDIR(i->i_mode) ? 2 : 1;
  st->uid = i->i_uid;
  st->gid = i->i_gid;
  st->rdev = n->kind == VN_CHR ? i->i_rdev : 0;
  st->size = i->i_size;
  st->blksize = PAGE_SIZE;
  st->blocks = (u64)(i->i_size + 511) / 512;
}

void host_getattr(const struct host_stat &hs, struct kstat *st) {
  struct inode tmp = {};
  host_inode_of(&tmp, hs);
  *st = {};
  st->ino = hs.ino;
  st->dev = HOST_FILES_DEV;
  st->mode = tmp.i_mode;
  st->nlink = (unsigned)hs.nlink;
  st->uid = tmp.i_uid;
  st->gid = tmp.i_gid;
  st->size = hs.size;
  st->blksize = PAGE_SIZE;
  st->blocks = (u64)hs.blocks;
}

long stat_path(const char *path, struct kstat *st, bool follow) {
  walk w;
  std::string last;
  int err = walk_parent(path, w, &last);
  if (err) return err;
  if (last.empty()) {
    if (w.node) {
      vnode_getattr(w.node, st);
      return 0;
    }
    struct host_stat hs;
    err = host_file_stat(w.host.back(), &hs);
    if (err) return err;
    host_getattr(hs, st);
    return 0;
  }
  err = may_search(w);
  if (err) return err;
  if (w.node) {
    vnode *c;
    err = lookup_tree_child(w, last, &c, follow);
    if (err) return err;
    if (c) {
      vnode_getattr(c, st);
      vnode_put(c);
      return 0;
    }
    if (!w.at_root()) return -ENOENT;
  }
  struct host_stat hs;
  err = host_file_statat(w.host_dir(), last.c_str(), &hs);
  if (err) return err;
  if (S_ISLNK(hs.mode)) return -ELOOP;  // host symlinks are never followed
  host_getattr(hs, st);
  return 0;
}

}  // namespace

long vfs_stat(const char *path, struct kstat *st) { return stat_path(path, st, true); }

long vfs_lstat(const char *path, struct kstat *st) { return stat_path(path, st, false); }

long vfs_fstat(struct file *f, struct kstat *st) {
  vnode *n = vnode_of_file(f);
  if (n->kind != VN_HOST) {
    vnode_getattr(n, st);
    return 0;
  }
  struct host_stat hs;
  int err = host_file_stat(n->host_fd, &hs);
  if (err) return err;
  host_getattr(hs, st);
  return 0;
}
