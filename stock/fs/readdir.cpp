// getdents: a directory's entries as the board's struct linux_dirent records,
// as many as fit in the caller's buffer; the file position says where the next
// call goes on. Below, the listings themselves: tree directories (with the host
// folder's files shown in the root) and host directories.
#include <algorithm>
#include <string.h>

#include "fs/internal.h"
#include "linux/dirent.h"
#include "linux/fs.h"
#include "linux/slab.h"
#include "linux/kernel.h"
#include "linux/uaccess.h"
#include "linux/syscalls.h"
#include "sim/sim.h"

// A directory entry as getdents copies it to the board's user space: d_ino,
// d_off (where the next entry starts), d_reclen, the name and its terminator,
// then padding to 4 bytes with the entry's type in the record's last byte.
struct linux_dirent {
  compat_ulong_t d_ino;
  compat_ulong_t d_off;
  compat_ushort_t d_reclen;
  char d_name[2];
};
#define LINUX_DIRENT_NAME_OFF 10  // the fixed part: d_ino, d_off, d_reclen
static_assert(offsetof(struct linux_dirent, d_name) == LINUX_DIRENT_NAME_OFF &&
                  sizeof(struct linux_dirent) == sizeof(struct ppc_linux_dirent),
              "the kernel's struct linux_dirent is the user's");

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

ssize_t dir_read(struct file *, char __user *, size_t, loff_t *) { return -EISDIR; }
const struct file_operations dir_fops = {
    .owner = NULL,
    .llseek = default_llseek,
    .read = dir_read,
};

namespace {

struct dir_entry {
  std::string name;
  u64 ino;
  unsigned type;
};

// The host directory's entries, sorted by name ("." and ".." left out).
int list_host_dir(int fd, std::vector<dir_entry> &out) {
  size_t first = out.size();
  int err = host_dir_list(
      fd,
      [](void *ctx, const char *name, unsigned long long ino, unsigned int type) {
        ((std::vector<dir_entry> *)ctx)->push_back({.name = name, .ino = (u64)ino, .type = type});
      },
      &out);
  if (err) return err;
  std::sort(out.begin() + first, out.end(), [](const dir_entry &a, const dir_entry &b) { return a.name < b.name; });
  return 0;
}

}  // namespace

unsigned vfs_dtype_of_mode(umode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR: return PPC_DT_DIR;
    case S_IFCHR: return PPC_DT_CHR;
    case S_IFREG: return PPC_DT_REG;
    case S_IFLNK: return PPC_DT_LNK;
    default: return PPC_DT_UNKNOWN;
  }
}

// Lists a directory from entry f_pos on ("." and ".." first); filler returns
// non-zero when the caller's buffer is full.
int vfs_readdir(struct file *f, filldir_t filler, void *buf) {
  vnode *n = vnode_of_file(f);
  if (!S_ISDIR(n->vi.inode.i_mode)) return -ENOTDIR;
  if (n->readdir) return n->readdir(n, f, filler, buf);
  int err = vfs_readdir_tree(f, filler, buf);
  return err < 0 ? err : 0;
}

int vfs_readdir_tree(struct file *f, filldir_t filler, void *buf) {
  vnode *n = vnode_of_file(f);
  std::vector<dir_entry> entries;
  if (n->kind == VN_HOST) {
    struct host_stat hs;
    int err = host_file_stat(n->host_fd, &hs);
    if (err) return err;
    entries.push_back({.name = ".", .ino = (u64)hs.ino, .type = PPC_DT_DIR});
    entries.push_back({.name = "..", .ino = 0, .type = PPC_DT_DIR});
    err = list_host_dir(n->host_fd, entries);
    if (err) return err;
  } else {
    spin_guard g(vfs_tree_lock());
    if (!n->linked) return -ENOENT;
    entries.push_back({.name = ".", .ino = n->vi.inode.i_ino, .type = PPC_DT_DIR});
    entries.push_back({.name = "..", .ino = (n->parent ? n->parent : n)->vi.inode.i_ino, .type = PPC_DT_DIR});
    for (auto &c : n->children) {
      vnode *k = c.second;
      unsigned type = k->kind == VN_LINK ? (unsigned)PPC_DT_LNK : vfs_dtype_of_mode(k->vi.inode.i_mode);
      entries.push_back({.name = c.first, .ino = k->vi.inode.i_ino, .type = type});
    }
  }
  // The root also shows the host folder's files, below the pseudo trees.
  if (n == g_root && host_root_fd() >= 0) {
    std::vector<dir_entry> host;
    if (list_host_dir(host_root_fd(), host) == 0)
      for (auto &e : host)
        if (std::none_of(entries.begin(), entries.end(), [&](const dir_entry &x) { return x.name == e.name; }))
          entries.push_back(e);
  }
  for (loff_t pos = f->f_pos; pos >= 0 && pos < (loff_t)entries.size(); pos++) {
    const dir_entry &e = entries[pos];
    if (filler(buf, e.name.c_str(), (int)e.name.size(), pos, e.ino, e.type)) return 1;
    f->f_pos = pos + 1;
  }
  return 0;
}
