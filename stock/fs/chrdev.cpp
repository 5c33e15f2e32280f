// Character devices: device number regions, the cdev map that an open of a
// device node looks up, and the directories and nodes of /dev that devtmpfs
// makes and removes.
#include <vector>

#include "fs/vfs.h"
#include "fs/fs.h"
#include "linux/cdev.h"
#include "linux/export.h"
#include "linux/module.h"
#include "linux/slab.h"
#include "sim/sim.h"

// Keeps two separate tables: one reserves ranges of device numbers, the other maps numbers to the
// cdev that serves them. Reserving a range does not make it openable; an open consults only the
// cdev map, which cdev_add fills and cdev_del empties. A successful lookup takes a reference on
// the cdev and swaps the file's operations for the driver's. The last reference to go runs a
// release that clears the cdev from the inodes under /dev. chrdevs_lock guards the reservations
// and cdev_lock the map. The /dev helpers at the end create nodes whose open leads into that
// lookup.
#define CHRDEV_MAJOR_MAX 255

namespace {

struct char_device_struct {
  unsigned int major;
  unsigned int baseminor;
  int minorct;
  char name[64];
  struct cdev *cdev;  // set by register_chrdev
};

// The device tables are never destroyed: a board thread may still open a
// device while the process exits.
DEFINE_MUTEX(chrdevs_lock);
constinit never_destroyed<std::vector<char_device_struct *>> g_chrdevs_store;
std::vector<char_device_struct *> &g_chrdevs = g_chrdevs_store.v;

// Covers the numbers from dev up to but not including dev + range. The entry takes no reference of
// its own: it relies on the creator's, which cdev_del drops only after removing the entry.
struct cdev_probe {
  dev_t dev;
  unsigned long range;
  struct cdev *p;
};
DEFINE_SPINLOCK(cdev_lock);
constinit never_destroyed<std::vector<cdev_probe>> g_cdev_map_store;
std::vector<cdev_probe> &g_cdev_map = g_cdev_map_store.v;

char_device_struct *__register_chrdev_region(unsigned int major, unsigned int baseminor, int minorct,
                                             const char *name) {
  mutex_guard g(&chrdevs_lock);
  // Major 0 asks for a free one, searched from 254 down to 1. A major with even one reserved range
  // counts as used, whatever minors remain.
  if (major == 0) {
    unsigned int i;
    for (i = CHRDEV_MAJOR_MAX - 1; i > 0; i--) {
      bool used = false;
      for (auto *cd : g_chrdevs)
        if (cd->major == i) used = true;
      if (!used) break;
    }
    if (i == 0) return (char_device_struct *)ERR_PTR(-EBUSY);
    major = i;
  }
  for (auto *cd : g_chrdevs) {
    if (cd->major != major) continue;
    unsigned long old_lo = cd->baseminor, old_hi = cd->baseminor + cd->minorct;
    unsigned long new_lo = baseminor, new_hi = (unsigned long)baseminor + minorct;
    // The ranges are half-open, so neighbours do not clash: with minors 0 to 255 taken, a range
    // starting at 256 fits, while one starting at 255 gets -EBUSY.
    if (new_lo < old_hi && old_lo < new_hi) return (char_device_struct *)ERR_PTR(-EBUSY);
  }
  char_device_struct *cd = (char_device_struct *)kzalloc(sizeof(*cd), GFP_KERNEL);
  if (!cd) return (char_device_struct *)ERR_PTR(-ENOMEM);
  cd->major = major;
  cd->baseminor = baseminor;
  cd->minorct = minorct;
  strlcpy(cd->name, name ? name : "", sizeof(cd->name));
  g_chrdevs.push_back(cd);
  return cd;
}

// Only an exact match of major, first minor and count is removed, so part of a range cannot be
// given back. The entry passes to the caller, who frees it; NULL means there was none.
char_device_struct *__unregister_chrdev_region(unsigned major, unsigned baseminor, int minorct) {
  mutex_guard g(&chrdevs_lock);
  for (auto it = g_chrdevs.begin(); it != g_chrdevs.end(); ++it) {
    char_device_struct *cd = *it;
    if (cd->major == major && cd->baseminor == baseminor && cd->minorct == minorct) {
      g_chrdevs.erase(it);
      return cd;
    }
  }
  return NULL;
}

// Clears the inodes that still point at a cdev that is going away.
void cd_forget_tree(vnode *dir, struct cdev *p) {
  for (auto &c : dir->children) {
    vnode *n = c.second;
    if (n->kind == VN_CHR && n->vi.inode.i_cdev == p) n->vi.inode.i_cdev = NULL;
    if (n->kind == VN_DIR) cd_forget_tree(n, p);
  }
}

void cdev_purge(struct cdev *p) {
  vnode *dev = vfs_dev_dir();
  spin_guard g(vfs_tree_lock());
  cd_forget_tree(dev, p);
}

// For a cdev set up by cdev_init, whose memory belongs to its owner: the inodes are cleared but
// nothing is freed.
void cdev_default_release(struct kobject *kobj) {
  struct cdev *p = container_of(kobj, struct cdev, kobj);
  cdev_purge(p);
}

// For a cdev from cdev_alloc. The purge must come before the kfree, or inodes would keep pointing
// at freed memory.
void cdev_dynamic_release(struct kobject *kobj) {
  struct cdev *p = container_of(kobj, struct cdev, kobj);
  cdev_purge(p);
  kfree(p);
}

struct kobj_type ktype_cdev_default = {
    .release = cdev_default_release,
};
struct kobj_type ktype_cdev_dynamic = {
    .release = cdev_dynamic_release,
};

// Opening a character device node: find the cdev registered for the node's
// number and hand the file to its file operations.
int chrdev_open(struct inode *inode, struct file *filp) {
  struct cdev *p = NULL;
  const struct file_operations *fops = NULL;
  {
    spin_guard g(&cdev_lock);
    unsigned long best = ~0UL;
    for (auto &pr : g_cdev_map) {
      // The narrowest range holding the number wins: a one-number entry beats a 256-number entry
      // around it, and between equal ranges the earlier one stays. The >= test comes first because
      // the unsigned subtraction would wrap for a smaller number.
      if (inode->i_rdev >= pr.dev && (unsigned long)(inode->i_rdev - pr.dev) < pr.range && pr.range < best) {
        best = pr.range;
        p = pr.p;
      }
    }
    if (!p) return -ENXIO;
    fops = p->ops;
    if (!fops || (fops->owner && !try_module_get(fops->owner))) return -ENXIO;
    // Taken while cdev_lock is held: cdev_del removes the entry under the same lock before its own
    // put, so a cdev found here still has a reference.
    kobject_get(&p->kobj);
    inode->i_cdev = p;
  }
  file_set_cdev(filp, p);
  filp->f_op = fops;  // def_chr_fops holds no module reference
  if (fops->open) return fops->open(inode, filp);
  return 0;
}

}  // namespace

const struct file_operations def_chr_fops = {.open = chrdev_open};

// Drops one reference, the counterpart of the kobject_get in chrdev_open. If cdev_del has already
// run, this may be the last one and start the release.
void chrdev_put_file_cdev(struct cdev *p) { kobject_put(&p->kobj); }

void chrdev_init(void) { vfs_dev_dir(); }

EXPORT_SYMBOL(register_chrdev_region);
int register_chrdev_region(dev_t from, unsigned count, const char *name) {
  dev_t to = from + count;
  dev_t n, next;
  for (n = from; n < to; n = next) {
    // A range may run over several majors and is reserved one major at a time. Five numbers
    // starting two before the end of major 10 become two in major 10 and three in major 11.
    next = MKDEV(MAJOR(n) + 1, 0);
    if (next > to) next = to;
    char_device_struct *cd = __register_chrdev_region(MAJOR(n), MINOR(n), next - n, name);
    if (IS_ERR(cd)) {
      // Undoes only the pieces before the one that failed. The split is repeated exactly, since a
      // piece is found again only by its exact start and count.
      to = n;
      for (n = from; n < to; n = next) {
        next = MKDEV(MAJOR(n) + 1, 0);
        kfree(__unregister_chrdev_region(MAJOR(n), MINOR(n), next - n));
      }
      return PTR_ERR(cd);
    }
  }
  return 0;
}

EXPORT_SYMBOL(alloc_chrdev_region);
// Passing major 0 on requests a dynamic major. The first number is stored in *dev only on success.
int alloc_chrdev_region(dev_t *dev, unsigned baseminor, unsigned count, const char *name) {
  char_device_struct *cd = __register_chrdev_region(0, baseminor, count, name);
  if (IS_ERR(cd)) return PTR_ERR(cd);
  *dev = MKDEV(cd->major, cd->baseminor);
  return 0;
}

EXPORT_SYMBOL(unregister_chrdev_region);
void unregister_chrdev_region(dev_t from, unsigned count) {
  dev_t to = from + count;
  dev_t n, next;
  for (n = from; n < to; n = next) {
    next = MKDEV(MAJOR(n) + 1, 0);
    if (next > to) next = to;
    kfree(__unregister_chrdev_region(MAJOR(n), MINOR(n), next - n));
  }
}

// Reserves minors 0 to 255 and serves them all with one cdev. A caller that named its major gets 0
// on success; one that passed 0 gets the chosen major, 254 if none is in use.
EXPORT_SYMBOL(register_chrdev);
int register_chrdev(unsigned int major, const char *name, const struct file_operations *fops) {
  char_device_struct *cd = __register_chrdev_region(major, 0, 256, name);
  if (IS_ERR(cd)) return PTR_ERR(cd);
  int err = -ENOMEM;
  struct cdev *cdev = cdev_alloc();
  if (!cdev) goto out2;
  cdev->owner = fops->owner;
  cdev->ops = fops;
  kobject_set_name(&cdev->kobj, "%s", name);
  err = cdev_add(cdev, MKDEV(cd->major, 0), 256);
  if (err) goto out;
  cd->cdev = cdev;
  return major ? 0 : cd->major;
out:
  // The cdev came from cdev_alloc, so this put frees it through its release.
  kobject_put(&cdev->kobj);
out2:
  kfree(__unregister_chrdev_region(cd->major, 0, 256));
  return err;
}

EXPORT_SYMBOL(unregister_chrdev);
void unregister_chrdev(unsigned int major, const char *name) {
  char_device_struct *cd = __unregister_chrdev_region(major, 0, 256);
  // The cdev is NULL when the range was reserved without register_chrdev; then only the
  // reservation is dropped.
  if (cd && cd->cdev) cdev_del(cd->cdev);
  kfree(cd);
}

EXPORT_SYMBOL(cdev_init);
void cdev_init(struct cdev *cdev, const struct file_operations *fops) {
  // Wipes the whole structure, so fields such as owner have to be set after this call.
  memset(cdev, 0, sizeof *cdev);
  INIT_LIST_HEAD(&cdev->list);
  kobject_init(&cdev->kobj, &ktype_cdev_default);
  cdev->ops = fops;
}

// The ops are left NULL for the caller to fill in; until then an open that finds this cdev fails
// with -ENXIO.
EXPORT_SYMBOL(cdev_alloc);
struct cdev *cdev_alloc(void) {
  struct cdev *p = (struct cdev *)kzalloc(sizeof(struct cdev), GFP_KERNEL);
  if (p) {
    INIT_LIST_HEAD(&p->list);
    kobject_init(&p->kobj, &ktype_cdev_dynamic);
  }
  return p;
}

EXPORT_SYMBOL(cdev_add);
int cdev_add(struct cdev *p, dev_t dev, unsigned count) {
  p->dev = dev;
  p->count = count;
  if (!count) return -EINVAL;
  spin_guard g(&cdev_lock);
  // The device can be opened from this moment, so the cdev must be fully set up before the call.
  // Overlap with other entries is not checked; chrdev_open settles it by range size.
  g_cdev_map.push_back({.dev = dev, .range = count, .p = p});
  return 0;
}

EXPORT_SYMBOL(cdev_del);
// The whole map is walked because one cdev may have been added for several ranges. The final put
// waits until the spinlock is released, as it can run the release, which walks /dev under the tree
// lock.
void cdev_del(struct cdev *p) {
  {
    spin_guard g(&cdev_lock);
    for (auto it = g_cdev_map.begin(); it != g_cdev_map.end();) {
      if (it->p == p)
        it = g_cdev_map.erase(it);
      else
        ++it;
    }
  }
  // Open files keep their own reference; the release runs after the last close.
  kobject_put(&p->kobj);
}

// ---- /dev: the directories and nodes devtmpfs makes (drivers/devtmpfs.cpp) ----

namespace {
// The node `name` names under /dev, referenced, or NULL.
vnode *dev_lookup(const char *name) {
  std::string path = std::string("/dev/") + name;
  return vfs_lookup_path(path.c_str());
}
}  // namespace

int vfs_dev_mkdir(const char *name) {
  vnode *dir = vfs_dev_dir();
  std::string path = name;
  size_t slash = path.rfind('/');
  vnode *parent = NULL;
  // For "bus/usb" the parent /dev/bus must already exist, and only "usb" is created in it. The
  // looked-up parent carries a reference that is put back below.
  if (slash != std::string::npos) {
    parent = dev_lookup(path.substr(0, slash).c_str());
    if (!parent) return -ENOENT;
    dir = parent;
  }
  int err = vfs_mkdir_p(dir, path.substr(slash == std::string::npos ? 0 : slash + 1).c_str(), 0755) ? 0 : -ENOTDIR;
  if (parent) vnode_put(parent);
  return err;
}

int vfs_dev_mknod(const char *name, umode_t mode, dev_t devt) {
  std::string path = name;
  size_t slash = path.rfind('/');
  std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  // A name ending in a slash leaves no leaf to create.
  if (leaf.empty()) return -EINVAL;
  vnode *dir = vfs_dev_dir(), *parent = NULL;
  if (slash != std::string::npos) {
    parent = dev_lookup(path.substr(0, slash).c_str());
    if (!parent) return -ENOENT;
    if (parent->kind != VN_DIR) {
      vnode_put(parent);
      return -ENOTDIR;
    }
    dir = parent;
  }
  // The mask drops any type bits in mode, so the node is a character device whatever the caller
  // passes. No cdev needs to exist yet; the number is looked up at each open.
  vnode *n = vnode_alloc(VN_CHR, S_IFCHR | (mode & S_IALLUGO), 0, 0);
  n->vi.inode.i_rdev = devt;
  n->vi.inode.i_fop = &def_chr_fops;
  int err = vfs_link_child(dir, leaf.c_str(), n);
  if (parent) vnode_put(parent);
  return err;
}

int vfs_dev_unlink(const char *name, dev_t devt) {
  vnode *n = dev_lookup(name);
  if (!n) return -ENOENT;
  int err = -ENOENT;
  // The number must match as well as the name, so a node that has since been replaced by another
  // device's is left alone and reported as -ENOENT.
  if (n->kind == VN_CHR && n->vi.inode.i_rdev == devt) {
    vfs_remove(n);
    err = 0;
  }
  vnode_put(n);
  return err;
}

int vfs_dev_rmdir(const char *name) {
  vnode *n = dev_lookup(name);
  if (!n) return -ENOENT;
  int err = 0;
  // /dev itself is refused here with the same error as a node that is no directory.
  if (n->kind != VN_DIR || n == vfs_dev_dir()) {
    err = -ENOTDIR;
  } else {
    spin_guard g(vfs_tree_lock());
    // A directory that has already been unlinked gives -ENOTEMPTY too, just like one with
    // children.
    if (!n->children.empty() || !n->linked) err = -ENOTEMPTY;
  }
  if (!err) vfs_remove(n);
  vnode_put(n);
  return err;
}

// udev rules: a test sets a node's owner and mode as a rule would.
int sim_dev_chmod(const char *path, umode_t mode, uid_t uid, gid_t gid) {
  vnode *n = vfs_lookup_path(path);
  if (!n) return -ENOENT;
  {
    spin_guard g(vfs_tree_lock());
    // Keeps the file type and replaces only the permission bits: 020600 with mode 0660 becomes
    // 020660.
    n->vi.inode.i_mode = (n->vi.inode.i_mode & S_IFMT) | (mode & S_IALLUGO);
    n->vi.inode.i_uid = uid;
    n->vi.inode.i_gid = gid;
  }
  vnode_put(n);
  return 0;
}
