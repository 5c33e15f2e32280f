// dup, dup2 and fcntl's F_DUPFD: more descriptors for an open file.
#include "fs/internal.h"
#include "linux/resource.h"
#include "linux/sched.h"
#include "linux/syscalls.h"
#include "asm/fcntl.h"

// Gives an open file further descriptors. sys_dup passes the reference from fget on to the new
// descriptor, or drops it when allocation fails; sys_dup2 leaves the replacing to do_dup2, which
// takes its own.
long sys_dup(unsigned int fildes) {
  struct files_struct *files = current->files;
  struct file *file = fget(fildes);
  if (!file) return -EBADF;
  int fd = alloc_fd(files);
  if (fd >= 0) fd_install(files, fd, file);
  else fput(file);
  return fd;
}

long sys_dup2(unsigned int oldfd, unsigned int newfd) {
  struct files_struct *files = current->files;
  if (!files) return -EBADF;
  if (oldfd == newfd) {
    struct file *file = fget(oldfd);
    if (!file) return -EBADF;
    fput(file);
    return oldfd;
  }
  return do_dup2(files, oldfd, newfd);
}

// Only F_DUPFD is known here; any other command is -EINVAL.
long sys_fcntl(unsigned int fd, unsigned int cmd, unsigned long arg) {
  struct files_struct *files = current->files;
  struct file *file = fget(fd);
  if (!file) return -EBADF;
  long err = -EINVAL;
  switch (cmd) {
    case F_DUPFD:
      // With a limit of 1024, a start of 1024 is -EINVAL here, while a start of 1023 that is
      // already taken gets -EMFILE from __alloc_fd.
      if (arg >= READ_ONCE(current->signal->rlim[RLIMIT_NOFILE].rlim_cur)) break;
      err = __alloc_fd(files, (unsigned int)arg);
      if (err >= 0) {
        // The new descriptor keeps this reference; the one from fget is dropped below.
        get_file(file);
        fd_install(files, (int)err, file);
      }
      break;
  }
  fput(file);
  return err;
}
