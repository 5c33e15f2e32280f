// ioctl: the generic file requests, then the driver's method.
#include "fs/internal.h"
#include "linux/smp_lock.h"
#include "linux/syscalls.h"
#include "linux/uaccess.h"
#include "linux/fs.h"
#include "asm/fcntl.h"

// Answers the close-on-exec and non-blocking requests itself and hands others to the driver,
// holding a file reference until return so that a concurrent close cannot free the file.
long sys_ioctl(unsigned int fd, unsigned int cmd, unsigned long arg) {
  file_ref ref(fd);
  struct file *filp = ref.f;
  if (!filp) return -EBADF;
  long error = -ENOTTY;
  switch (cmd) {
    case FIOCLEX:
    case FIONCLEX:
      error = 0;  // there is no exec to close files on
      break;
    case FIONBIO: {
      int on;
      if (get_user(on, (int __user *)arg)) {
        error = -EFAULT;
        break;
      }
      if (on)
        filp->f_flags |= O_NONBLOCK;
      else
        filp->f_flags &= ~O_NONBLOCK;
      error = 0;
      break;
    }
    default:
      if (!filp->f_op) break;
      if (filp->f_op->unlocked_ioctl) {
        error = filp->f_op->unlocked_ioctl(filp, cmd, arg);
      } else if (filp->f_op->ioctl) {
        // The older ioctl method runs under the big kernel lock; unlocked_ioctl is called without
        // it.
        lock_kernel();
        error = filp->f_op->ioctl(filp->f_inode, filp, cmd, arg);
        unlock_kernel();
      }
      // A command the driver does not know reads as -ENOTTY, as when no method exists.
      if (error == -ENOIOCTLCMD) error = -ENOTTY;
      break;
  }
  return error;
}
