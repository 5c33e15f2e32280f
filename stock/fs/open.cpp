// open and close: a path's node made into an open file in the caller's table.
#include "fs/internal.h"
#include "linux/capability.h"
#include "linux/err.h"
#include "linux/export.h"
#include "linux/module.h"
#include "linux/sched.h"
#include "linux/slab.h"
#include "linux/syscalls.h"
#include "asm/fcntl.h"

EXPORT_SYMBOL(nonseekable_open);
int nonseekable_open(struct inode *inode, struct file *filp) {
  filp->f_mode &= ~(FMODE_LSEEK | FMODE_PREAD | FMODE_PWRITE);
  return 0;
}

namespace {

int open_fmode(int flags) {
  int acc = flags & O_ACCMODE;
  return (acc + 1) & O_ACCMODE;  // O_RDONLY -> READ, O_WRONLY -> WRITE, O_RDWR -> both, 3 -> none
}

}  // namespace

int acc_mode_of(int flags) {
  static const int acc[4] = {MAY_READ, MAY_WRITE, MAY_READ | MAY_WRITE, MAY_READ | MAY_WRITE};
  int m = acc[flags & O_ACCMODE];
  if (flags & O_TRUNC) m |= MAY_WRITE;
  return m;
}

// What open's flags ask beyond the access mode, once that is granted: only
// the owner (by fsuid) or a holder of CAP_FOWNER may leave access times alone.
int may_open_flags(struct inode *inode, int flags) {
  if ((flags & O_NOATIME) && current->cred->fsuid != inode->i_uid && !capable(CAP_FOWNER)) return -EPERM;
  return 0;
}

// Opens node n (referenced; the reference passes to the file or is dropped).
long open_node(vnode *n, int flags, struct file **out) {
  struct file *f = get_empty_filp();
  if (!f) {
    vnode_put(n);
    return -ENFILE;
  }
  f->f_flags = flags & ~(O_CREAT | O_EXCL | O_TRUNC);
  f->f_mode = open_fmode(flags) | FMODE_LSEEK | FMODE_PREAD | FMODE_PWRITE;
  f->f_path.dentry = &n->vi.dentry;
  f->f_inode = &n->vi.inode;
  f->f_vnode = n;
  const struct file_operations *fops = n->vi.inode.i_fop;
  if (fops && fops->owner && !try_module_get(fops->owner)) {
    put_filp(f);
    return -ENXIO;
  }
  f->f_op = fops;
  if (fops && fops->open) {
    int err = fops->open(&n->vi.inode, f);
    if (err) {
      put_filp(f);
      return err;
    }
  }
  *out = f;
  return 0;
}

// An open by the kernel itself, of a kernel string: the file, or an ERR_PTR.
EXPORT_SYMBOL(filp_open);
struct file *filp_open(const char *filename, int flags, int mode) {
  struct file *f = NULL;
  long err = do_filp_open(filename, flags, mode, &f);
  return err ? (struct file *)ERR_PTR(err) : f;
}

long sys_open(const char __user *filename, int flags, int mode) {
  struct files_struct *files = current->files;
  if (!files) return -EMFILE;
  long err = 0;
  char *name = getname(filename, &err);
  if (!name) return err;
  int fd = alloc_fd(files);
  if (fd >= 0) {
    struct file *f = NULL;
    err = do_filp_open(name, flags, mode, &f);
    if (err) {
      put_unused_fd(files, fd);
      fd = err;
    } else {
      fd_install(files, fd, f);
    }
  }
  kfree(name);
  return fd;
}

long sys_close(unsigned int fd) {
  struct files_struct *files = current->files;
  if (!files) return -EBADF;
  struct file *f = fd_detach(files, fd);
  if (!f) return -EBADF;
  int retval = filp_close(f, files);
  if (retval == -ERESTARTSYS || retval == -ERESTARTNOINTR || retval == -ERESTARTNOHAND) retval = -EINTR;
  return retval;
}
