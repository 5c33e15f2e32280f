// File tables: files_struct, fd allocation, close.
#include "fs/internal.h"
#include "fs/fs.h"
#include "kernel/process.h"
#include "linux/kernel.h"
#include "linux/slab.h"

struct files_struct *files_alloc(void) {
  struct files_struct *files = (struct files_struct *)kzalloc(sizeof(*files), GFP_KERNEL);
  if (files) {
    spin_lock_init(&files->file_lock);
    atomic_set(&files->count, 1);
  }
  return files;
}

// A copy of a file table for a forked process: the same open files, each
// with one more reference.
struct files_struct *dup_fd(struct files_struct *old, int *errorp) {
  struct files_struct *files = files_alloc();
  if (!files) {
    *errorp = -ENOMEM;
    return NULL;
  }
  spin_lock(&old->file_lock);
  memcpy(files->open_fds, old->open_fds, sizeof files->open_fds);
  for (int i = 0; i < NR_OPEN_K; i++) {
    struct file *f = old->fd[i];
    if (f) atomic_inc(&f->f_count);
    else files->open_fds[i / (8 * sizeof(unsigned long))] &= ~(1UL << (i % (8 * sizeof(unsigned long))));
    files->fd[i] = f;
  }
  spin_unlock(&old->file_lock);
  return files;
}

void get_files_struct(struct files_struct *files) { atomic_inc(&files->count); }

void put_files_struct(struct files_struct *files) {
  if (atomic_dec_and_test(&files->count)) files_free(files);
}

namespace {

const unsigned kBitsPerLong = 8 * sizeof(unsigned long);

}  // namespace

int alloc_fd(struct files_struct *files) {
  int fd = -EMFILE;
  spin_lock(&files->file_lock);
  for (int i = 0; i < NR_OPEN_K; i++) {
    if (!(files->open_fds[i / kBitsPerLong] & (1UL << (i % kBitsPerLong)))) {
      files->open_fds[i / kBitsPerLong] |= 1UL << (i % kBitsPerLong);
      fd = i;
      break;
    }
  }
  spin_unlock(&files->file_lock);
  return fd;
}

void put_unused_fd(struct files_struct *files, int fd) {
  spin_lock(&files->file_lock);
  files->open_fds[fd / kBitsPerLong] &= ~(1UL << (fd % kBitsPerLong));
  spin_unlock(&files->file_lock);
}

void fd_install(struct files_struct *files, int fd, struct file *f) {
  spin_lock(&files->file_lock);
  files->fd[fd] = f;
  spin_unlock(&files->file_lock);
}

// Detaches fd from the table; the caller owns the reference.
struct file *fd_detach(struct files_struct *files, unsigned int fd) {
  struct file *f = NULL;
  if (fd >= NR_OPEN_K) return NULL;
  spin_lock(&files->file_lock);
  f = files->fd[fd];
  if (f) {
    files->fd[fd] = NULL;
    files->open_fds[fd / kBitsPerLong] &= ~(1UL << (fd % kBitsPerLong));
  }
  spin_unlock(&files->file_lock);
  return f;
}

int filp_close(struct file *filp, struct files_struct *id) {
  int retval = 0;
  if (!atomic_read(&filp->f_count)) {
    printk(KERN_ERR "VFS: Close: file count is 0\n");
    return 0;
  }
  if (filp->f_op && filp->f_op->flush) retval = filp->f_op->flush(filp, id);
  fput(filp);
  return retval;
}

void files_close_all(struct files_struct *files) {
  if (!files) return;
  for (unsigned fd = 0; fd < NR_OPEN_K; fd++) {
    struct file *f = fd_detach(files, fd);
    if (f) filp_close(f, files);
  }
}

void files_free(struct files_struct *files) {
  if (!files) return;
  files_close_all(files);
  kfree(files);
}
