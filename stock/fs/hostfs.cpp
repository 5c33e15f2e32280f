// The host folder behind "/": regular files and directories of a folder of the
// host, owned by root unless a simulated process created them.
#include <map>
#include <stdlib.h>
#include <string>
#include <utility>

#include "kernel/host/host.h"
#include "fs/internal.h"
#include "linux/capability.h"
#include "linux/fs_struct.h"
#include "linux/sched.h"
#include "linux/slab.h"
#include "linux/syscalls.h"
#include "linux/uaccess.h"
#include "sim/sim.h"
#include "asm/fcntl.h"

namespace {

// A host lock: held across the host calls on the folder behind "/".
struct host_mutex g_host_lock = HOST_MUTEX_INIT;

int g_host_root_fd = -1;

std::string g_host_root_path;

// Owners of host files created by simulated processes; everything else in the
// host folder belongs to root.
std::map<std::pair<u64, u64>, std::pair<uid_t, gid_t>> g_host_owner;

// The room left on the disk behind "/" (sim_root_fs_space); -1: no limit.
long long g_root_space = -1;

// Takes up to n bytes of the disk's room: what may be written.
size_t take_space(size_t n) {
  host_mutex_guard g(&g_host_lock);
  if (g_root_space < 0) return n;
  size_t got = (size_t)min((long long)n, g_root_space);
  g_root_space -= (long long)got;
  return got;
}

}  // namespace

int host_root_fd() {
  host_mutex_guard g(&g_host_lock);
  if (g_host_root_fd < 0) {
    if (g_host_root_path.empty()) {
      char tmpl[] = "/tmp/rpboard-root.XXXXXX";
      if (!mkdtemp(tmpl)) return -1;
      g_host_root_path = tmpl;
    }
    int fd = host_dir_open(g_host_root_path.c_str());
    g_host_root_fd = fd < 0 ? -1 : fd;
  }
  return g_host_root_fd;
}

void sim_root_fs_space(long long bytes) {
  host_mutex_guard g(&g_host_lock);
  g_root_space = bytes < 0 ? -1 : bytes;
}

void sim_set_root_dir(const char *dir) {
  host_mutex_guard g(&g_host_lock);
  if (g_host_root_fd >= 0) host_file_close(g_host_root_fd);
  g_host_root_fd = -1;
  g_host_root_path = dir ? dir : "";
  g_host_owner.clear();
  if (!g_host_root_path.empty()) {
    int fd = host_dir_open(g_host_root_path.c_str());
    g_host_root_fd = fd < 0 ? -1 : fd;
  }
}

// The owner and mode a host file shows on the board (its owner as set by a
// chown on the board, or root).
void host_inode_of(struct inode *out, const struct host_stat &st) {
  out->i_mode = st.mode & (S_IFMT | S_IALLUGO);
  out->i_uid = 0;
  out->i_gid = 0;
  host_mutex_guard g(&g_host_lock);
  auto it = g_host_owner.find({st.dev, st.ino});
  if (it != g_host_owner.end()) {
    out->i_uid = it->second.first;
    out->i_gid = it->second.second;
  }
}

namespace {

void host_fill_inode(vnode *n, const struct host_stat &st) {
  host_inode_of(&n->vi.inode, st);
  n->vi.inode.i_size = st.size;
}

ssize_t host_read(struct file *f, char __user *buf, size_t count, loff_t *ppos) {
  int fd = vnode_of_file(f)->host_fd;
  char bounce[4096];
  size_t done = 0;
  while (done < count) {
    size_t chunk = min(count - done, sizeof bounce);
    ssize_t n = host_file_pread(fd, bounce, chunk, *ppos);
    if (n < 0) return done ? (ssize_t)done : n;
    if (n == 0) break;
    size_t left = copy_to_user(buf + done, bounce, n);
    done += n - left;
    *ppos += n - left;
    if (left) return done ? (ssize_t)done : -EFAULT;
    if ((size_t)n < chunk) break;
  }
  return done;
}

ssize_t host_write(struct file *f, const char __user *buf, size_t count, loff_t *ppos) {
  int fd = vnode_of_file(f)->host_fd;
  char bounce[4096];
  size_t done = 0;
  if (f->f_flags & O_APPEND) {
    struct host_stat st;
    if (host_file_stat(fd, &st) == 0) *ppos = st.size;
  }
  int err = generic_write_checks(f, ppos, &count);
  if (err) return err;
  while (done < count) {
    size_t chunk = min(count - done, sizeof bounce);
    size_t left = copy_from_user(bounce, buf + done, chunk);
    size_t have = chunk - left;
    if (have) {
      // A full disk takes what it has room for.
      size_t room = sim_fault_should_fail(SIM_FAULT_WRITE) ? 0 : take_space(have);
      if (!room) return done ? (ssize_t)done : -ENOSPC;
      if (room < have) have = room, left = 0;
      ssize_t n = host_file_pwrite(fd, bounce, have, *ppos);
      if (n < 0) return done ? (ssize_t)done : n;
      done += n;
      *ppos += n;
      if ((size_t)n < have) break;
    }
    if (left) return done ? (ssize_t)done : -EFAULT;
  }
  return done;
}

loff_t host_llseek(struct file *f, loff_t offset, int origin) {
  struct host_stat st;
  if (host_file_stat(vnode_of_file(f)->host_fd, &st) == 0) f->f_inode->i_size = st.size;
  return default_llseek(f, offset, origin);
}

const struct file_operations host_file_fops = {
    .owner = NULL,
    .llseek = host_llseek,
    .read = host_read,
    .write = host_write,
};

}  // namespace

long open_host(walk &w, const std::string &name, int flags, int mode, struct file **out) {
  int dfd = w.host_dir();
  if (dfd < 0) return -ENOENT;
  int hflags;
  switch (flags & O_ACCMODE) {
    case O_RDONLY: hflags = HOST_OPEN_READ; break;
    case O_WRONLY: hflags = HOST_OPEN_WRITE; break;
    default: hflags = HOST_OPEN_RDWR; break;
  }
  struct host_stat st;
  bool created = false;
  int hfd = -1;
  int serr = host_file_statat(dfd, name.c_str(), &st);
  if (serr) {
    if (serr != -ENOENT) return serr;
    if (!(flags & O_CREAT)) return -ENOENT;
    // Creating needs write and search permission on the directory.
    struct host_stat dst;
    int err = host_file_stat(dfd, &dst);
    if (err) return err;
    struct inode dir = {};
    host_inode_of(&dir, dst);
    if (w.node) dir = w.node->vi.inode;  // "/" itself
    err = generic_permission(&dir, MAY_WRITE | MAY_EXEC);
    if (err) return err;
    hfd = host_file_openat(dfd, name.c_str(), hflags | HOST_OPEN_CREATE, 0600);
    if (hfd < 0) return hfd;
    host_file_chmod(hfd, mode & ~current_umask() & 07777);
    err = host_file_stat(hfd, &st);
    if (err) {
      host_file_close(hfd);
      return err;
    }
    {
      host_mutex_guard g(&g_host_lock);
      g_host_owner[{st.dev, st.ino}] = {current->cred->fsuid, current->cred->fsgid};
    }
    created = true;
  } else {
    if ((flags & O_CREAT) && (flags & O_EXCL)) return -EEXIST;
    if (S_ISLNK(st.mode)) return -ELOOP;
    if (!(flags & O_CREAT) && (flags & O_DIRECTORY) && !S_ISDIR(st.mode)) return -ENOTDIR;
    if (S_ISDIR(st.mode) && (flags & O_ACCMODE) != O_RDONLY) return -EISDIR;
    if (!S_ISDIR(st.mode) && !S_ISREG(st.mode)) return -EACCES;
  }
  vnode *n = vnode_alloc(VN_HOST, 0, 0, 0);
  n->name = name;
  n->vi.dentry.d_iname = n->name.c_str();
  host_fill_inode(n, st);
  if (!created) {
    int err = generic_permission(&n->vi.inode, acc_mode_of(flags));
    if (!err) err = may_open_flags(&n->vi.inode, flags);
    if (err) {
      vnode_put(n);
      return err;
    }
    if (S_ISDIR(st.mode))
      hfd = host_file_openat(dfd, name.c_str(), HOST_OPEN_DIR, 0);
    else
      hfd = host_file_openat(dfd, name.c_str(), hflags | ((flags & O_TRUNC) ? HOST_OPEN_TRUNC : 0), 0);
    if (hfd < 0) {
      int e = hfd;
      vnode_put(n);
      return e;
    }
  }
  n->host_fd = hfd;
  n->vi.inode.i_fop = S_ISDIR(st.mode) ? &dir_fops : &host_file_fops;
  return open_node(n, flags, out);
}

// ---- unlink and rename of the host folder's files ----

namespace {

// The directory a walk stands in, as an inode for the permission checks.
int host_dir_inode(walk &w, struct inode *dir) {
  if (w.node) {
    *dir = w.node->vi.inode;  // "/" itself
    return 0;
  }
  struct host_stat dst;
  int err = host_file_stat(w.host_dir(), &dst);
  if (err) return err;
  *dir = {};
  host_inode_of(dir, dst);
  return 0;
}

// May the current task remove or replace the entry st of directory dir:
// write and search on the directory, and the sticky bit's owner rule.
int may_delete(const struct inode *dir, const struct host_stat &st) {
  struct inode d = *dir;
  int err = generic_permission(&d, MAY_WRITE | MAY_EXEC);
  if (err) return err;
  if (dir->i_mode & S_ISVTX) {
    struct inode victim = {};
    host_inode_of(&victim, st);
    uid_t fsuid = current->cred->fsuid;
    if (fsuid != victim.i_uid && fsuid != dir->i_uid && !capable(CAP_FOWNER)) return -EPERM;
  }
  return 0;
}

// The last link of a file has gone: its inode number may come back for
// another file, which must not inherit the owner.
void host_forget_owner(const struct host_stat &st) {
  if (S_ISDIR(st.mode) || st.nlink > 1) return;
  host_mutex_guard g(&g_host_lock);
  g_host_owner.erase({st.dev, st.ino});
}

// Walks to the parent of path. 1 when the last component is a node of the
// tree (/proc, /sys, /dev and what is in them), 2 when it would be one but is
// not there, 0 when it is in the host folder.
int walk_entry(const char *path, walk &w, std::string *last) {
  int err = walk_parent(path, w, last);
  if (err) return err;
  if (last->empty()) return -EBUSY;
  err = may_search(w);
  if (err) return err;
  if (w.node) {
    vnode *c;
    err = lookup_tree_child(w, *last, &c, false);
    if (err) return err;
    if (c) {
      vnode_put(c);
      return 1;
    }
    if (!w.at_root()) return 2;
  }
  return 0;
}

}  // namespace

long vfs_unlink(const char *path) {
  walk w;
  std::string last;
  int where = walk_entry(path, w, &last);
  if (where == -EBUSY) return -EISDIR;
  if (where == 2) return -ENOENT;
  if (where < 0) return where;
  // The pseudo trees keep their entries.
  if (where == 1) return -EPERM;
  struct host_stat st;
  int err = host_file_statat(w.host_dir(), last.c_str(), &st);
  if (err) return err;
  if (S_ISDIR(st.mode)) return -EISDIR;
  struct inode dir;
  err = host_dir_inode(w, &dir);
  if (!err) err = may_delete(&dir, st);
  if (!err) err = host_file_unlinkat(w.host_dir(), last.c_str());
  if (!err) host_forget_owner(st);
  return err;
}

long vfs_rename(const char *oldpath, const char *newpath) {
  walk ow, nw;
  std::string olast, nlast;
  int owhere = walk_entry(oldpath, ow, &olast);
  if (owhere == 2) return -ENOENT;
  if (owhere < 0) return owhere;
  int nwhere = walk_entry(newpath, nw, &nlast);
  if (nwhere < 0) return nwhere;
  // The pseudo trees' entries stay where their subsystems put them.
  if (owhere == 1 || nwhere) return owhere == 1 && nwhere ? -EPERM : -EXDEV;
  struct host_stat ost, nst;
  int err = host_file_statat(ow.host_dir(), olast.c_str(), &ost);
  if (err) return err;
  struct inode odir, ndir;
  err = host_dir_inode(ow, &odir);
  if (!err) err = host_dir_inode(nw, &ndir);
  if (err) return err;
  err = may_delete(&odir, ost);
  if (err) return err;
  bool replaces = host_file_statat(nw.host_dir(), nlast.c_str(), &nst) == 0;
  if (replaces) {
    if (nst.dev == ost.dev && nst.ino == ost.ino) return 0;  // two names of one file
    if (S_ISDIR(ost.mode) && !S_ISDIR(nst.mode)) return -ENOTDIR;
    if (!S_ISDIR(ost.mode) && S_ISDIR(nst.mode)) return -EISDIR;
    err = may_delete(&ndir, nst);
  } else {
    struct inode d = ndir;
    err = generic_permission(&d, MAY_WRITE | MAY_EXEC);
  }
  if (err) return err;
  err = host_file_renameat(ow.host_dir(), olast.c_str(), nw.host_dir(), nlast.c_str());
  if (!err && replaces) host_forget_owner(nst);
  return err;
}

extern "C" {

long sys_unlink(const char __user *pathname) {
  long err = 0;
  char *name = getname(pathname, &err);
  if (!name) return err;
  err = vfs_unlink(name);
  kfree(name);
  return err;
}

long sys_rename(const char __user *oldname, const char __user *newname) {
  long err = 0;
  char *from = getname(oldname, &err);
  if (!from) return err;
  char *to = getname(newname, &err);
  if (to) {
    err = vfs_rename(from, to);
    kfree(to);
  }
  kfree(from);
  return err;
}

}  // extern "C"
