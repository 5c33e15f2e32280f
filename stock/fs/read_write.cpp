// read, write and lseek, and the seek methods drivers use.
#include "fs/internal.h"
#include "linux/export.h"
#include "linux/resource.h"
#include "linux/sched.h"
#include "linux/smp_lock.h"
#include "linux/syscalls.h"
#include "linux/uaccess.h"
#include "linux/fs.h"

#define MAX_RW_COUNT (INT_MAX & PAGE_MASK)

EXPORT_SYMBOL(no_llseek);
loff_t no_llseek(struct file *file, loff_t offset, int origin) { return -ESPIPE; }

EXPORT_SYMBOL(default_llseek);
loff_t default_llseek(struct file *file, loff_t offset, int origin) {
  loff_t retval;
  lock_kernel();
  switch (origin) {
    case SEEK_END:
      offset += file->f_inode ? file->f_inode->i_size : 0;
      break;
    case SEEK_CUR:
      if (offset == 0) {
        retval = file->f_pos;
        goto out;
      }
      offset += file->f_pos;
      break;
  }
  retval = -EINVAL;
  if (offset >= 0) {
    file->f_pos = offset;
    retval = offset;
  }
out:
  unlock_kernel();
  return retval;
}

// What a write to a regular file may do before it moves data (at *pos, the
// file's end for O_APPEND): a write that would pass RLIMIT_FSIZE is cut at
// it, and one that starts at or past it raises SIGXFSZ and fails, even when
// it writes nothing.
int generic_write_checks(struct file *file, loff_t *pos, size_t *count) {
  unsigned long limit = READ_ONCE(current->signal->rlim[RLIMIT_FSIZE].rlim_cur);
  if (limit != RLIM_INFINITY) {
    if (*pos >= (loff_t)limit) {
      send_sig(SIGXFSZ, current, 0);
      return -EFBIG;
    }
    if (*count > limit - (unsigned long)*pos) *count = limit - (unsigned long)*pos;
  }
  return 0;
}

long sys_read(unsigned int fd, char __user *buf, size_t count) {
  file_ref ref(fd);
  struct file *file = ref.f;
  if (!file) return -EBADF;
  long ret;
  if (!(file->f_mode & FMODE_READ)) {
    ret = -EBADF;
  } else if (!file->f_op || !file->f_op->read) {
    ret = -EINVAL;
  } else if (!access_ok(VERIFY_WRITE, buf, count)) {
    ret = -EFAULT;
  } else {
    if (count > MAX_RW_COUNT) count = MAX_RW_COUNT;
    loff_t pos = file->f_pos;
    ret = file->f_op->read(file, buf, count, &pos);
    file->f_pos = pos;
  }
  return ret;
}

long sys_write(unsigned int fd, const char __user *buf, size_t count) {
  file_ref ref(fd);
  struct file *file = ref.f;
  if (!file) return -EBADF;
  long ret;
  if (!(file->f_mode & FMODE_WRITE)) {
    ret = -EBADF;
  } else if (!file->f_op || !file->f_op->write) {
    ret = -EINVAL;
  } else if (!access_ok(VERIFY_READ, buf, count)) {
    ret = -EFAULT;
  } else {
    if (count > MAX_RW_COUNT) count = MAX_RW_COUNT;
    loff_t pos = file->f_pos;
    ret = file->f_op->write(file, buf, count, &pos);
    file->f_pos = pos;
  }
  return ret;
}

long sys_lseek(unsigned int fd, long offset, unsigned int origin) {
  struct file *file = fget(fd);
  if (!file) return -EBADF;
  long retval = -EINVAL;
  if (origin <= SEEK_END) {
    loff_t (*fn)(struct file *, loff_t, int) = no_llseek;
    if (file->f_mode & FMODE_LSEEK) {
      fn = default_llseek;
      if (file->f_op && file->f_op->llseek) fn = file->f_op->llseek;
    }
    loff_t res = fn(file, offset, origin);
    retval = (long)res;
    if (res != (loff_t)retval) retval = -EOVERFLOW;
  }
  fput(file);
  return retval;
}
