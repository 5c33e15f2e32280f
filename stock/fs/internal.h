#pragma once
// Interfaces between the files of the VFS (dcache, namei, open, file tables,
// host files, stat, readdir, read_write, ioctl, select). Not for the rest of
// the kernel: the pseudo file systems and the driver core use fs/vfs.h.
#include <string>
#include <vector>

#include "fs/vfs.h"
#include "linux/sched.h"

// Descriptors of the table a files_struct holds itself (the board's
// BITS_PER_LONG); a process that wants more gets a larger table, up to its
// RLIMIT_NOFILE.
#define NR_OPEN_DEFAULT 32

struct fdtable {
  unsigned int max_fds;
  struct file **fd;         // max_fds entries
  unsigned long *open_fds;  // a bit per descriptor: taken (installed or being opened)
};

struct files_struct {
  atomic_t count;  // tasks sharing the table (threads)
  // Guards fdt and everything in the table: every reader of a slot holds
  // it, so a table that has been replaced by a larger one is freed at once.
  spinlock_t file_lock;
  struct fdtable *fdt;  // fdtab until the first growth
  struct fdtable fdtab;
  unsigned long open_fds_init[NR_OPEN_DEFAULT / (8 * sizeof(unsigned long)) + 1];
  struct file *fd_array[NR_OPEN_DEFAULT];
};

// A struct file as the VFS allocates it: what drivers see, then what only the
// VFS needs to drop on the last reference.
struct file_ext {
  struct file f;
  struct cdev *cdev;
};

// ---- the tree (dcache.cpp) ----
extern vnode *g_root, *g_dev;
// The names from the root down to n. Tree lock held.
std::vector<std::string> path_of_locked(const vnode *n);

// ---- host files (hostfs.cpp) ----
// The host folder behind "/", opened on first use; -1 when it cannot be.
int host_root_fd();
void host_inode_of(struct inode *out, const struct host_stat &st);

// ---- path walk (namei.cpp) ----
// Where the walk stands: a node of the tree, or a host directory below the
// host root (a stack of open directories, so that ".." needs no name lookup).
struct walk {
  vnode *node = nullptr;   // referenced; NULL while in the host area
  std::vector<int> host;   // open host directories, innermost last
  ~walk() {
    for (int fd : host) host_file_close(fd);
    vnode_put(node);
  }
  int host_dir() { return host.empty() ? host_root_fd() : host.back(); }
  bool at_root() { return node == g_root; }
};
int may_search(walk &w);
int step(walk &w, const std::string &name);
// Walks to the directory holding the last component of path; *last is empty
// when the path names that directory itself.
int walk_parent(const char *path, walk &w, std::string *last);
// The child `name` of the walk's tree directory (referenced), or NULL; with
// `follow`, links followed and -ENOENT for a dangling one.
int lookup_tree_child(walk &w, const std::string &name, vnode **out, bool follow = true);
long do_filp_open(const char *path, int flags, int mode, struct file **out);
// The directory a path names, as an absolute path into out (when given): 0,
// or the walk's error (-ENOTDIR for anything but a directory).
int vfs_dir_path(const char *path, char *out);
// unlink and rename of the host folder's files.
long vfs_unlink(const char *path);
long vfs_rename(const char *oldpath, const char *newpath);
long open_host(walk &w, const std::string &name, int flags, int mode, struct file **out);

// ---- open files (open.cpp, file_table.cpp, file.cpp) ----
int acc_mode_of(int flags);
// O_NOATIME's check, after the permission check: 0 or -EPERM.
int may_open_flags(struct inode *inode, int flags);
// Opens node n (referenced; the reference passes to the file or is dropped).
long open_node(vnode *n, int flags, struct file **out);
struct file *get_empty_filp(void);
// Frees a file whose open did not complete: no release, but the references
// it took.
void put_filp(struct file *f);
int alloc_fd(struct files_struct *files);
// The lowest free descriptor from start on (alloc_fd: from 0), or -EMFILE.
int __alloc_fd(struct files_struct *files, unsigned int start);
// dup2 for oldfd != newfd: newfd, or -EBADF, -EBUSY, -EMFILE, -ENOMEM.
int do_dup2(struct files_struct *files, unsigned int oldfd, unsigned int newfd);
void put_unused_fd(struct files_struct *files, int fd);
void fd_install(struct files_struct *files, int fd, struct file *f);
// Detaches fd from the table; the caller owns the reference.
struct file *fd_detach(struct files_struct *files, unsigned int fd);
// The file at fd with a reference taken, or NULL.
struct file *fcheck_get(struct files_struct *files, unsigned int fd);
int filp_close(struct file *filp, struct files_struct *id);
// RLIMIT_FSIZE on a write of *count bytes at *pos (read_write.cpp): 0 with
// *count cut to the limit, or -EFBIG (and SIGXFSZ to the writer).
int generic_write_checks(struct file *file, loff_t *pos, size_t *count);

// The reference a system call holds on its file while the driver's method
// runs: dropped on return, and on the way out when the task exits inside the
// method (its file table is gone by then; this may be the last reference).
struct file_ref {
  struct file *const f;
  explicit file_ref(unsigned int fd) : f(fget(fd)) {}
  ~file_ref() {
    if (f) fput(f);
  }
  file_ref(const file_ref &) = delete;
  file_ref &operator=(const file_ref &) = delete;
};

// ---- directories (readdir.cpp) ----
extern const struct file_operations dir_fops;
