// Path walks: host paths are walked one component at a time with openat and
// O_NOFOLLOW, "." and ".." are resolved inside the tree, so no path can leave
// the host folder. Permissions, lookups inside the pseudo trees, readlink and
// mknod.
#include <algorithm>
#include <string>
#include <vector>

#include "fs/internal.h"
#include "kernel/process.h"
#include "linux/capability.h"
#include "linux/export.h"
#include "linux/fs_struct.h"
#include "linux/kdev_t.h"
#include "linux/sched.h"
#include "linux/slab.h"
#include "linux/syscalls.h"
#include "linux/uaccess.h"
#include "linux/fs.h"
#include "asm/fcntl.h"

// ---- permissions ----

EXPORT_SYMBOL(generic_permission);
int generic_permission(struct inode *inode, int mask) {
  const struct cred *cred = current->cred;
  umode_t mode = inode->i_mode;
  mask &= MAY_READ | MAY_WRITE | MAY_EXEC;
  if (cred->fsuid == inode->i_uid)
    mode >>= 6;
  else if (cred->fsgid == inode->i_gid)
    mode >>= 3;
  if ((mode & mask) == mask) return 0;
  // Execute is overridden only where some execute bit is set (or on directories).
  if (!(mask & MAY_EXEC) || (inode->i_mode & S_IXUGO) || S_ISDIR(inode->i_mode))
    if (capable(CAP_DAC_OVERRIDE)) return 0;
  if (mask == MAY_READ || (S_ISDIR(inode->i_mode) && !(mask & MAY_WRITE)))
    if (capable(CAP_DAC_READ_SEARCH)) return 0;
  return -EACCES;
}

// ---- lookups inside the tree ----

// The child a directory's lookup hook makes up, referenced, or NULL.
static vnode *lookup_hook(vnode *dir, const std::string &name) {
  return dir->lookup ? dir->lookup(dir, name.c_str()) : nullptr;
}

static vnode *lookup_from(vnode *n, const std::string &path, int depth);
namespace {
vnode *follow_locked(vnode *n);
}

// A symlink a lookup hook made up (/proc/self), followed to the node its text
// names; other nodes as they are. Takes the reference on c; returns the node
// referenced, or NULL when the text leads nowhere or links nest too deep.
static vnode *follow_made_link(vnode *c, int depth = 0) {
  if (c && c->kind == VN_LINK && c->target) {
    // A made-up link to a node of the tree (/sys/class/net/<name>).
    vnode *t;
    {
      spin_guard g(vfs_tree_lock());
      t = follow_locked(c);
      if (t) t->refs++;
    }
    vnode_put(c);
    return t;
  }
  while (c && c->kind == VN_LINK && !c->target) {
    if (++depth > 8) {
      vnode_put(c);
      return nullptr;
    }
    std::string text = c->link_text;
    vnode *base;
    {
      spin_guard g(vfs_tree_lock());
      base = (!text.empty() && text[0] == '/') || !c->parent ? g_root : c->parent;
      base->refs++;
    }
    vnode_put(c);
    c = lookup_from(base, text, depth);
  }
  return c;
}

// The made-up child of dir, links followed.
static vnode *lookup_hook_follow(vnode *dir, const std::string &name) {
  return follow_made_link(lookup_hook(dir, name));
}

vnode *vfs_lookup_child(vnode *dir, const char *name) {
  spin_guard g(vfs_tree_lock());
  auto it = dir->children.find(name);
  if (it == dir->children.end()) return nullptr;
  it->second->refs++;
  return it->second;
}

// ---- path walk ----

int may_search(walk &w) {
  if (w.node) {
    if (w.node->refresh) w.node->refresh(w.node);
    if (!S_ISDIR(w.node->vi.inode.i_mode)) return -ENOTDIR;
    return generic_permission(&w.node->vi.inode, MAY_EXEC);
  }
  struct host_stat st;
  int err = host_file_stat(w.host.back(), &st);
  if (err) return err;
  struct inode tmp = {};
  host_inode_of(&tmp, st);
  return generic_permission(&tmp, MAY_EXEC);
}

namespace {

vnode *follow_locked(vnode *n) {
  for (int depth = 0; n && n->kind == VN_LINK && depth < 8; depth++) n = n->target;
  if (!n || n->kind == VN_LINK || !n->linked) return nullptr;
  return n;
}

}  // namespace

// Steps into child `name` of the walk's directory. Directories only, except
// that the final component of a pseudo tree may be any node (returned in *leaf).
int step(walk &w, const std::string &name) {
  if (name == ".") return 0;
  if (name == "..") {
    if (w.node) {
      vnode *old = w.node;
      {
        spin_guard g(vfs_tree_lock());
        vnode *p = old->parent ? old->parent : old;
        p->refs++;
        w.node = p;
      }
      vnode_put(old);
      return 0;
    }
    host_file_close(w.host.back());
    w.host.pop_back();
    if (w.host.empty()) w.node = vfs_root(), vnode_get(w.node);
    return 0;
  }
  int err = may_search(w);
  if (err) return err;
  if (w.node) {
    vnode *c = nullptr;
    {
      spin_guard g(vfs_tree_lock());
      auto it = w.node->children.find(name);
      if (it != w.node->children.end()) {
        c = follow_locked(it->second);
        if (!c) return -ENOENT;
        c->refs++;
      }
    }
    if (!c) c = lookup_hook_follow(w.node, name);
    if (c) {
      vnode *old = w.node;
      w.node = c;
      vnode_put(old);
      return 0;
    }
    if (!w.at_root()) return -ENOENT;
  }
  int fd = host_file_openat(w.host_dir(), name.c_str(), HOST_OPEN_DIR, 0);
  if (fd < 0) {
    struct host_stat st;
    // A symlink is never followed: say so rather than "not a directory".
    if (fd == -ENOTDIR && host_file_statat(w.host_dir(), name.c_str(), &st) == 0 && S_ISLNK(st.mode)) return -ELOOP;
    return fd;
  }
  if (w.node) {
    vnode_put(w.node);
    w.node = nullptr;
  }
  w.host.push_back(fd);
  return 0;
}

namespace {

std::vector<std::string> split_path(const char *path) {
  std::vector<std::string> out;
  const char *p = path;
  while (*p) {
    while (*p == '/') p++;
    const char *s = p;
    while (*p && *p != '/') p++;
    if (p > s) out.emplace_back(s, p - s);
  }
  return out;
}

// The components of path as seen from the current task: a relative path
// starts at its working directory.
std::vector<std::string> task_path(const char *path) {
  if (path[0] == '/') return split_path(path);
  char pwd[PPC_PATH_MAX];
  get_fs_pwd(pwd);
  std::vector<std::string> comps = split_path(pwd);
  for (auto &c : split_path(path)) comps.push_back(std::move(c));
  return comps;
}

}  // namespace

// The directory path names, as an absolute path with "." and ".." resolved,
// into out (PPC_PATH_MAX bytes, when given): 0 when it is a directory the
// caller may search, else -ENOENT, -ENOTDIR, -EACCES, -ENAMETOOLONG.
int vfs_dir_path(const char *path, char *out) {
  std::vector<std::string> comps = task_path(path), canon;
  walk w;
  w.node = vfs_root();
  vnode_get(w.node);
  for (auto &c : comps) {
    int err = step(w, c);
    if (err) return err;
    if (c == "..") {
      if (!canon.empty()) canon.pop_back();
    } else if (c != ".") {
      canon.push_back(c);
    }
  }
  int err = may_search(w);
  if (err) return err;
  std::string abs;
  for (auto &c : canon) abs += "/" + c;
  if (abs.empty()) abs = "/";
  if (abs.size() >= PPC_PATH_MAX) return -ENAMETOOLONG;
  if (out) memcpy(out, abs.c_str(), abs.size() + 1);
  return 0;
}

long do_filp_open(const char *path, int flags, int mode, struct file **out) {
  std::vector<std::string> comps = task_path(path);
  walk w;
  w.node = vfs_root();
  vnode_get(w.node);
  std::string last;
  if (!comps.empty() && comps.back() != "." && comps.back() != "..") {
    last = comps.back();
    comps.pop_back();
  }
  for (auto &c : comps) {
    int err = step(w, c);
    if (err) return err;
  }
  if (last.empty()) {
    // The path names a directory itself.
    if (w.node) {
      if ((flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC)) return -EISDIR;
      vnode *n = w.node;
      w.node = nullptr;
      int err = generic_permission(&n->vi.inode, MAY_READ);
      if (!err) err = may_open_flags(&n->vi.inode, flags);
      if (err) {
        vnode_put(n);
        return err;
      }
      if (!n->vi.inode.i_fop) n->vi.inode.i_fop = &dir_fops;
      return open_node(n, flags, out);
    }
    std::string self = ".";
    int fd = w.host.back();
    w.host.pop_back();
    walk inner;
    inner.host.push_back(fd);
    return open_host(inner, self, flags, mode, out);
  }
  int err = may_search(w);
  if (err) return err;
  if (w.node) {
    vnode *c = nullptr;
    bool dangling = false;
    {
      spin_guard g(vfs_tree_lock());
      auto it = w.node->children.find(last);
      if (it != w.node->children.end()) {
        c = follow_locked(it->second);
        if (c) c->refs++;
        else dangling = true;
      }
    }
    if (dangling) return -ENOENT;
    if (!c) c = lookup_hook_follow(w.node, last);
    if (c) {
      if ((flags & O_CREAT) && (flags & O_EXCL)) {
        vnode_put(c);
        return -EEXIST;
      }
      if (c->refresh) c->refresh(c);
      struct inode *inode = &c->vi.inode;
      if (!(flags & O_CREAT) && (flags & O_DIRECTORY) && !S_ISDIR(inode->i_mode)) {
        vnode_put(c);
        return -ENOTDIR;
      }
      if (S_ISDIR(inode->i_mode) && ((flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC))) {
        vnode_put(c);
        return -EISDIR;
      }
      err = c->permission ? c->permission(c, acc_mode_of(flags)) : generic_permission(inode, acc_mode_of(flags));
      if (!err) err = may_open_flags(inode, flags);
      if (err) {
        vnode_put(c);
        return err;
      }
      if (c->kind == VN_DIR && !inode->i_fop) inode->i_fop = &dir_fops;
      return open_node(c, flags, out);
    }
    if (!w.at_root()) return (flags & O_CREAT) ? -EACCES : -ENOENT;
  }
  return open_host(w, last, flags, mode, out);
}

char *getname(const char __user *filename, long *err) {
  char *name = (char *)kmalloc(PATH_MAX, GFP_KERNEL);
  if (!name) {
    *err = -ENOMEM;
    return NULL;
  }
  long len = strncpy_from_user(name, filename, PATH_MAX);
  if (len < 0) {
    *err = len;
  } else if (len == PATH_MAX) {
    *err = -ENAMETOOLONG;
  } else if (len == 0) {
    *err = -ENOENT;
  } else {
    return name;
  }
  kfree(name);
  return NULL;
}

// Walks to the directory holding the last component of path; *last is empty
// when the path names that directory itself.
int walk_parent(const char *path, walk &w, std::string *last) {
  std::vector<std::string> comps = task_path(path);
  w.node = vfs_root();
  vnode_get(w.node);
  if (!comps.empty() && comps.back() != "." && comps.back() != "..") {
    *last = comps.back();
    comps.pop_back();
  }
  for (auto &c : comps) {
    int err = step(w, c);
    if (err) return err;
  }
  return 0;
}

// The child `name` of the walk's tree directory (referenced), or NULL; with
// `follow`, links followed and -ENOENT for a dangling one.
int lookup_tree_child(walk &w, const std::string &name, vnode **out, bool follow) {
  spin_guard g(vfs_tree_lock());
  *out = nullptr;
  auto it = w.node->children.find(name);
  if (it == w.node->children.end()) {
    g.unlock();
    *out = follow ? lookup_hook_follow(w.node, name) : lookup_hook(w.node, name);
    return 0;
  }
  vnode *c = follow ? follow_locked(it->second) : it->second;
  if (!c) return -ENOENT;
  c->refs++;
  *out = c;
  return 0;
}

// The text of a link: its own, or the way from its directory to its target
// ("../../devices/..."), as sysfs links read.
std::string link_text_of(const vnode *l) {
  if (!l->target) return l->link_text;
  spin_guard g(vfs_tree_lock());
  std::vector<std::string> from = path_of_locked(l->parent), to = path_of_locked(l->target);
  size_t common = 0;
  while (common < from.size() && common < to.size() && from[common] == to[common]) common++;
  std::string text;
  for (size_t i = common; i < from.size(); i++) text += "../";
  for (size_t i = common; i < to.size(); i++) text += (i > common ? "/" : "") + to[i];
  return text;
}

namespace {

bool under_dev_locked(const vnode *n) {
  for (; n; n = n->parent)
    if (n == g_dev) return true;
  return false;
}

}  // namespace

long vfs_readlink(const char *path, char *buf, size_t size) {
  walk w;
  std::string last;
  int err = walk_parent(path, w, &last);
  if (err) return err;
  if (last.empty()) return -EINVAL;  // a directory
  err = may_search(w);
  if (err) return err;
  if (w.node) {
    vnode *c;
    err = lookup_tree_child(w, last, &c, false);
    if (err) return err;
    if (c) {
      long ret = -EINVAL;
      if (c->kind == VN_LINK) {
        std::string text = link_text_of(c);
        ret = (long)min(text.size(), size ? size - 1 : 0);
        memcpy(buf, text.data(), ret);
        if (size) buf[ret] = 0;
      }
      vnode_put(c);
      return ret;
    }
    if (!w.at_root()) return -ENOENT;
  }
  // The host folder's files: none is a link this system follows.
  struct host_stat hs;
  err = host_file_statat(w.host_dir(), last.c_str(), &hs);
  if (err) return err;
  return -EINVAL;
}

// Character nodes may be made in /dev only (the other trees belong to their
// subsystems, the host folder holds plain files).
long vfs_mknod(const char *path, umode_t mode, dev_t dev) {
  walk w;
  std::string last;
  int err = walk_parent(path, w, &last);
  if (err) return err;
  if (last.empty()) return -EEXIST;
  err = may_search(w);
  if (err) return err;
  if (w.node) {
    vnode *c;
    err = lookup_tree_child(w, last, &c);
    if (c) vnode_put(c);
    if (err || c) return -EEXIST;
  }
  if (!w.node || w.at_root()) {
    struct host_stat hs;
    if (host_file_statat(w.host_dir(), last.c_str(), &hs) == 0) return -EEXIST;
  }
  struct inode dir = {};
  if (w.node) {
    dir = w.node->vi.inode;
  } else {
    struct host_stat dst;
    err = host_file_stat(w.host_dir(), &dst);
    if (err) return err;
    host_inode_of(&dir, dst);
  }
  err = generic_permission(&dir, MAY_WRITE | MAY_EXEC);
  if (err) return err;
  if (!S_ISCHR(mode)) return -EPERM;
  if (!capable(CAP_MKNOD)) return -EPERM;
  bool in_dev;
  {
    spin_guard g(vfs_tree_lock());
    in_dev = w.node && under_dev_locked(w.node);
  }
  if (!in_dev) return -EPERM;
  vnode *n = vnode_alloc(VN_CHR, S_IFCHR | (mode & S_IALLUGO & ~current_umask()), current->cred->fsuid, current->cred->fsgid);
  n->vi.inode.i_rdev = dev;
  n->vi.inode.i_fop = &def_chr_fops;
  return vfs_link_child(w.node, last.c_str(), n);
}

vnode *vfs_lookup_path(const char *path) {
  vnode *n = vfs_root();
  vnode_get(n);
  return lookup_from(n, path, 0);
}

// Walks path from n (referenced; the reference is used up) inside the tree.
static vnode *lookup_from(vnode *n, const std::string &path, int depth) {
  for (auto &c : split_path(path.c_str())) {
    vnode *next = nullptr;
    {
      spin_guard g(vfs_tree_lock());
      if (c == ".") {
        next = n;
      } else if (c == "..") {
        next = n->parent ? n->parent : n;
      } else {
        auto it = n->children.find(c);
        if (it != n->children.end()) next = follow_locked(it->second);
      }
      if (next) next->refs++;
    }
    if (!next) next = follow_made_link(lookup_hook(n, c), depth);
    vnode_put(n);
    if (!next) return nullptr;
    n = next;
  }
  return n;
}

long sys_mknod(const char __user *filename, int mode, unsigned dev) {
  if (S_ISDIR(mode)) return -EPERM;
  switch (mode & S_IFMT) {
    case 0: case S_IFREG: case S_IFCHR: case S_IFBLK: case S_IFIFO: case S_IFSOCK: break;
    default: return -EINVAL;
  }
  long err = 0;
  char *name = getname(filename, &err);
  if (!name) return err;
  err = vfs_mknod(name, (umode_t)mode, new_decode_dev(dev));
  kfree(name);
  return err;
}
