// File tables: files_struct, fd allocation, close.
#include "fs/internal.h"
#include "fs/fs.h"
#include "kernel/process.h"
#include "linux/kernel.h"
#include "linux/mm.h"
#include "linux/resource.h"
#include "linux/sched.h"
#include "linux/slab.h"

namespace {

const unsigned kBitsPerLong = 8 * sizeof(unsigned long);

// The most descriptors a table may have (fs.nr_open; setrlimit keeps
// RLIMIT_NOFILE within it).
const unsigned int sysctl_nr_open = 1024 * 1024;

// Tables grow in steps of a kilobyte of the board's 32-bit pointers.
const unsigned int kFdsPerKb = 1024 / 4;

inline bool fd_is_set(const unsigned long *map, unsigned fd) { return map[fd / kBitsPerLong] & (1UL << (fd % kBitsPerLong)); }
inline void fd_set_bit(unsigned long *map, unsigned fd) { map[fd / kBitsPerLong] |= 1UL << (fd % kBitsPerLong); }
inline void fd_clear_bit(unsigned long *map, unsigned fd) { map[fd / kBitsPerLong] &= ~(1UL << (fd % kBitsPerLong)); }
inline size_t fd_map_bytes(unsigned nr) { return (nr + kBitsPerLong - 1) / kBitsPerLong * sizeof(unsigned long); }

unsigned roundup_pow_of_two(unsigned n) {
  unsigned r = 1;
  while (r < n) r <<= 1;
  return r;
}

// A table's arrays: beyond a page they come from vmalloc, as a large
// table need not be physically contiguous.
void *alloc_fdmem(size_t size) { return size <= PAGE_SIZE ? kzalloc(size, GFP_KERNEL) : vzalloc(size); }

void free_fdmem(void *p, size_t size) {
  if (size <= PAGE_SIZE) kfree(p);
  else vfree(p);
}

void free_fdtable(struct fdtable *fdt) {
  free_fdmem(fdt->fd, fdt->max_fds * sizeof(struct file *));
  free_fdmem(fdt->open_fds, fd_map_bytes(fdt->max_fds));
  kfree(fdt);
}

// An empty table with room for descriptor nr: the next power of two of
// kilobyte steps, at most nr_open.
struct fdtable *alloc_fdtable(unsigned int nr) {
  nr /= kFdsPerKb;
  nr = roundup_pow_of_two(nr + 1);
  nr *= kFdsPerKb;
  if (nr > sysctl_nr_open) nr = ((sysctl_nr_open - 1) | (32 - 1)) + 1;
  struct fdtable *fdt = (struct fdtable *)kzalloc(sizeof(*fdt), GFP_KERNEL);
  if (!fdt) return NULL;
  fdt->max_fds = nr;
  fdt->fd = (struct file **)alloc_fdmem(nr * sizeof(struct file *));
  fdt->open_fds = (unsigned long *)alloc_fdmem(fd_map_bytes(nr));
  if (!fdt->fd || !fdt->open_fds) {
    free_fdtable(fdt);
    return NULL;
  }
  return fdt;
}

// One past the highest taken descriptor.
unsigned count_open_files(const struct fdtable *fdt) {
  unsigned i = fdt->max_fds;
  while (i > 0 && !fd_is_set(fdt->open_fds, i - 1)) i--;
  return i;
}

// Grows the table to hold descriptor nr. Called with file_lock held, which
// it lets go while it allocates: 1 when the table may have changed (the
// caller looks again), or -errno.
int expand_fdtable(struct files_struct *files, unsigned int nr) {
  spin_unlock(&files->file_lock);
  struct fdtable *new_fdt = alloc_fdtable(nr);
  spin_lock(&files->file_lock);
  if (!new_fdt) return -ENOMEM;
  if (nr >= new_fdt->max_fds) {  // past nr_open
    free_fdtable(new_fdt);
    return -EMFILE;
  }
  struct fdtable *cur = files->fdt;
  if (nr < cur->max_fds) {
    // Another thread of the process grew it meanwhile.
    free_fdtable(new_fdt);
    return 1;
  }
  memcpy(new_fdt->fd, cur->fd, cur->max_fds * sizeof(struct file *));
  memcpy(new_fdt->open_fds, cur->open_fds, fd_map_bytes(cur->max_fds));
  files->fdt = new_fdt;
  // Nobody reads a table without file_lock: the old one can go now.
  if (cur != &files->fdtab) free_fdtable(cur);
  return 1;
}

// With file_lock held: 0 when descriptor nr fits, 1 when the table grew, or -errno.
int expand_files(struct files_struct *files, unsigned int nr) {
  if (nr < files->fdt->max_fds) return 0;
  if (nr >= sysctl_nr_open) return -EMFILE;
  return expand_fdtable(files, nr);
}

unsigned long nofile_limit(void) {
  struct signal_struct *sig = current->signal;
  return sig ? READ_ONCE(sig->rlim[RLIMIT_NOFILE].rlim_cur) : RLIM_INFINITY;
}

}  // namespace

struct files_struct *files_alloc(void) {
  struct files_struct *files = (struct files_struct *)kzalloc(sizeof(*files), GFP_KERNEL);
  if (files) {
    spin_lock_init(&files->file_lock);
    atomic_set(&files->count, 1);
    files->fdtab.max_fds = NR_OPEN_DEFAULT;
    files->fdtab.fd = files->fd_array;
    files->fdtab.open_fds = files->open_fds_init;
    files->fdt = &files->fdtab;
  }
  return files;
}

// A copy of a file table for a forked process: the same open files, each
// with one more reference, in a table as large as the highest one needs.
struct files_struct *dup_fd(struct files_struct *old, int *errorp) {
  struct files_struct *files = files_alloc();
  if (!files) {
    *errorp = -ENOMEM;
    return NULL;
  }
  spin_lock(&old->file_lock);
  struct fdtable *old_fdt = old->fdt;
  unsigned open_files = count_open_files(old_fdt);
  // The table may grow while the lock is let go for the allocation.
  while (open_files > files->fdt->max_fds) {
    spin_unlock(&old->file_lock);
    struct fdtable *new_fdt = alloc_fdtable(open_files - 1);
    if (!new_fdt || new_fdt->max_fds < open_files) {
      *errorp = new_fdt ? -EMFILE : -ENOMEM;
      if (new_fdt) free_fdtable(new_fdt);
      files_free(files);
      return NULL;
    }
    if (files->fdt != &files->fdtab) free_fdtable(files->fdt);
    files->fdt = new_fdt;
    spin_lock(&old->file_lock);
    old_fdt = old->fdt;
    open_files = count_open_files(old_fdt);
  }
  struct fdtable *fdt = files->fdt;
  for (unsigned i = 0; i < open_files; i++) {
    struct file *f = old_fdt->fd[i];
    // A descriptor still being opened is not the child's.
    if (f) {
      atomic_inc(&f->f_count);
      fd_set_bit(fdt->open_fds, i);
    }
    fdt->fd[i] = f;
  }
  spin_unlock(&old->file_lock);
  return files;
}

void get_files_struct(struct files_struct *files) { atomic_inc(&files->count); }

void put_files_struct(struct files_struct *files) {
  if (atomic_dec_and_test(&files->count)) files_free(files);
}

int alloc_fd(struct files_struct *files) { return __alloc_fd(files, 0); }

// The lowest free descriptor from start on, taken (fd_install fills it,
// put_unused_fd gives it back); the table grows for it up to RLIMIT_NOFILE;
// -EMFILE at the limit.
int __alloc_fd(struct files_struct *files, unsigned int start) {
  int error;
  spin_lock(&files->file_lock);
repeat:
  {
    struct fdtable *fdt = files->fdt;
    unsigned fd = start;
    while (fd < fdt->max_fds && fd_is_set(fdt->open_fds, fd)) fd++;
    error = -EMFILE;
    if (fd >= nofile_limit()) goto out;
    error = expand_files(files, fd);
    if (error < 0) goto out;
    if (error) goto repeat;
    fd_set_bit(files->fdt->open_fds, fd);
    error = (int)fd;
  }
out:
  spin_unlock(&files->file_lock);
  return error;
}

// dup2's work once oldfd != newfd: newfd (growing the table for it) comes
// to refer to oldfd's file, and whatever it referred to is closed.
int do_dup2(struct files_struct *files, unsigned int oldfd, unsigned int newfd) {
  spin_lock(&files->file_lock);
  struct fdtable *fdt = files->fdt;
  struct file *file = oldfd < fdt->max_fds ? fdt->fd[oldfd] : NULL;
  if (!file || newfd >= nofile_limit()) {
    spin_unlock(&files->file_lock);
    return -EBADF;
  }
  get_file(file);  // finished with oldfd: expand_files may let the lock go
  int err = expand_files(files, newfd);
  if (err < 0) {
    spin_unlock(&files->file_lock);
    fput(file);
    return err;
  }
  fdt = files->fdt;
  struct file *tofree = fdt->fd[newfd];
  // newfd is being opened by another thread: nothing sane to do.
  if (!tofree && fd_is_set(fdt->open_fds, newfd)) {
    spin_unlock(&files->file_lock);
    fput(file);
    return -EBUSY;
  }
  fdt->fd[newfd] = file;
  fd_set_bit(fdt->open_fds, newfd);
  spin_unlock(&files->file_lock);
  if (tofree) filp_close(tofree, files);
  return (int)newfd;
}

void put_unused_fd(struct files_struct *files, int fd) {
  spin_lock(&files->file_lock);
  fd_clear_bit(files->fdt->open_fds, fd);
  spin_unlock(&files->file_lock);
}

void fd_install(struct files_struct *files, int fd, struct file *f) {
  spin_lock(&files->file_lock);
  files->fdt->fd[fd] = f;
  spin_unlock(&files->file_lock);
}

// Detaches fd from the table; the caller owns the reference.
struct file *fd_detach(struct files_struct *files, unsigned int fd) {
  struct file *f = NULL;
  spin_lock(&files->file_lock);
  struct fdtable *fdt = files->fdt;
  if (fd < fdt->max_fds) {
    f = fdt->fd[fd];
    if (f) {
      fdt->fd[fd] = NULL;
      fd_clear_bit(fdt->open_fds, fd);
    }
  }
  spin_unlock(&files->file_lock);
  return f;
}

// The file at fd with a reference taken, or NULL.
struct file *fcheck_get(struct files_struct *files, unsigned int fd) {
  struct file *f = NULL;
  spin_lock(&files->file_lock);
  struct fdtable *fdt = files->fdt;
  if (fd < fdt->max_fds) {
    f = fdt->fd[fd];
    if (f) atomic_inc(&f->f_count);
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
  for (unsigned fd = 0;; fd++) {
    spin_lock(&files->file_lock);
    unsigned max = files->fdt->max_fds;
    spin_unlock(&files->file_lock);
    if (fd >= max) break;
    struct file *f = fd_detach(files, fd);
    if (f) filp_close(f, files);
  }
}

void files_free(struct files_struct *files) {
  if (!files) return;
  files_close_all(files);
  if (files->fdt != &files->fdtab) free_fdtable(files->fdt);
  kfree(files);
}
