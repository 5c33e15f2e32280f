// getdents: a directory's entries as the board's struct linux_dirent records,
// as many as fit in the caller's buffer; the file position says where the next
// call goes on.
#include "fs/vfs.h"
#include "linux/dirent.h"
#include "linux/fs.h"
#include "linux/slab.h"
#include "linux/kernel.h"
#include "linux/uaccess.h"
#include "linux/syscalls.h"
#include "sim/sim.h"

namespace {

struct getdents_callback {
  char __user *current_dir;
  char __user *previous;  // the last record written, whose d_off follows
  int count;
  int error;
};

int filldir(void *__buf, const char *name, int namlen, loff_t offset, u64 ino, unsigned int d_type) {
  struct getdents_callback *buf = (struct getdents_callback *)__buf;
  int reclen = ALIGN(LINUX_DIRENT_NAME_OFF + namlen + 2, 4);
  buf->error = -EINVAL;  // only used if we fail
  if (reclen > buf->count) return -EINVAL;
  if (ino > 0xffffffffull) {
    buf->error = -EOVERFLOW;
    return -EOVERFLOW;
  }
  if (buf->previous) {
    compat_ulong_t off = (unsigned long)offset;
    if (copy_to_user(buf->previous + offsetof(struct linux_dirent, d_off), &off, sizeof off)) goto efault;
  }
  {
    // The record in one piece: header, name, terminator and padding, the type last.
    alignas(struct linux_dirent) char rec[LINUX_DIRENT_NAME_OFF + 256 + 5] = {};
    if (namlen > 256) {
      buf->error = -ENAMETOOLONG;
      return -ENAMETOOLONG;
    }
    struct linux_dirent *d = (struct linux_dirent *)rec;
    d->d_ino = (unsigned long)ino;
    d->d_reclen = (u16)reclen;
    memcpy(rec + LINUX_DIRENT_NAME_OFF, name, namlen);
    rec[reclen - 1] = (char)d_type;
    if (copy_to_user(buf->current_dir, rec, reclen)) goto efault;
  }
  buf->previous = buf->current_dir;
  buf->current_dir += reclen;
  buf->count -= reclen;
  return 0;
efault:
  buf->error = -EFAULT;
  return -EFAULT;
}

}  // namespace

long sys_getdents(unsigned int fd, struct linux_dirent __user *dirent, unsigned int count) {
  if (!access_ok(VERIFY_WRITE, dirent, count)) return -EFAULT;
  struct file *file = fget(fd);
  if (!file) return -EBADF;
  struct getdents_callback buf = {
      .current_dir = (char __user *)dirent, .previous = NULL, .count = (int)min(count, 0x7fffffffu), .error = 0};
  long error = vfs_readdir(file, filldir, &buf);
  if (error >= 0) error = buf.error;
  if (buf.previous) {
    compat_ulong_t off = (unsigned long)file->f_pos;
    if (copy_to_user(buf.previous + offsetof(struct linux_dirent, d_off), &off, sizeof off))
      error = -EFAULT;
    else
      error = (long)min(count, 0x7fffffffu) - buf.count;
  }
  fput(file);
  return error;
}
