// Files of the host: the folder behind the board's "/" holds its regular files
// and directories. Descriptors are the host's; symbolic links are never
// followed; every call gives 0 (or a count, or a descriptor) or -errno.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kernel/host/host.h"

namespace {

// Turns the host's file system calls into plain C functions that hand failure back as a negative
// errno in the return value. Opening a directory yields a descriptor, and names are then opened,
// examined, renamed or removed relative to it. Both stat calls pass through one conversion, so
// callers see only fixed-width-style fields and not the host's own struct. No state is kept here
// between calls; the caller owns each descriptor returned and must close it.
void stat_of(const struct stat &s, struct host_stat *st) {
  st->dev = (unsigned long long)s.st_dev;
  st->ino = (unsigned long long)s.st_ino;
  st->blocks = (unsigned long long)s.st_blocks;
  st->size = (long long)s.st_size;
  st->mode = (unsigned int)s.st_mode;
  st->nlink = (unsigned int)s.st_nlink;
}

}  // namespace

extern "C" {

int host_dir_open(const char *path) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd < 0 ? -errno : fd;
}

int host_file_openat(int dfd, const char *name, int how, unsigned int mode) {
  int flags = O_CLOEXEC | O_NOFOLLOW;
  // For a directory the access, create and truncate bits of how are ignored.
  if (how & HOST_OPEN_DIR) {
    flags |= O_RDONLY | O_DIRECTORY;
  } else {
    flags |= O_NOCTTY;
    // For example, how = 9 gives 9 & 3 = 1, so O_WRONLY, and its bit 8 then adds O_CREAT | O_EXCL.
    switch (how & HOST_OPEN_ACCMODE) {
      case HOST_OPEN_READ: flags |= O_RDONLY; break;
      case HOST_OPEN_WRITE: flags |= O_WRONLY; break;
      default: flags |= O_RDWR; break;
    }
    if (how & HOST_OPEN_CREATE) flags |= O_CREAT | O_EXCL;
    if (how & HOST_OPEN_TRUNC) flags |= O_TRUNC;
  }
  int fd = openat(dfd, name, flags, mode);
  return fd < 0 ? -errno : fd;
}

void host_file_close(int fd) { close(fd); }

int host_file_stat(int fd, struct host_stat *st) {
  struct stat s;
  if (fstat(fd, &s) != 0) return -errno;
  stat_of(s, st);
  return 0;
}

int host_file_statat(int dfd, const char *name, struct host_stat *st) {
  struct stat s;
  if (fstatat(dfd, name, &s, AT_SYMLINK_NOFOLLOW) != 0) return -errno;
  stat_of(s, st);
  return 0;
}

int host_file_chmod(int fd, unsigned int mode) { return fchmod(fd, mode) ? -errno : 0; }

// Reads at pos without moving the descriptor's offset; the count may be short, and is 0 at end of
// file.
long host_file_pread(int fd, void *buf, unsigned long count, long long pos) {
  ssize_t n = pread(fd, buf, count, (off_t)pos);
  return n < 0 ? -errno : (long)n;
}

long host_file_pwrite(int fd, const void *buf, unsigned long count, long long pos) {
  ssize_t n = pwrite(fd, buf, count, (off_t)pos);
  return n < 0 ? -errno : (long)n;
}

int host_file_truncate(int fd, long long length) { return ftruncate(fd, (off_t)length) ? -errno : 0; }

int host_file_unlinkat(int dfd, const char *name) { return unlinkat(dfd, name, 0) ? -errno : 0; }

int host_file_renameat(int olddfd, const char *oldname, int newdfd, const char *newname) {
  return renameat(olddfd, oldname, newdfd, newname) ? -errno : 0;
}

int host_dir_list(int fd, void (*entry)(void *ctx, const char *name, unsigned long long ino, unsigned int type),
                  void *ctx) {
  // closedir() closes the descriptor it was given, so a duplicate keeps the caller's fd open.
  int dup_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) return -errno;
  DIR *d = fdopendir(dup_fd);
  if (!d) {
    // Saved first, since close() may overwrite errno.
    int e = errno;
    close(dup_fd);
    return -e;
  }
  // The duplicate shares its offset with fd, so without this a second listing would start where
  // the last one stopped.
  rewinddir(d);
  while (struct dirent *e = readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    entry(ctx, e->d_name, (unsigned long long)e->d_ino, (unsigned int)e->d_type);
  }
  closedir(d);
  return 0;
}

}  // extern "C"
