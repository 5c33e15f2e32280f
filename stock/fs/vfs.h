#pragma once
// The name space shared by the VFS, sysfs, procfs, sysctl, the character
// device layer and the driver core. Not for modules.
#include <atomic>
#include <map>
#include <string>

#include "kernel/host/host.h"
#include "linux/device.h"
#include "linux/fs.h"
#include "linux/mutex.h"
#include "linux/spinlock.h"

#ifndef S_ISDIR
#define S_ISDIR(m) (((m) & S_IFMT) == S_IFDIR)
#define S_ISREG(m) (((m) & S_IFMT) == S_IFREG)
#define S_ISCHR(m) (((m) & S_IFMT) == S_IFCHR)
#define S_ISLNK(m) (((m) & S_IFMT) == S_IFLNK)
#endif

// Internal f_mode bits, with the values Linux gives them.
#define FMODE_LSEEK 0x4
#define FMODE_PREAD 0x8
#define FMODE_PWRITE 0x10

enum vnode_kind { VN_DIR, VN_CHR, VN_PSEUDO, VN_LINK, VN_HOST };

struct vnode;
// The inode and dentry drivers see, with the way back to their node.
struct vinode {
  struct inode inode;
  struct dentry dentry;
  struct vnode *vn;
};

// One node of the tree: a directory, a character device node, a pseudo file
// (sysfs attribute, proc entry, sysctl entry), a symlink of the pseudo trees,
// or an open host file. It carries the inode and dentry that drivers see.
struct vnode {
  std::string name;
  vnode_kind kind = VN_DIR;
  vnode *parent = nullptr;           // holds a reference on the parent
  std::map<std::string, vnode *> children;
  vnode *target = nullptr;           // symlink target (referenced)
  // The text of a symlink made up by a lookup hook (no target node): a path
  // relative to the link's directory, or absolute.
  std::string link_text;
  vinode vi = {};
  const struct file_operations *fops = nullptr;  // pseudo files
  void *priv = nullptr;              // the owning subsystem's data
  int refs = 1;                      // under the tree lock
  bool linked = false;               // present in its parent's children
  // Calls in progress into the owner (sysfs show/store, proc handlers); a
  // negative value once the node is deactivated.
  std::atomic<int> active{0};
  wait_queue_head_t active_wait;     // vnode_deactivate waits here for the last call
  void (*refresh)(vnode *) = nullptr;   // pulls mode/owner from the owner's record
  void (*destroy)(vnode *) = nullptr;   // frees priv when the last reference goes
  int (*permission)(vnode *, int mask) = nullptr;  // replaces generic_permission
  // Names a directory makes up on demand (procfs's per-process directories):
  // the child, referenced and holding a reference on dir, or NULL.
  vnode *(*lookup)(vnode *dir, const char *name) = nullptr;
  // Lists a directory whose entries are made up (procfs): from f->f_pos on,
  // through filler, advancing f_pos past each entry taken; 0 or -errno.
  int (*readdir)(vnode *dir, struct file *f, int (*filler)(void *, const char *, int, loff_t, u64, unsigned int),
                 void *buf) = nullptr;
  const void *hook_ops = nullptr;   // what lookup and readdir serve (the owner's)
  int host_fd = -1;                  // VN_HOST
};

// Scoped holds of the kernel's own locks; unlock() lets go early.
struct mutex_guard {
  struct mutex *m;
  explicit mutex_guard(struct mutex *lock) : m(lock) { mutex_lock(m); }
  ~mutex_guard() {
    if (m) mutex_unlock(m);
  }
  void unlock() {
    mutex_unlock(m);
    m = nullptr;
  }
  mutex_guard(const mutex_guard &) = delete;
  mutex_guard &operator=(const mutex_guard &) = delete;
};
struct spin_guard {
  spinlock_t *l;
  explicit spin_guard(spinlock_t *lock) : l(lock) { spin_lock(l); }
  ~spin_guard() {
    if (l) spin_unlock(l);
  }
  void unlock() {
    spin_unlock(l);
    l = nullptr;
  }
  spin_guard(const spin_guard &) = delete;
  spin_guard &operator=(const spin_guard &) = delete;
};

// The tree lock (dcache_lock) protects children maps, links and reference
// counts; a spinlock: nothing sleeps or calls the host under it.
spinlock_t *vfs_tree_lock();
vnode *vfs_root(void);
vnode *vfs_dev_dir(void);
vnode *vfs_sys_dir(void);
vnode *vfs_proc_dir(void);

vnode *vnode_alloc(vnode_kind kind, umode_t mode, uid_t uid, gid_t gid);
void vnode_get(vnode *n);
void vnode_put(vnode *n);
// Links n (with its initial reference, which the tree then holds) under parent:
// 0 or -EEXIST (n is then freed).
int vfs_link_child(vnode *parent, const char *name, vnode *n);
// The child of dir named name, referenced, or NULL.
vnode *vfs_lookup_child(vnode *dir, const char *name);
// A node made up by a lookup hook: not linked, holding a reference on parent;
// freed (with priv, by destroy) when its last reference goes.
vnode *vfs_make_dynamic(vnode *parent, const char *name, vnode *n);
// A tree of its own below parent, not among parent's children, that only a
// lookup hook hands out (a namespace's /proc/net): linked, so that entries can
// be linked below it, until vfs_remove; the caller holds its first reference.
vnode *vfs_make_detached(vnode *parent, const char *name, vnode *n);
// Unlinks n and everything below it, deactivates the pseudo files (waiting for
// calls in progress) and drops the tree's references.
void vfs_remove(vnode *n);
// Convenience: a subdirectory (mode 0755 root) that already exists or is made now
// (not referenced: valid while it stays linked).
vnode *vfs_mkdir_p(vnode *dir, const char *name, umode_t mode);

// Active references on pseudo files.
bool vnode_get_active(vnode *n);
void vnode_put_active(vnode *n);
void vnode_deactivate(vnode *n);

static inline vnode *vnode_of_inode(const struct inode *inode) { return ((const vinode *)inode)->vn; }
static inline vnode *vnode_of_file(const struct file *f) { return (vnode *)f->f_vnode; }

// A path from user space in kmalloc'd memory (kfree it), or NULL and *err.
char *getname(const char __user *filename, long *err);

// stat (stat.cpp), mknod and readlink (namei.cpp) and getdents (readdir.cpp) on
// the tree. struct kstat is what stat reports about a file before it is laid
// out for user space. (Not in a linux/stat.h: the C library's <sys/stat.h>
// includes a header of that name.)
struct kstat {
  unsigned long long ino;
  dev_t dev;
  umode_t mode;
  unsigned int nlink;
  uid_t uid;
  gid_t gid;
  dev_t rdev;
  loff_t size;
  unsigned long blksize;
  unsigned long long blocks;
};
long vfs_stat(const char *path, struct kstat *st);
// stat of the path itself when its last component is a symlink.
long vfs_lstat(const char *path, struct kstat *st);
// The text of the symlink `path` names, NUL-terminated in buf (size bytes):
// its length, -EINVAL when it is not a symlink, or another -errno.
long vfs_readlink(const char *path, char *buf, size_t size);
long vfs_fstat(struct file *f, struct kstat *st);
long vfs_mknod(const char *path, umode_t mode, dev_t dev);
int vfs_readdir(struct file *f, int (*filler)(void *, const char *, int, loff_t, u64, unsigned int), void *buf);
// The listing of a tree directory's own children ("." and ".." first), from
// f_pos on: 0 when every entry was taken, 1 when the filler stopped it, or -errno.
int vfs_readdir_tree(struct file *f, int (*filler)(void *, const char *, int, loff_t, u64, unsigned int), void *buf);
// The directory entry type of an inode mode (PPC_DT_DIR, PPC_DT_REG, ...).
unsigned vfs_dtype_of_mode(umode_t mode);

// Resolves an absolute path inside the pseudo trees to a node (referenced).
vnode *vfs_lookup_path(const char *path);
// The absolute path of a node of the tree ("/dev/vpktdrv").
std::string vfs_path_of(vnode *n);

// The character device layer (chrdev.cpp).
extern const struct file_operations def_chr_fops;
void chrdev_put_file_cdev(struct cdev *p);
// Records the cdev an open file holds (dropped on its last fput).
void file_set_cdev(struct file *f, struct cdev *p);

// sysfs (sysfs.cpp)
int sysfs_create_dir_node(struct kobject *kobj, vnode *parent);
void sysfs_remove_dir_node(struct kobject *kobj);
int sysfs_add_file_to(vnode *dir, struct kobject *kobj, const struct attribute *attr, umode_t mode);


// Kernel printf into kmalloc'd memory.
char *kvasprintf_k(const char *fmt, va_list ap);
