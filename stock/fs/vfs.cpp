// The name space and the file system calls. One tree: "/" with the pseudo
// trees /dev, /sys and /proc, and a host folder behind "/" that holds the
// regular files. Host paths are walked one component at a time with openat and
// O_NOFOLLOW, "." and ".." are resolved inside the tree, so no path can leave
// the host folder.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "asm/ioctl.h"
#include "fs/vfs.h"
#include "kernel/internal.h"
#include "kernel/process.h"
#include "linux/capability.h"
#include "linux/dirent.h"
#include "linux/cdev.h"
#include "linux/export.h"
#include "linux/mman.h"
#include "linux/module.h"
#include "linux/poll.h"
#include "linux/sched.h"
#include "linux/slab.h"
#include "linux/smp_lock.h"
#include "linux/uaccess.h"
#include "linux/syscalls.h"
#include "uapi/asm/fcntl.h"
#include "uapi/asm/ioctls.h"
#include "uapi/asm/mman.h"
#include "uapi/linux/limits.h"
#include "sim/sim.h"

// Keeps the vnode tree, resolves paths in it and in the host folder, and implements the file
// system calls. sys_open reserves a descriptor, walks the path with step and opens a tree node or
// host file through open_node; the resulting struct file then leads read, write, ioctl and poll to
// its f_op. One tree lock guards links, names and vnode reference counts, while node hooks and
// frees run outside it. Removal unlinks a subtree, waits for its active users, then drops the
// tree's references. Lookups return a referenced node, whereas vfs_root, the getters for the top
// directories and vfs_mkdir_p return a borrowed one.
#define NR_OPEN_K 256
// The largest count a read or write passes on: INT_MAX rounded down to a page boundary, so a
// driver's int arithmetic on it does not overflow at once.
#define MAX_RW_COUNT (INT_MAX & PAGE_MASK)
#define DEFAULT_POLLMASK (POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM)

// A bit in open_fds is set as soon as a number is reserved, while fd[] is filled only once the
// open has succeeded. In between, the number is taken but fget finds no file. file_lock guards
// both.
struct files_struct {
  atomic_t count;  // tasks sharing the table (threads)
  spinlock_t file_lock;
  unsigned long open_fds[NR_OPEN_K / (8 * sizeof(unsigned long))];
  struct file *fd[NR_OPEN_K];
};

// A struct file as the VFS allocates it: what drivers see, then what only the
// VFS needs to drop on the last reference.
struct file_ext {
  // Must stay the first member: file_set_cdev and put_filp cast a struct file pointer back to
  // file_ext.
  struct file f;
  struct cdev *cdev;
};

namespace {

// Allocated and never deleted, so the lock remains usable while static objects are destroyed at
// exit.
std::mutex *g_tree_lock = new std::mutex;
vnode *g_root, *g_dev, *g_sys, *g_proc;
std::atomic<unsigned long> g_next_ino{1};

std::mutex g_host_lock;
int g_host_root_fd = -1;
std::string g_host_root_path;
// Owners of host files created by simulated processes; everything else in the
// host folder belongs to root.
std::map<std::pair<dev_t, ino_t>, std::pair<uid_t, gid_t>> g_host_owner;

void vnode_free(vnode *n);

// Runs with the tree lock held, which is why it links the node itself instead of calling
// vfs_link_child. The child holds a reference on its parent, and the node's first reference
// becomes the tree's.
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

// Opens the host folder on first use and keeps the descriptor. If no path was set, a fresh
// temporary directory is made. Returns -1 when either step fails, and a later call tries again.
int host_root_fd() {
  std::lock_guard<std::mutex> g(g_host_lock);
  if (g_host_root_fd < 0) {
    if (g_host_root_path.empty()) {
      char tmpl[] = "/tmp/rpboard-root.XXXXXX";
      if (!mkdtemp(tmpl)) return -1;
      g_host_root_path = tmpl;
    }
    g_host_root_fd = open(g_host_root_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  return g_host_root_fd;
}

}  // namespace

std::mutex &vfs_tree_lock() { return *g_tree_lock; }

vnode *vfs_root(void) {
  std::lock_guard<std::mutex> g(vfs_tree_lock());
  ensure_roots_locked();
  return g_root;
}
// Calling vfs_root first makes sure the top directories exist before the global is read.
vnode *vfs_dev_dir(void) { vfs_root(); return g_dev; }
vnode *vfs_sys_dir(void) { vfs_root(); return g_sys; }
vnode *vfs_proc_dir(void) { vfs_root(); return g_proc; }

void vfs_init(void) {
  vfs_root();
  if (host_root_fd() < 0) printk(KERN_ERR "VFS: cannot open the root folder\n");
}

// Replaces the host folder. The recorded owners go too, because their device and inode numbers
// describe files of the old folder. With NULL or an empty path, the next host_root_fd makes a
// temporary directory.
void sim_set_root_dir(const char *dir) {
  std::lock_guard<std::mutex> g(g_host_lock);
  if (g_host_root_fd >= 0) close(g_host_root_fd);
  g_host_root_fd = -1;
  g_host_root_path = dir ? dir : "";
  g_host_owner.clear();
  if (!g_host_root_path.empty())
    g_host_root_fd = open(g_host_root_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// ---- nodes ----

namespace {
std::atomic<unsigned long> g_vnodes_alive;
}

unsigned long sim_vnodes_alive(void) { return g_vnodes_alive.load(); }

// Takes no lock and links nothing; the node is private until vfs_link_child or vfs_make_dynamic
// attaches it. The caller owns the first reference.
vnode *vnode_alloc(vnode_kind kind, umode_t mode, uid_t uid, gid_t gid) {
  vnode *n = new vnode;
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
  std::lock_guard<std::mutex> g(vfs_tree_lock());
  n->refs++;
}

namespace {
// Drops a reference with the tree lock held; returns the nodes to free (a
// node, then its parent if that was its last reference, ...).
void put_locked(vnode *n, std::vector<vnode *> &dead) {
  // A dying node gives up its reference on its parent, so the loop climbs: if a removed directory
  // was held only by its last child, putting the child collects both. Link targets are handled by
  // recursion. Nothing is freed here, since the destroy hooks must run without the lock.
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

// Call without the tree lock: destroy is a hook of another subsystem and may want the lock itself.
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
    std::lock_guard<std::mutex> g(vfs_tree_lock());
    put_locked(n, dead);
  }
  for (vnode *d : dead) vnode_free(d);
}

// Takes over the caller's reference on n in either case: it becomes the tree's on success and is
// dropped on failure, so n must not be used after an error. -EEXIST also covers a parent that has
// been removed.
int vfs_link_child(vnode *parent, const char *name, vnode *n) {
  {
    std::lock_guard<std::mutex> g(vfs_tree_lock());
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

// Gives n a name and a parent, so that ".." and link texts work, but does not enter it in
// parent->children. The node is therefore found only through the hook that made it and goes away
// with the caller's reference.
vnode *vfs_make_dynamic(vnode *parent, const char *name, vnode *n) {
  std::lock_guard<std::mutex> g(vfs_tree_lock());
  n->name = name;
  n->vi.dentry.d_iname = n->name.c_str();
  parent->refs++;
  n->parent = parent;
  return n;
}

// The child a directory's lookup hook makes up, referenced, or NULL.
static vnode *lookup_hook(vnode *dir, const std::string &name) {
  return dir->lookup ? dir->lookup(dir, name.c_str()) : nullptr;
}

static vnode *lookup_from(vnode *n, const std::string &path, int depth);

// A symlink a lookup hook made up (/proc/self), followed to the node its text
// names; other nodes as they are. Takes the reference on c; returns the node
// referenced, or NULL when the text leads nowhere or links nest too deep.
static vnode *follow_made_link(vnode *c, int depth = 0) {
  while (c && c->kind == VN_LINK && !c->target) {
    if (++depth > 8) {
      vnode_put(c);
      return nullptr;
    }
    // The text is copied because vnode_put below may free the link.
    std::string text = c->link_text;
    vnode *base;
    {
      std::lock_guard<std::mutex> g(vfs_tree_lock());
      // Absolute text starts at the root, relative text at the link's directory. base gets its
      // reference before the link is dropped, since the link may be what keeps its parent alive.
      base = (!text.empty() && text[0] == '/') || !c->parent ? g_root : c->parent;
      base->refs++;
    }
    vnode_put(c);
    // Passing depth on makes the limit of 8 hold across nested walks, so a link that leads back to
    // itself ends in NULL instead of endless recursion.
    c = lookup_from(base, text, depth);
  }
  return c;
}

// The made-up child of dir, links followed.
static vnode *lookup_hook_follow(vnode *dir, const std::string &name) {
  return follow_made_link(lookup_hook(dir, name));
}

vnode *vfs_lookup_child(vnode *dir, const char *name) {
  std::lock_guard<std::mutex> g(vfs_tree_lock());
  auto it = dir->children.find(name);
  if (it == dir->children.end()) return nullptr;
  it->second->refs++;
  return it->second;
}

// Makes one level only and returns an existing directory as it is. The result is borrowed: the
// tree owns the reference, so it stays valid only while the directory remains linked. NULL means
// that the name belongs to something else or that dir was removed.
vnode *vfs_mkdir_p(vnode *dir, const char *name, umode_t mode) {
  std::lock_guard<std::mutex> g(vfs_tree_lock());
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
// Clears linked from the top down, which also stops new children from being added, but lists the
// nodes with children before their parents.
void unlink_subtree_locked(vnode *n, std::vector<vnode *> &out) {
  if (!n->linked) return;
  n->linked = false;
  for (auto &c : n->children) unlink_subtree_locked(c.second, out);
  out.push_back(n);
}
}  // namespace

// Works in three steps: unlink the whole subtree under the lock, wait for callbacks in progress,
// drop the tree's references. The second step must not hold the tree lock, since a running show or
// store may need it to finish. A repeated call returns at once because linked is already false.
void vfs_remove(vnode *n) {
  std::vector<vnode *> gone;
  {
    std::lock_guard<std::mutex> g(vfs_tree_lock());
    if (!n->linked) return;
    if (n->parent) n->parent->children.erase(n->name);
    unlink_subtree_locked(n, gone);
    // Children lists go with their nodes: each child keeps its parent alive
    // through its own reference and is dropped below.
    for (vnode *v : gone)
      if (v != n) v->parent->children.erase(v->name);
  }
  // Only attribute files have active users to wait for. All of them are unlinked by now, so a
  // lookup by name cannot reach them while this waits.
  for (vnode *v : gone)
    if (v->kind == VN_PSEUDO) vnode_deactivate(v);
  for (vnode *v : gone) vnode_put(v);  // the tree's reference
}

// ---- active references ----

#define VN_DEACTIVATED (INT_MIN / 2)

// A negative count means the node is being deactivated. The exchange succeeds only if the count is
// unchanged since it was read, so a user cannot slip in after vnode_deactivate has made it
// negative.
bool vnode_get_active(vnode *n) {
  int v = n->active.load();
  while (v >= 0)
    if (n->active.compare_exchange_weak(v, v + 1)) return true;
  return false;
}

void vnode_put_active(vnode *n) {
  // fetch_sub returns the old value, so subtracting 1 gives the new one; equality means the last
  // user has left a deactivated node. Taking active_m before the notify keeps the wakeup from
  // falling between the waiter's check and its sleep.
  if (n->active.fetch_sub(1) - 1 == VN_DEACTIVATED) {
    std::lock_guard<std::mutex> g(n->active_m);
    n->active_cv.notify_all();
  }
}

// Adds a large negative bias instead of storing a value, so the users stay counted. With two users
// the count goes from 2 to -1073741822, and their two puts bring it to -1073741824, which is
// VN_DEACTIVATED. If the count is already negative, it returns without waiting.
void vnode_deactivate(vnode *n) {
  int v = n->active.load();
  do {
    if (v < 0) return;
  } while (!n->active.compare_exchange_weak(v, v + VN_DEACTIVATED));
  std::unique_lock<std::mutex> l(n->active_m);
  n->active_cv.wait(l, [n] { return n->active.load() == VN_DEACTIVATED; });
}

// ---- permissions ----

EXPORT_SYMBOL(generic_permission);
int generic_permission(struct inode *inode, int mask) {
  const struct cred *cred = current->cred;
  umode_t mode = inode->i_mode;
  mask &= MAY_READ | MAY_WRITE | MAY_EXEC;
  // Just one class counts: an owner without permission is not helped by the group or other bits.
  // For the group of a 0640 file, mode >> 3 ends in 4, so reading passes, while read and write
  // together (6) go on to the capability checks.
  if (cred->fsuid == inode->i_uid)
    mode >>= 6;
  else if (cred->fsgid == inode->i_gid)
    mode >>= 3;
  if ((mode & mask) == mask) return 0;
  // Execute is overridden only where some execute bit is set (or on directories).
  if (!(mask & MAY_EXEC) || (inode->i_mode & S_IXUGO) || S_ISDIR(inode->i_mode))
    if (capable(CAP_DAC_OVERRIDE)) return 0;
  // The weaker capability covers plain reading and, on directories, listing and searching, but not
  // writing.
  if (mask == MAY_READ || (S_ISDIR(inode->i_mode) && !(mask & MAY_WRITE)))
    if (capable(CAP_DAC_READ_SEARCH)) return 0;
  return -EACCES;
}

// ---- file tables ----

struct files_struct *files_alloc(void) {
  // The zeroed memory is already an empty table: no bits set and no files.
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
  // A set bit without a file is a number that another thread has reserved in sys_open but not yet
  // filled. The copy clears it, as nobody would ever install or release it in the new table.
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

// Takes the lowest free number and marks it used at once, so two threads opening files cannot get
// the same one. With 64-bit longs, descriptor 70 is bit 6 of word 1. The caller must follow with
// fd_install or put_unused_fd.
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

// flush runs at each close of a descriptor, release only when fput drops the last reference. Uses
// up the reference that came from the table, except when the count is already 0.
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
}  // namespace

void files_close_all(struct files_struct *files) {
  if (!files) return;
  // Each file is detached before it is closed, so file_lock is not held while the driver's flush
  // and release run.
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

// ---- struct file ----

namespace {
std::atomic<unsigned long> g_files_alive{0};

// The zeroed file_ext has no f_op and no cdev, so put_filp works at whatever point an open fails:
// it drops only what was filled in.
struct file *get_empty_filp(void) {
  file_ext *fe = (file_ext *)kzalloc(sizeof(*fe), GFP_KERNEL);
  if (!fe) return NULL;
  g_files_alive.fetch_add(1);
  atomic_set(&fe->f.f_count, 1);
  return &fe->f;
}

// Counterpart of the try_module_get in open_node.
void fops_put(const struct file_operations *fops) {
  if (fops && fops->owner) module_put(fops->owner);
}

// Frees a file whose open did not complete: no release, but the references
// it took.
void put_filp(struct file *f) {
  // Also the last step of fput, after release. The module reference goes only now, so the driver's
  // code stays loaded through its release.
  file_ext *fe = (file_ext *)f;
  if (fe->cdev) chrdev_put_file_cdev(fe->cdev);
  fops_put(f->f_op);
  vnode_put(vnode_of_file(f));
  kfree(fe);
  g_files_alive.fetch_sub(1);
}
}  // namespace

unsigned long sim_files_alive(void) { return g_files_alive.load(); }

void file_set_cdev(struct file *f, struct cdev *p) { ((file_ext *)f)->cdev = p; }

EXPORT_SYMBOL(fget);
// The count is raised under file_lock, so a close in another thread cannot free the file between
// finding and referencing it. The caller owes an fput.
struct file *fget(unsigned int fd) {
  struct task_struct *t = current;
  struct files_struct *files = t->files;
  struct file *f = NULL;
  if (!files || fd >= NR_OPEN_K) return NULL;
  spin_lock(&files->file_lock);
  f = files->fd[fd];
  if (f) atomic_inc(&f->f_count);
  spin_unlock(&files->file_lock);
  return f;
}

EXPORT_SYMBOL(get_file);
void get_file(struct file *f) { atomic_inc(&f->f_count); }

EXPORT_SYMBOL(fput);
// May run long after the descriptor was closed, as a system call or a poll entry in progress has
// its own reference. release sees the file before its vnode, module and cdev references are
// dropped.
void fput(struct file *file) {
  if (!file || !atomic_dec_and_test(&file->f_count)) return;
  struct inode *inode = file->f_inode;
  if (file->f_op && file->f_op->release) file->f_op->release(inode, file);
  put_filp(file);
}

// ---- seeking and reading helpers ----

EXPORT_SYMBOL(nonseekable_open);
// Clearing FMODE_LSEEK makes sys_lseek use no_llseek. Drivers call this from their open method,
// after open_node has set the bits.
int nonseekable_open(struct inode *inode, struct file *filp) {
  filp->f_mode &= ~(FMODE_LSEEK | FMODE_PREAD | FMODE_PWRITE);
  return 0;
}

EXPORT_SYMBOL(no_llseek);
loff_t no_llseek(struct file *file, loff_t offset, int origin) { return -ESPIPE; }

EXPORT_SYMBOL(default_llseek);
// With f_pos at 100, an offset of -40 from the current position gives 60; a result below 0 returns
// -EINVAL and leaves f_pos alone. An offset of 0 from the current position only reports it. Any
// other origin value is treated as absolute.
loff_t default_llseek(struct file *file, loff_t offset, int origin) {
  loff_t retval;
  lock_kernel();
  switch (origin) {
    case PPC_SEEK_END:
      offset += file->f_inode ? file->f_inode->i_size : 0;
      break;
    case PPC_SEEK_CUR:
      if (offset == 0) {
        retval = file->f_pos;
        goto out;
      }
      offset += file->f_pos;
      break;
  }
  retval = -EINVAL;
  if (offset >= 0) {
    file->f_pos = offset;
    retval = offset;
  }
out:
  unlock_kernel();
  return retval;
}

EXPORT_SYMBOL(simple_read_from_buffer);
// With 10 bytes available, position 8 and a count of 100, it copies 2 bytes and moves the position
// to 10; the next call returns 0, the end of file. A partly failed copy returns what did arrive,
// and -EFAULT comes only when nothing was copied.
ssize_t simple_read_from_buffer(void __user *to, size_t count, loff_t *ppos, const void *from, size_t available) {
  loff_t pos = *ppos;
  size_t ret;
  if (pos < 0) return -EINVAL;
  if ((size_t)pos >= available || !count) return 0;
  if (count > available - pos) count = available - pos;
  ret = copy_to_user(to, (const char *)from + pos, count);
  if (ret == count) return -EFAULT;
  count -= ret;
  *ppos = pos + count;
  return count;
}

// ---- host files ----

namespace {

// Files without a recorded owner show as uid and gid 0, whoever owns them on the host.
void host_fill_inode(vnode *n, const struct stat &st) {
  struct inode *i = &n->vi.inode;
  i->i_mode = st.st_mode & (S_IFMT | S_IALLUGO);
  i->i_size = st.st_size;
  i->i_uid = 0;
  i->i_gid = 0;
  std::lock_guard<std::mutex> g(g_host_lock);
  auto it = g_host_owner.find({st.st_dev, st.st_ino});
  if (it != g_host_owner.end()) {
    i->i_uid = it->second.first;
    i->i_gid = it->second.second;
  }
}

// Data passes through a bounce buffer because user memory is reached only with copy_to_user. A
// read of 10000 bytes takes steps of 4096, 4096 and 1808. Once something has been transferred, an
// error yields the partial count instead of the errno.
ssize_t host_read(struct file *f, char __user *buf, size_t count, loff_t *ppos) {
  int fd = vnode_of_file(f)->host_fd;
  char bounce[4096];
  size_t done = 0;
  while (done < count) {
    size_t chunk = min(count - done, sizeof bounce);
    ssize_t n = pread(fd, bounce, chunk, *ppos);
    if (n < 0) return done ? (ssize_t)done : -errno;
    if (n == 0) break;
    size_t left = copy_to_user(buf + done, bounce, n);
    done += n - left;
    *ppos += n - left;
    if (left) return done ? (ssize_t)done : -EFAULT;
    // A short read means the end of the file, so another pread is not needed.
    if ((size_t)n < chunk) break;
  }
  return done;
}

ssize_t host_write(struct file *f, const char __user *buf, size_t count, loff_t *ppos) {
  int fd = vnode_of_file(f)->host_fd;
  char bounce[4096];
  size_t done = 0;
  // Append mode ignores the file's position and starts at the present end of the host file.
  if (f->f_flags & PPC_O_APPEND) {
    struct stat st;
    if (fstat(fd, &st) == 0) *ppos = st.st_size;
  }
  while (done < count) {
    size_t chunk = min(count - done, sizeof bounce);
    size_t left = copy_from_user(bounce, buf + done, chunk);
    size_t have = chunk - left;
    if (have) {
      ssize_t n = pwrite(fd, bounce, have, *ppos);
      if (n < 0) return done ? (ssize_t)done : -errno;
      done += n;
      *ppos += n;
      if ((size_t)n < have) break;
    }
    // The bytes copied before the fault have been written already, so they are reported rather
    // than lost.
    if (left) return done ? (ssize_t)done : -EFAULT;
  }
  return done;
}

// The size is read afresh because the cached i_size does not follow writes, and default_llseek
// uses it for seeks from the end.
loff_t host_llseek(struct file *f, loff_t offset, int origin) {
  struct stat st;
  if (fstat(vnode_of_file(f)->host_fd, &st) == 0) f->f_inode->i_size = st.st_size;
  return default_llseek(f, offset, origin);
}

const struct file_operations host_file_fops = {
    .owner = NULL,
    .llseek = host_llseek,
    .read = host_read,
    .write = host_write,
};

ssize_t dir_read(struct file *, char __user *, size_t, loff_t *) { return -EISDIR; }
const struct file_operations dir_fops = {
    .owner = NULL,
    .llseek = default_llseek,
    .read = dir_read,
};

// ---- path walk ----

// Where the walk stands: a node of the tree, or a host directory below the
// host root (a stack of open directories, so that ".." needs no name lookup).
struct walk {
  // Exactly one of the two describes the position: a node with an empty host stack, or no node and
  // at least one open directory. The destructor gives back both, so callers may return early from
  // any step.
  vnode *node = nullptr;   // referenced; NULL while in the host area
  std::vector<int> host;   // open host directories, innermost last
  ~walk() {
    for (int fd : host) close(fd);
    vnode_put(node);
  }
  // An empty stack means the walk stands at "/", whose host side is the host folder itself.
  int host_dir() { return host.empty() ? host_root_fd() : host.back(); }
  bool at_root() { return node == g_root; }
};

void host_inode_of(int fd, struct inode *out, const struct stat &st) {
  (void)fd;
  out->i_mode = st.st_mode & (S_IFMT | S_IALLUGO);
  out->i_uid = 0;
  out->i_gid = 0;
  std::lock_guard<std::mutex> g(g_host_lock);
  auto it = g_host_owner.find({st.st_dev, st.st_ino});
  if (it != g_host_owner.end()) {
    out->i_uid = it->second.first;
    out->i_gid = it->second.second;
  }
}

// Checks that the current position is a directory the task may search. refresh runs first so that
// the decision uses current attributes.
int may_search(walk &w) {
  if (w.node) {
    if (w.node->refresh) w.node->refresh(w.node);
    if (!S_ISDIR(w.node->vi.inode.i_mode)) return -ENOTDIR;
    return generic_permission(&w.node->vi.inode, MAY_EXEC);
  }
  struct stat st;
  if (fstat(w.host.back(), &st) != 0) return -errno;
  struct inode tmp = {};
  host_inode_of(w.host.back(), &tmp, st);
  return generic_permission(&tmp, MAY_EXEC);
}

// Follows up to 8 links and returns NULL for longer chains, for links without a target and for
// nodes already removed. The result is not referenced: the caller must raise refs before it lets
// go of the tree lock.
vnode *follow_locked(vnode *n) {
  for (int depth = 0; n && n->kind == VN_LINK && depth < 8; depth++) n = n->target;
  if (!n || n->kind == VN_LINK || !n->linked) return nullptr;
  return n;
}

// Steps into child `name` of the walk's directory. Directories only, except
// that the final component of a pseudo tree may be any node (returned in *leaf).
int step(walk &w, const std::string &name) {
  if (name == ".") return 0;
  if (name == "..") {
    if (w.node) {
      vnode *old = w.node;
      {
        std::lock_guard<std::mutex> g(vfs_tree_lock());
        // At the root the parent is the node itself, so ".." cannot climb any higher. The parent
        // is referenced before old is put, as old may hold the last reference on it.
        vnode *p = old->parent ? old->parent : old;
        p->refs++;
        w.node = p;
      }
      vnode_put(old);
      return 0;
    }
    close(w.host.back());
    w.host.pop_back();
    // Leaving the outermost host directory leads back to "/" in the tree, since host directories
    // hang below the root only.
    if (w.host.empty()) w.node = vfs_root(), vnode_get(w.node);
    return 0;
  }
  int err = may_search(w);
  if (err) return err;
  if (w.node) {
    vnode *c = nullptr;
    {
      std::lock_guard<std::mutex> g(vfs_tree_lock());
      auto it = w.node->children.find(name);
      if (it != w.node->children.end()) {
        c = follow_locked(it->second);
        // An entry whose target is gone still hides a host directory of the same name.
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
    // Only "/" has the host folder behind it; a name missing elsewhere in the tree is simply
    // missing.
    if (!w.at_root()) return -ENOENT;
  }
  int fd = openat(w.host_dir(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    struct stat st;
    // A symlink is never followed: say so rather than "not a directory".
    if (e == ENOTDIR && fstatat(w.host_dir(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      e = ELOOP;
    return -e;
  }
  // The node is given up only after openat has succeeded. From here on the walk is in the host
  // area.
  if (w.node) {
    vnode_put(w.node);
    w.node = nullptr;
  }
  w.host.push_back(fd);
  return 0;
}

// Repeated and trailing slashes vanish: "/a//b/" gives "a" and "b", while "/" and the empty string
// give no components.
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

int open_fmode(int flags) {
  int acc = flags & PPC_O_ACCMODE;
  return (acc + 1) & PPC_O_ACCMODE;  // O_RDONLY -> READ, O_WRONLY -> WRITE, O_RDWR -> both, 3 -> none
}

// Truncation changes the file, so it needs write permission even when opened read-only.
int acc_mode_of(int flags) {
  static const int acc[4] = {MAY_READ, MAY_WRITE, MAY_READ | MAY_WRITE, MAY_READ | MAY_WRITE};
  int m = acc[flags & PPC_O_ACCMODE];
  if (flags & PPC_O_TRUNC) m |= MAY_WRITE;
  return m;
}

// Opens node n (referenced; the reference passes to the file or is dropped).
long open_node(vnode *n, int flags, struct file **out) {
  struct file *f = get_empty_filp();
  if (!f) {
    vnode_put(n);
    return -ENFILE;
  }
  // The creation flags matter only to the open itself and are not kept; the others, such as append
  // and non-blocking, stay for later calls.
  f->f_flags = flags & ~(PPC_O_CREAT | PPC_O_EXCL | PPC_O_TRUNC);
  f->f_mode = open_fmode(flags) | FMODE_LSEEK | FMODE_PREAD | FMODE_PWRITE;
  f->f_path.dentry = &n->vi.dentry;
  f->f_inode = &n->vi.inode;
  f->f_vnode = n;
  const struct file_operations *fops = n->vi.inode.i_fop;
  // f_op is still NULL here, so put_filp does not drop a module reference that was never obtained.
  if (fops && fops->owner && !try_module_get(fops->owner)) {
    put_filp(f);
    return -ENXIO;
  }
  f->f_op = fops;
  if (fops && fops->open) {
    int err = fops->open(&n->vi.inode, f);
    if (err) {
      // A failed open must not lead to release, hence put_filp instead of fput. It also drops the
      // reference on n.
      put_filp(f);
      return err;
    }
  }
  *out = f;
  return 0;
}

// Opens or creates name in the walk's host directory. Existing entries are checked against the
// simulated owner and mode, not the rights of the host process. Only directories and regular files
// are accepted.
long open_host(walk &w, const std::string &name, int flags, int mode, struct file **out) {
  int dfd = w.host_dir();
  if (dfd < 0) return -ENOENT;
  int hflags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
  switch (flags & PPC_O_ACCMODE) {
    case PPC_O_RDONLY: hflags |= O_RDONLY; break;
    case PPC_O_WRONLY: hflags |= O_WRONLY; break;
    default: hflags |= O_RDWR; break;
  }
  struct stat st;
  bool created = false;
  int hfd = -1;
  if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return -errno;
    if (!(flags & PPC_O_CREAT)) return -ENOENT;
    // Creating needs write and search permission on the directory.
    struct stat dst;
    if (fstat(dfd, &dst) != 0) return -errno;
    struct inode dir = {};
    host_inode_of(dfd, &dir, dst);
    if (w.node) dir = w.node->vi.inode;  // "/" itself
    int err = generic_permission(&dir, MAY_WRITE | MAY_EXEC);
    if (err) return err;
    // O_EXCL makes this fail if the name has appeared since the check, so an existing file is
    // never recorded as newly created by this task.
    hfd = openat(dfd, name.c_str(), hflags | O_CREAT | O_EXCL, 0600);
    if (hfd < 0) return -errno;
    // Sets the requested bits exactly, because the mode given to openat is reduced by the host
    // process's umask.
    fchmod(hfd, mode & 07777);
    if (fstat(hfd, &st) != 0) {
      close(hfd);
      return -errno;
    }
    {
      std::lock_guard<std::mutex> g(g_host_lock);
      // Keyed by device and inode number, so the owner is found again at the next lookup without
      // storing it on the host.
      g_host_owner[{st.st_dev, st.st_ino}] = {current->cred->fsuid, current->cred->fsgid};
    }
    created = true;
  } else {
    if ((flags & PPC_O_CREAT) && (flags & PPC_O_EXCL)) return -EEXIST;
    if (S_ISLNK(st.st_mode)) return -ELOOP;
    if (S_ISDIR(st.st_mode) && (flags & PPC_O_ACCMODE) != PPC_O_RDONLY) return -EISDIR;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return -EACCES;
  }
  vnode *n = vnode_alloc(VN_HOST, 0, 0, 0);
  n->name = name;
  n->vi.dentry.d_iname = n->name.c_str();
  host_fill_inode(n, st);
  // A new file skips the permission check, so a task can create a file with mode 0444 and still
  // write through this first descriptor.
  if (!created) {
    int err = generic_permission(&n->vi.inode, acc_mode_of(flags));
    if (err) {
      vnode_put(n);
      return err;
    }
    if (S_ISDIR(st.st_mode))
      hfd = openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    else
      hfd = openat(dfd, name.c_str(), hflags | ((flags & PPC_O_TRUNC) ? O_TRUNC : 0));
    if (hfd < 0) {
      int e = -errno;
      vnode_put(n);
      return e;
    }
  }
  n->host_fd = hfd;
  n->vi.inode.i_fop = S_ISDIR(st.st_mode) ? &dir_fops : &host_file_fops;
  return open_node(n, flags, out);
}

long do_filp_open(const char *path, int flags, int mode, struct file **out) {
  std::vector<std::string> comps = split_path(path);
  walk w;
  w.node = vfs_root();
  vnode_get(w.node);
  std::string last;
  // The last component is split off because it may not exist yet or may not be a directory. A path
  // ending in "." or ".." names a directory, so all of it is walked.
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
      if ((flags & PPC_O_ACCMODE) != PPC_O_RDONLY || (flags & PPC_O_TRUNC)) return -EISDIR;
      vnode *n = w.node;
      // The walk gives up the node, so its destructor does not drop the reference that open_node
      // takes over.
      w.node = nullptr;
      int err = generic_permission(&n->vi.inode, MAY_READ);
      if (err) {
        vnode_put(n);
        return err;
      }
      if (!n->vi.inode.i_fop) n->vi.inode.i_fop = &dir_fops;
      return open_node(n, flags, out);
    }
    std::string self = ".";
    int fd = w.host.back();
    // Moves the innermost directory into a walk of its own and opens it there as ".". Popping it
    // first keeps the descriptor from being closed twice.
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
      std::lock_guard<std::mutex> g(vfs_tree_lock());
      auto it = w.node->children.find(last);
      if (it != w.node->children.end()) {
        c = follow_locked(it->second);
        if (c) c->refs++;
        else dangling = true;
      }
    }
    // A link with a vanished target must not fall through to the host folder, where it could open
    // or create an unrelated file.
    if (dangling) return -ENOENT;
    if (!c) c = lookup_hook_follow(w.node, last);
    if (c) {
      if ((flags & PPC_O_CREAT) && (flags & PPC_O_EXCL)) {
        vnode_put(c);
        return -EEXIST;
      }
      if (c->refresh) c->refresh(c);
      struct inode *inode = &c->vi.inode;
      if (S_ISDIR(inode->i_mode) && ((flags & PPC_O_ACCMODE) != PPC_O_RDONLY || (flags & PPC_O_TRUNC))) {
        vnode_put(c);
        return -EISDIR;
      }
      // A node may bring its own check, which then replaces the generic one.
      err = c->permission ? c->permission(c, acc_mode_of(flags)) : generic_permission(inode, acc_mode_of(flags));
      if (err) {
        vnode_put(c);
        return err;
      }
      if (c->kind == VN_DIR && !inode->i_fop) inode->i_fop = &dir_fops;
      return open_node(c, flags, out);
    }
    // Files can be created in the host folder only; in a pseudo tree the attempt is refused,
    // whereas a plain open reports a missing file.
    if (!w.at_root()) return (flags & PPC_O_CREAT) ? -EACCES : -ENOENT;
  }
  return open_host(w, last, flags, mode, out);
}


}  // namespace

// Returns a copy that the caller must kfree, or NULL with the reason in *err. A name that fills
// all PPC_PATH_MAX bytes has no room for its terminator and is too long; an empty one gives
// -ENOENT.
char *getname(const char __user *filename, long *err) {
  char *name = (char *)kmalloc(PPC_PATH_MAX, GFP_KERNEL);
  if (!name) {
    *err = -ENOMEM;
    return NULL;
  }
  long len = strncpy_from_user(name, filename, PPC_PATH_MAX);
  if (len < 0) {
    *err = len;
  } else if (len == PPC_PATH_MAX) {
    *err = -ENAMETOOLONG;
  } else if (len == 0) {
    *err = -ENOENT;
  } else {
    return name;
  }
  kfree(name);
  return NULL;
}

// ---- attributes, directory listings and device nodes ----

namespace {

// Host files show as one device of their own (0:1); the pseudo trees as 0:0.
constexpr dev_t HOST_FILES_DEV = MKDEV(0, 1);

// Reports in the units of stat: a size of 1000 gives (1000 + 511) / 512 = 2 blocks. Fields not set
// here, such as the device, remain 0.
void vnode_getattr(vnode *n, struct kstat *st) {
  if (n->refresh) n->refresh(n);
  const struct inode *i = &n->vi.inode;
  *st = {};
  st->ino = i->i_ino;
  st->mode = i->i_mode;
  st->nlink = S_ISDIR(i->i_mode) ? 2 : 1;
  st->uid = i->i_uid;
  st->gid = i->i_gid;
  st->rdev = n->kind == VN_CHR ? i->i_rdev : 0;
  st->size = i->i_size;
  st->blksize = PAGE_SIZE;
  st->blocks = (u64)(i->i_size + 511) / 512;
}

// Goes by the host's own inode, link count and size, but takes the owner from the simulated table
// through host_inode_of.
void host_getattr(const struct stat &hs, struct kstat *st) {
  struct inode tmp = {};
  host_inode_of(-1, &tmp, hs);
  *st = {};
  st->ino = hs.st_ino;
  st->dev = HOST_FILES_DEV;
  st->mode = tmp.i_mode;
  st->nlink = (unsigned)hs.st_nlink;
  st->uid = tmp.i_uid;
  st->gid = tmp.i_gid;
  st->size = hs.st_size;
  st->blksize = PAGE_SIZE;
  st->blocks = (u64)hs.st_blocks;
}

// Walks to the directory holding the last component of path; *last is empty
// when the path names that directory itself.
int walk_parent(const char *path, walk &w, std::string *last) {
  std::vector<std::string> comps = split_path(path);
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
int lookup_tree_child(walk &w, const std::string &name, vnode **out, bool follow = true) {
  std::unique_lock<std::mutex> g(vfs_tree_lock());
  *out = nullptr;
  auto it = w.node->children.find(name);
  if (it == w.node->children.end()) {
    // The hook runs unlocked because it may call vfs_make_dynamic, which takes this same mutex;
    // locking it twice would hang.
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

// The names from the root down to n. Tree lock held.
std::vector<std::string> path_of_locked(const vnode *n) {
  std::vector<std::string> comps;
  for (; n && n->parent; n = n->parent) comps.push_back(n->name);
  std::reverse(comps.begin(), comps.end());
  return comps;
}

// The text of a link: its own, or the way from its directory to its target
// ("../../devices/..."), as sysfs links read.
std::string link_text_of(const vnode *l) {
  if (!l->target) return l->link_text;
  std::lock_guard<std::mutex> g(vfs_tree_lock());
  std::vector<std::string> from = path_of_locked(l->parent), to = path_of_locked(l->target);
  size_t common = 0;
  while (common < from.size() && common < to.size() && from[common] == to[common]) common++;
  std::string text;
  for (size_t i = common; i < from.size(); i++) text += "../";
  for (size_t i = common; i < to.size(); i++) text += (i > common ? "/" : "") + to[i];
  return text;
}

bool under_dev_locked(const vnode *n) {
  for (; n; n = n->parent)
    if (n == g_dev) return true;
  return false;
}

struct dir_entry {
  std::string name;
  u64 ino;
  unsigned type;
};

// The host directory's entries, sorted by name ("." and ".." left out).
int list_host_dir(int fd, std::vector<dir_entry> &out) {
  // closedir closes the descriptor it was given, so it gets a duplicate and the file's own stays
  // open. Both share one read position, which is why rewinddir is needed for a second listing.
  int dup_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) return -errno;
  DIR *d = fdopendir(dup_fd);
  if (!d) {
    close(dup_fd);
    return -errno;
  }
  rewinddir(d);
  size_t first = out.size();
  while (struct dirent *e = readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    out.push_back({.name = e->d_name, .ino = (u64)e->d_ino, .type = (unsigned)e->d_type});
  }
  closedir(d);
  // Sorting gives an unchanged directory the same order each time, which vfs_readdir_tree needs to
  // resume at an index. Entries that were in out before are not moved.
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

namespace {

// follow decides only about the last component; tree links on the way to it are followed in step.
// In the tree a link can be reported itself, but a host symlink gives -ELOOP in both modes.
long stat_path(const char *path, struct kstat *st, bool follow) {
  walk w;
  std::string last;
  int err = walk_parent(path, w, &last);
  if (err) return err;
  if (last.empty()) {
    if (w.node) {
      vnode_getattr(w.node, st);
      return 0;
    }
    struct stat hs;
    if (fstat(w.host.back(), &hs) != 0) return -errno;
    host_getattr(hs, st);
    return 0;
  }
  err = may_search(w);
  if (err) return err;
  if (w.node) {
    vnode *c;
    err = lookup_tree_child(w, last, &c, follow);
    if (err) return err;
    if (c) {
      vnode_getattr(c, st);
      vnode_put(c);
      return 0;
    }
    if (!w.at_root()) return -ENOENT;
  }
  struct stat hs;
  if (fstatat(w.host_dir(), last.c_str(), &hs, AT_SYMLINK_NOFOLLOW) != 0) return -errno;
  if (S_ISLNK(hs.st_mode)) return -ELOOP;  // host symlinks are never followed
  host_getattr(hs, st);
  return 0;
}

}  // namespace

long vfs_stat(const char *path, struct kstat *st) { return stat_path(path, st, true); }

long vfs_lstat(const char *path, struct kstat *st) { return stat_path(path, st, false); }

// size includes the terminator: a text of 12 characters with a size of 8 stores 7 characters and a
// zero byte, and returns 7. Anything that is not a link gives -EINVAL.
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
  struct stat hs;
  if (fstatat(w.host_dir(), last.c_str(), &hs, AT_SYMLINK_NOFOLLOW) != 0) return -errno;
  return -EINVAL;
}

long vfs_fstat(struct file *f, struct kstat *st) {
  vnode *n = vnode_of_file(f);
  // An open host file is asked again through its descriptor, since its size may have changed after
  // the open.
  if (n->kind != VN_HOST) {
    vnode_getattr(n, st);
    return 0;
  }
  struct stat hs;
  if (fstat(n->host_fd, &hs) != 0) return -errno;
  host_getattr(hs, st);
  return 0;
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
    // A dangling link gives an error and no node, but the name is taken all the same.
    if (err || c) return -EEXIST;
  }
  if (!w.node || w.at_root()) {
    struct stat hs;
    if (fstatat(w.host_dir(), last.c_str(), &hs, AT_SYMLINK_NOFOLLOW) == 0) return -EEXIST;
  }
  struct inode dir = {};
  if (w.node) {
    dir = w.node->vi.inode;
  } else {
    struct stat dst;
    if (fstat(w.host_dir(), &dst) != 0) return -errno;
    host_inode_of(-1, &dir, dst);
  }
  err = generic_permission(&dir, MAY_WRITE | MAY_EXEC);
  if (err) return err;
  if (!S_ISCHR(mode)) return -EPERM;
  if (!capable(CAP_MKNOD)) return -EPERM;
  bool in_dev;
  {
    std::lock_guard<std::mutex> g(vfs_tree_lock());
    in_dev = w.node && under_dev_locked(w.node);
  }
  if (!in_dev) return -EPERM;
  vnode *n = vnode_alloc(VN_CHR, S_IFCHR | (mode & S_IALLUGO), current->cred->fsuid, current->cred->fsgid);
  n->vi.inode.i_rdev = dev;
  n->vi.inode.i_fop = &def_chr_fops;
  // Tests for a duplicate again under the lock, in case the name was added since the lookup, and
  // drops n if so.
  return vfs_link_child(w.node, last.c_str(), n);
}

// Lists a directory from entry f_pos on ("." and ".." first); filler returns
// non-zero when the caller's buffer is full.
int vfs_readdir(struct file *f, filldir_t filler, void *buf) {
  vnode *n = vnode_of_file(f);
  if (!S_ISDIR(n->vi.inode.i_mode)) return -ENOTDIR;
  if (n->readdir) return n->readdir(n, f, filler, buf);
  // The tree listing returns 1 when the caller's buffer is full. That is not an error, so it
  // becomes 0, and f_pos marks where to go on.
  int err = vfs_readdir_tree(f, filler, buf);
  return err < 0 ? err : 0;
}

// Collects all entries first and only then calls filler, so the tree lock is not held while filler
// runs. f_pos is an index into this list: with 5 entries and a buffer that takes 3, it stays at 3
// and the next call begins with the fourth.
int vfs_readdir_tree(struct file *f, filldir_t filler, void *buf) {
  vnode *n = vnode_of_file(f);
  std::vector<dir_entry> entries;
  if (n->kind == VN_HOST) {
    struct stat hs;
    if (fstat(n->host_fd, &hs) != 0) return -errno;
    entries.push_back({.name = ".", .ino = (u64)hs.st_ino, .type = PPC_DT_DIR});
    entries.push_back({.name = "..", .ino = 0, .type = PPC_DT_DIR});
    int err = list_host_dir(n->host_fd, entries);
    if (err) return err;
  } else {
    std::lock_guard<std::mutex> g(vfs_tree_lock());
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

std::string vfs_path_of(vnode *n) {
  std::lock_guard<std::mutex> g(vfs_tree_lock());
  std::string path;
  for (const std::string &c : path_of_locked(n)) path += "/" + c;
  return path.empty() ? "/" : path;
}

// Searches the tree only, without the host folder and without permission checks, so it serves
// internal callers. The result is referenced, or NULL.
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
      std::lock_guard<std::mutex> g(vfs_tree_lock());
      if (c == ".") {
        next = n;
      } else if (c == "..") {
        next = n->parent ? n->parent : n;
      } else {
        auto it = n->children.find(c);
        if (it != n->children.end()) next = follow_locked(it->second);
      }
      // next is referenced before n is dropped. For "." both are the same node, and the put below
      // evens out the extra reference.
      if (next) next->refs++;
    }
    if (!next) next = follow_made_link(lookup_hook(n, c), depth);
    vnode_put(n);
    if (!next) return nullptr;
    n = next;
  }
  return n;
}

// ---- system calls ----

long sys_open(const char __user *filename, int flags, int mode) {
  struct files_struct *files = current->files;
  if (!files) return -EMFILE;
  long err = 0;
  char *name = getname(filename, &err);
  if (!name) return err;
  // The number is reserved before the file is opened, so a full table fails early, with no file
  // created or driver opened. The file is installed only when complete, so other threads cannot
  // use it half made.
  int fd = alloc_fd(files);
  if (fd >= 0) {
    struct file *f = NULL;
    err = do_filp_open(name, flags, mode, &f);
    if (err) {
      put_unused_fd(files, fd);
      fd = err;
    } else {
      fd_install(files, fd, f);
    }
  }
  kfree(name);
  return fd;
}

long sys_mknod(const char __user *filename, int mode, unsigned dev) {
  // Filters by type only; vfs_mknod then refuses all but character nodes. A mode without type bits
  // counts as valid here, as for a regular file.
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

long sys_close(unsigned int fd) {
  struct files_struct *files = current->files;
  if (!files) return -EBADF;
  // The number is free again before flush runs, so even a failing close has closed it.
  struct file *f = fd_detach(files, fd);
  if (!f) return -EBADF;
  int retval = filp_close(f, files);
  // A close must not be restarted: the descriptor is already gone, and its number may belong to
  // another file by then.
  if (retval == -ERESTARTSYS || retval == -ERESTARTNOINTR || retval == -ERESTARTNOHAND) retval = -EINTR;
  return retval;
}

namespace {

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

}  // namespace

long sys_read(unsigned int fd, char __user *buf, size_t count) {
  file_ref ref(fd);
  struct file *file = ref.f;
  if (!file) return -EBADF;
  long ret;
  if (!(file->f_mode & FMODE_READ)) {
    ret = -EBADF;
  } else if (!file->f_op || !file->f_op->read) {
    ret = -EINVAL;
  } else if (!access_ok(VERIFY_WRITE, buf, count)) {
    ret = -EFAULT;
  } else {
    if (count > MAX_RW_COUNT) count = MAX_RW_COUNT;
    // The driver works on a copy of the position, which is stored back afterwards even when the
    // call returns an error.
    loff_t pos = file->f_pos;
    ret = file->f_op->read(file, buf, count, &pos);
    file->f_pos = pos;
  }
  return ret;
}

long sys_write(unsigned int fd, const char __user *buf, size_t count) {
  file_ref ref(fd);
  struct file *file = ref.f;
  if (!file) return -EBADF;
  long ret;
  // A descriptor open for reading only gives -EBADF; a file type that has no write method gives
  // -EINVAL.
  if (!(file->f_mode & FMODE_WRITE)) {
    ret = -EBADF;
  } else if (!file->f_op || !file->f_op->write) {
    ret = -EINVAL;
  } else if (!access_ok(VERIFY_READ, buf, count)) {
    ret = -EFAULT;
  } else {
    if (count > MAX_RW_COUNT) count = MAX_RW_COUNT;
    loff_t pos = file->f_pos;
    ret = file->f_op->write(file, buf, count, &pos);
    file->f_pos = pos;
  }
  return ret;
}

long sys_lseek(unsigned int fd, long offset, unsigned int origin) {
  struct file *file = fget(fd);
  if (!file) return -EBADF;
  long retval = -EINVAL;
  if (origin <= PPC_SEEK_END) {
    loff_t (*fn)(struct file *, loff_t, int) = no_llseek;
    // A file marked as not seekable ends in no_llseek, even if its driver has an llseek method.
    if (file->f_mode & FMODE_LSEEK) {
      fn = default_llseek;
      if (file->f_op && file->f_op->llseek) fn = file->f_op->llseek;
    }
    loff_t res = fn(file, offset, origin);
    retval = (long)res;
    // Where long is narrower than loff_t, a large position does not survive the conversion. The
    // caller gets -EOVERFLOW, although the method has already run.
    if (res != (loff_t)retval) retval = -EOVERFLOW;
  }
  fput(file);
  return retval;
}

long sys_ioctl(unsigned int fd, unsigned int cmd, unsigned long arg) {
  file_ref ref(fd);
  struct file *filp = ref.f;
  if (!filp) return -EBADF;
  long error = -ENOTTY;
  switch (cmd) {
    case PPC_FIOCLEX:
    case PPC_FIONCLEX:
      error = 0;  // there is no exec to close files on
      break;
    // Changes the flag on the struct file, so it applies to every descriptor that shares this open
    // file.
    case PPC_FIONBIO: {
      int on;
      if (get_user(on, (int __user *)arg)) {
        error = -EFAULT;
        break;
      }
      if (on)
        filp->f_flags |= PPC_O_NONBLOCK;
      else
        filp->f_flags &= ~PPC_O_NONBLOCK;
      error = 0;
      break;
    }
    default:
      if (!filp->f_op) break;
      if (filp->f_op->unlocked_ioctl) {
        error = filp->f_op->unlocked_ioctl(filp, cmd, arg);
      } else if (filp->f_op->ioctl) {
        // The older ioctl method relies on the big kernel lock being held around it;
        // unlocked_ioctl does its own locking and takes precedence.
        lock_kernel();
        error = filp->f_op->ioctl(filp->f_inode, filp, cmd, arg);
        unlock_kernel();
      }
      if (error == -ENOIOCTLCMD) error = -ENOTTY;
      break;
  }
  return error;
}

// ---- poll ----

namespace {

// One registration on one wait queue. The file reference keeps the driver from releasing the
// queue's owner while the entry is still on it.
struct poll_table_entry {
  struct file *filp;
  unsigned long key;
  wait_queue_t wait;
  wait_queue_head_t *wait_address;
};

struct poll_wqueues;
// What the poll methods see: the table, with the way back to its owner.
struct poll_table_k {
  // Must come first: pollwait casts the poll_table pointer it is given back to poll_table_k.
  poll_table pt;
  poll_wqueues *owner;
};

struct poll_wqueues {
  poll_table_k table;
  // A deque, because emplace_back leaves existing elements where they are, and the wait queues
  // hold pointers into them. A vector would move them as it grows.
  std::deque<poll_table_entry> entries;
  struct task_struct *polling_task;
  int triggered;
  int error;
};

// Called by the driver's wake_up. A wakeup with a key outside the awaited events is ignored: an
// entry waiting for POLLIN is not woken by a key of POLLOUT alone. Without a key, it wakes in any
// case.
int pollwake(wait_queue_t *wait, unsigned mode, int sync, void *key) {
  poll_table_entry *entry = container_of(wait, poll_table_entry, wait);
  if (key && !((unsigned long)key & entry->key)) return 0;
  poll_wqueues *pwq = (poll_wqueues *)wait->private_;
  // Set before the wake, so a task that has not gone to sleep yet sees it and polls again.
  __atomic_store_n(&pwq->triggered, 1, __ATOMIC_SEQ_CST);
  return wake_up_state(pwq->polling_task, mode);
}

void pollwait(struct file *filp, wait_queue_head_t *wait_address, poll_table *p) {
  poll_wqueues *pwq = ((poll_table_k *)p)->owner;
  pwq->entries.emplace_back();
  poll_table_entry *entry = &pwq->entries.back();
  get_file(filp);
  entry->filp = filp;
  entry->wait_address = wait_address;
  entry->key = p->key;
  entry->wait.flags = 0;
  entry->wait.private_ = pwq;
  entry->wait.func = pollwake;
  INIT_LIST_HEAD(&entry->wait.task_list);
  add_wait_queue(wait_address, &entry->wait);
}

// Each entry leaves its queue before its file is put, since fput may run the release that frees
// the queue.
void poll_freewait(poll_wqueues *pwq) {
  for (auto &e : pwq->entries) {
    remove_wait_queue(e.wait_address, &e.wait);
    fput(e.filp);
  }
  pwq->entries.clear();
}

// A negative descriptor is skipped with revents 0, and one that is not open gives POLLNVAL. Errors
// and hangups are reported even if not asked for. With a NULL pwait the driver reports its state
// without registering a waiter.
unsigned int do_pollfd(struct pollfd_k *pollfd, poll_table *pwait) {
  unsigned int mask = 0;
  int fd = pollfd->fd;
  if (fd >= 0) {
    struct file *file = fget(fd);
    mask = POLLNVAL;
    if (file) {
      mask = DEFAULT_POLLMASK;
      if (file->f_op && file->f_op->poll) {
        if (pwait) pwait->key = (unsigned short)pollfd->events | POLLERR | POLLHUP;
        mask = file->f_op->poll(file, pwait);
      }
      mask &= (unsigned short)pollfd->events | POLLERR | POLLHUP;
      fput(file);
    }
  }
  pollfd->revents = (short)mask;
  return mask;
}

}  // namespace

long sys_poll(struct pollfd_k __user *ufds, unsigned int nfds, long timeout_msecs) {
  if (nfds > 1024) return -EINVAL;
  std::vector<struct pollfd_k> fds(nfds);
  if (nfds && copy_from_user(fds.data(), ufds, nfds * sizeof(struct pollfd_k))) return -EFAULT;

  poll_wqueues table;
  table.table.pt.qproc = pollwait;
  table.table.pt.key = ~0UL;
  table.table.owner = &table;
  table.polling_task = current;
  table.triggered = 0;
  table.error = 0;

  long timeout = timeout_msecs < 0 ? MAX_SCHEDULE_TIMEOUT
                 : timeout_msecs == 0 ? 0
                                      : (long)msecs_to_jiffies((unsigned int)min(timeout_msecs, (long)INT_MAX));
  poll_table *pt = &table.table.pt;
  int timed_out = 0;
  long count = 0;
  // A zero timeout makes a single pass that registers no waiters and never sleeps.
  if (timeout == 0) {
    pt = NULL;
    timed_out = 1;
  }
  for (;;) {
    for (auto &pfd : fds) {
      if (do_pollfd(&pfd, pt)) {
        count++;
        // With one descriptor ready the call will not sleep, so the remaining ones are only
        // queried.
        pt = NULL;
      }
    }
    // Every waiter is registered after the first pass.
    pt = NULL;
    if (!count) {
      count = table.error;
      if (signal_pending(current)) count = -EINTR;
    }
    if (count || timed_out) break;
    // The state is set before triggered is tested. A wakeup after the test then makes the task
    // runnable again, so schedule_timeout returns instead of sleeping through the event.
    set_current_state(TASK_INTERRUPTIBLE);
    if (!__atomic_load_n(&table.triggered, __ATOMIC_SEQ_CST)) {
      timeout = schedule_timeout(timeout);
      // The loop still makes one more pass, so an event that arrives together with the timeout is
      // reported.
      if (!timeout) timed_out = 1;
    }
    __set_current_state(TASK_RUNNING);
    // Cleared before the next pass, so a wakeup during that pass is noticed before the next sleep.
    __atomic_store_n(&table.triggered, 0, __ATOMIC_SEQ_CST);
  }
  poll_freewait(&table);
  if (count < 0) return count;
  for (unsigned int i = 0; i < nfds; i++)
    if (put_user(fds[i].revents, &ufds[i].revents)) return -EFAULT;
  return count;
}

// ---- memory mappings ----

long sys_mmap(unsigned long addr, size_t len, unsigned long prot, unsigned long flags, unsigned long fd,
              unsigned long off) {
  // The offset counts bytes but is handed on in pages, so it must be a multiple of the page size.
  if (off & ~PAGE_MASK) return -EINVAL;
  struct file *file = NULL;
  if (!(flags & PPC_MAP_ANONYMOUS)) {
    file = fget((unsigned int)fd);
    if (!file) return -EBADF;
  }
  struct mm_struct *mm = current->mm;
  long retval = -ENOMEM;
  if (mm) {
    // The mapping list is changed under the semaphore held for writing; do_mmap_pgoff and
    // do_munmap are both called that way here.
    down_write(&mm->mmap_sem);
    retval = (long)do_mmap_pgoff(file, addr, len, prot, flags, off >> PAGE_SHIFT);
    up_write(&mm->mmap_sem);
  }
  // Drops only the reference taken by fget above; an anonymous mapping has no file.
  if (file) fput(file);
  return retval;
}

long sys_munmap(unsigned long addr, size_t len) {
  struct mm_struct *mm = current->mm;
  if (!mm) return -EINVAL;
  down_write(&mm->mmap_sem);
  long ret = do_munmap(mm, addr, len);
  up_write(&mm->mmap_sem);
  return ret;
}

// ---- helpers shared with the pseudo file systems ----

char *kvasprintf_k(const char *fmt, va_list ap) {
  va_list aq;
  va_copy(aq, ap);
  int len = vsnprintf(NULL, 0, fmt, aq);
  va_end(aq);
  if (len < 0) return NULL;
  char *p = (char *)kmalloc(len + 1, GFP_KERNEL);
  if (p) vsnprintf(p, len + 1, fmt, ap);
  return p;
}
