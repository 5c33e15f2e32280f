// The name space: one tree, "/" with the pseudo trees /dev, /sys and /proc,
// and a host folder behind "/" that holds the regular files (fs/hostfs.cpp).
// Nodes, their references, links and removal, and active references on pseudo
// files.
#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "fs/internal.h"
#include "fs/fs.h"
#include "linux/kernel.h"
#include "linux/wait.h"
#include "sim/sim.h"

vnode *g_root, *g_dev;

namespace {

// The tree lock (links, children, reference counts): held briefly, never across a sleep.
DEFINE_SPINLOCK(dcache_lock);
vnode *g_sys, *g_proc;
std::atomic<unsigned long> g_next_ino{1};

std::atomic<unsigned long> g_vnodes_alive;

void vnode_free(vnode *n);

vnode *make_dir(vnode *parent, const char *name) {
  vnode *d = vnode_alloc(VN_DIR, S_IFDIR | 0755, 0, 0);
  if (parent) {
    d->name = name;
    d->vi.dentry.d_iname = d->name.c_str();
    parent->refs++;
    d->parent = parent;
    d->linked = true;
    parent->children[d->name] = d;
  }
  return d;
}

void ensure_roots_locked() {
  if (g_root) return;
  g_root = make_dir(nullptr, "/");
  g_root->name = "/";
  g_root->vi.dentry.d_iname = g_root->name.c_str();
  g_root->linked = true;
  g_dev = make_dir(g_root, "dev");
  g_sys = make_dir(g_root, "sys");
  g_proc = make_dir(g_root, "proc");
  g_proc->vi.inode.i_mode = S_IFDIR | 0555;
}

}  // namespace



spinlock_t *vfs_tree_lock() { return &dcache_lock; }

vnode *vfs_root(void) {
  spin_guard g(vfs_tree_lock());
  ensure_roots_locked();
  return g_root;
}
vnode *vfs_dev_dir(void) { vfs_root(); return g_dev; }
vnode *vfs_sys_dir(void) { vfs_root(); return g_sys; }
vnode *vfs_proc_dir(void) { vfs_root(); return g_proc; }

void vfs_init(void) {
  vfs_root();
  if (host_root_fd() < 0) printk(KERN_ERR "VFS: cannot open the root folder\n");
}

// ---- nodes ----

unsigned long sim_vnodes_alive(void) { return g_vnodes_alive.load(); }

vnode *vnode_alloc(vnode_kind kind, umode_t mode, uid_t uid, gid_t gid) {
  vnode *n = new vnode;
  init_waitqueue_head(&n->active_wait);
  g_vnodes_alive++;
  n->kind = kind;
  n->vi.vn = n;
  n->vi.inode.i_mode = mode;
  n->vi.inode.i_uid = uid;
  n->vi.inode.i_gid = gid;
  atomic_set(&n->vi.inode.i_count, 1);
  n->vi.dentry.d_inode = &n->vi.inode;
  n->vi.dentry.d_iname = "";
  n->vi.inode.i_ino = g_next_ino++;
  return n;
}

void vnode_get(vnode *n) {
  spin_guard g(vfs_tree_lock());
  n->refs++;
}

namespace {

// Drops a reference with the tree lock held; returns the nodes to free (a
// node, then its parent if that was its last reference, ...).
void put_locked(vnode *n, std::vector<vnode *> &dead) {
  while (n && --n->refs == 0) {
    dead.push_back(n);
    vnode *p = n->parent;
    vnode *t = n->target;
    n->parent = nullptr;
    n->target = nullptr;
    if (t) put_locked(t, dead);
    n = p;
  }
}

void vnode_free(vnode *n) {
  if (n->destroy) n->destroy(n);
  if (n->host_fd >= 0) close(n->host_fd);
  delete n;
  g_vnodes_alive--;
}

}  // namespace

void vnode_put(vnode *n) {
  if (!n) return;
  std::vector<vnode *> dead;
  {
    spin_guard g(vfs_tree_lock());
    put_locked(n, dead);
  }
  for (vnode *d : dead) vnode_free(d);
}

int vfs_link_child(vnode *parent, const char *name, vnode *n) {
  {
    spin_guard g(vfs_tree_lock());
    if (parent->linked && !parent->children.count(name)) {
      n->name = name;
      n->vi.dentry.d_iname = n->name.c_str();
      parent->refs++;
      n->parent = parent;
      n->linked = true;
      parent->children[n->name] = n;
      return 0;
    }
  }
  vnode_put(n);
  return -EEXIST;
}

vnode *vfs_make_dynamic(vnode *parent, const char *name, vnode *n) {
  spin_guard g(vfs_tree_lock());
  n->name = name;
  n->vi.dentry.d_iname = n->name.c_str();
  parent->refs++;
  n->parent = parent;
  return n;
}

vnode *vfs_make_detached(vnode *parent, const char *name, vnode *n) {
  spin_guard g(vfs_tree_lock());
  n->name = name;
  n->vi.dentry.d_iname = n->name.c_str();
  parent->refs++;
  n->parent = parent;
  n->linked = true;
  return n;
}

vnode *vfs_mkdir_p(vnode *dir, const char *name, umode_t mode) {
  spin_guard g(vfs_tree_lock());
  auto it = dir->children.find(name);
  if (it != dir->children.end()) return it->second->kind == VN_DIR ? it->second : nullptr;
  if (!dir->linked) return nullptr;
  vnode *d = new vnode;
  g_vnodes_alive++;
  d->kind = VN_DIR;
  d->vi.vn = d;
  d->vi.inode.i_mode = S_IFDIR | (mode & S_IALLUGO);
  atomic_set(&d->vi.inode.i_count, 1);
  d->vi.inode.i_ino = g_next_ino++;
  d->vi.dentry.d_inode = &d->vi.inode;
  d->name = name;
  d->vi.dentry.d_iname = d->name.c_str();
  dir->refs++;
  d->parent = dir;
  d->linked = true;
  dir->children[d->name] = d;
  return d;
}

namespace {

void unlink_subtree_locked(vnode *n, std::vector<vnode *> &out) {
  if (!n->linked) return;
  n->linked = false;
  for (auto &c : n->children) unlink_subtree_locked(c.second, out);
  out.push_back(n);
}

}  // namespace

void vfs_remove(vnode *n) {
  std::vector<vnode *> gone;
  {
    spin_guard g(vfs_tree_lock());
    if (!n->linked) return;
    if (n->parent) {
      auto it = n->parent->children.find(n->name);
      if (it != n->parent->children.end() && it->second == n) n->parent->children.erase(it);
    }
    unlink_subtree_locked(n, gone);
    // Children lists go with their nodes: each child keeps its parent alive
    // through its own reference and is dropped below.
    for (vnode *v : gone)
      if (v != n) v->parent->children.erase(v->name);
  }
  for (vnode *v : gone)
    if (v->kind == VN_PSEUDO) vnode_deactivate(v);
  for (vnode *v : gone) vnode_put(v);  // the tree's reference
}

// The names from the root down to n. Tree lock held.
std::vector<std::string> path_of_locked(const vnode *n) {
  std::vector<std::string> comps;
  for (; n && n->parent; n = n->parent) comps.push_back(n->name);
  std::reverse(comps.begin(), comps.end());
  return comps;
}

std::string vfs_path_of(vnode *n) {
  spin_guard g(vfs_tree_lock());
  std::string path;
  for (const std::string &c : path_of_locked(n)) path += "/" + c;
  return path.empty() ? "/" : path;
}

// ---- active references ----

#define VN_DEACTIVATED (INT_MIN / 2)

bool vnode_get_active(vnode *n) {
  int v = n->active.load();
  while (v >= 0)
    if (n->active.compare_exchange_weak(v, v + 1)) return true;
  return false;
}

void vnode_put_active(vnode *n) {
  if (n->active.fetch_sub(1) - 1 == VN_DEACTIVATED) wake_up(&n->active_wait);
}

// Sleeps, as the board's tasks sleep, until the calls in progress have left.
void vnode_deactivate(vnode *n) {
  int v = n->active.load();
  do {
    if (v < 0) return;
  } while (!n->active.compare_exchange_weak(v, v + VN_DEACTIVATED));
  wait_event(n->active_wait, n->active.load() == VN_DEACTIVATED);
}
