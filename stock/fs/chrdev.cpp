// Character devices: device number regions, the cdev map that an open of a
// device node looks up, misc devices, and the /dev nodes that the driver core
// creates as devtmpfs does.
#include <vector>

#include "fs/vfs.h"
#include "fs/fs.h"
#include "drivers/base.h"
#include "linux/cdev.h"
#include "linux/export.h"
#include "linux/miscdevice.h"
#include "linux/module.h"
#include "linux/proc_fs.h"
#include "linux/seq_file.h"
#include "linux/slab.h"
#include "sim/sim.h"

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

void cdev_default_release(struct kobject *kobj) {
  struct cdev *p = container_of(kobj, struct cdev, kobj);
  cdev_purge(p);
}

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
      if (inode->i_rdev >= pr.dev && (unsigned long)(inode->i_rdev - pr.dev) < pr.range && pr.range < best) {
        best = pr.range;
        p = pr.p;
      }
    }
    if (!p) return -ENXIO;
    fops = p->ops;
    if (!fops || (fops->owner && !try_module_get(fops->owner))) return -ENXIO;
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

void chrdev_put_file_cdev(struct cdev *p) { kobject_put(&p->kobj); }

void chrdev_init(void) { vfs_dev_dir(); }

EXPORT_SYMBOL(register_chrdev_region);
int register_chrdev_region(dev_t from, unsigned count, const char *name) {
  dev_t to = from + count;
  dev_t n, next;
  for (n = from; n < to; n = next) {
    next = MKDEV(MAJOR(n) + 1, 0);
    if (next > to) next = to;
    char_device_struct *cd = __register_chrdev_region(MAJOR(n), MINOR(n), next - n, name);
    if (IS_ERR(cd)) {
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
  kobject_put(&cdev->kobj);
out2:
  kfree(__unregister_chrdev_region(cd->major, 0, 256));
  return err;
}

EXPORT_SYMBOL(unregister_chrdev);
void unregister_chrdev(unsigned int major, const char *name) {
  char_device_struct *cd = __unregister_chrdev_region(major, 0, 256);
  if (cd && cd->cdev) cdev_del(cd->cdev);
  kfree(cd);
}

EXPORT_SYMBOL(cdev_init);
void cdev_init(struct cdev *cdev, const struct file_operations *fops) {
  memset(cdev, 0, sizeof *cdev);
  INIT_LIST_HEAD(&cdev->list);
  kobject_init(&cdev->kobj, &ktype_cdev_default);
  cdev->ops = fops;
}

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
  g_cdev_map.push_back({.dev = dev, .range = count, .p = p});
  return 0;
}

EXPORT_SYMBOL(cdev_del);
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

// ---- /dev nodes ----

int devtmpfs_create_node(const char *name, dev_t devt) {
  if (sim_fault_should_fail(SIM_FAULT_NODE)) return -ENOMEM;
  vnode *dir = vfs_dev_dir();
  std::string path = name;
  size_t start = 0, slash;
  while ((slash = path.find('/', start)) != std::string::npos) {
    std::string comp = path.substr(start, slash - start);
    if (!comp.empty()) {
      dir = vfs_mkdir_p(dir, comp.c_str(), 0755);
      if (!dir) return -ENOTDIR;
    }
    start = slash + 1;
  }
  std::string leaf = path.substr(start);
  if (leaf.empty()) return -EINVAL;
  vnode *n = vnode_alloc(VN_CHR, S_IFCHR | 0600, 0, 0);
  n->vi.inode.i_rdev = devt;
  n->vi.inode.i_fop = &def_chr_fops;
  return vfs_link_child(dir, leaf.c_str(), n);
}

void devtmpfs_delete_node(const char *name, dev_t devt) {
  std::string path = std::string("/dev/") + name;
  vnode *n = vfs_lookup_path(path.c_str());
  if (!n) return;
  vnode *parent = NULL;
  if (n->kind == VN_CHR && n->vi.inode.i_rdev == devt) {
    {
      spin_guard g(vfs_tree_lock());
      parent = n->parent;
      if (parent) parent->refs++;
    }
    vfs_remove(n);
  }
  vnode_put(n);
  // Drop the directories that were made for the node and are now empty.
  vnode *devdir = vfs_dev_dir();
  while (parent && parent != devdir) {
    vnode *up = NULL;
    bool empty;
    {
      spin_guard g(vfs_tree_lock());
      empty = parent->children.empty() && parent->linked;
      up = parent->parent;
      if (up) up->refs++;
    }
    if (empty) vfs_remove(parent);
    vnode_put(parent);
    parent = empty ? up : NULL;
    if (!empty) vnode_put(up);
  }
  if (parent) vnode_put(parent);
}

// udev rules: a test sets a node's owner and mode as a rule would.
int sim_dev_chmod(const char *path, umode_t mode, uid_t uid, gid_t gid) {
  vnode *n = vfs_lookup_path(path);
  if (!n) return -ENOENT;
  {
    spin_guard g(vfs_tree_lock());
    n->vi.inode.i_mode = (n->vi.inode.i_mode & S_IFMT) | (mode & S_IALLUGO);
    n->vi.inode.i_uid = uid;
    n->vi.inode.i_gid = gid;
  }
  vnode_put(n);
  return 0;
}

// ---- misc devices ----

#define DYNAMIC_MINORS 64

namespace {
DEFINE_MUTEX(misc_mtx);
LIST_HEAD(misc_list);
unsigned char misc_minors[DYNAMIC_MINORS / 8];
struct dev_class *misc_class;

// The driver core's lock for a scope, taken before the misc lock.
struct core_lock {
  core_lock() { driver_core_lock(); }
  ~core_lock() { driver_core_unlock(); }
};

bool misc_listed(struct miscdevice *misc) {
  struct miscdevice *c;
  list_for_each_entry(c, &misc_list, list) if (c == misc) return true;
  return false;
}

int misc_open(struct inode *inode, struct file *file) {
  int minor = iminor(inode);
  const struct file_operations *new_fops = NULL, *old_fops;
  {
    mutex_guard g(&misc_mtx);
    struct miscdevice *c;
    list_for_each_entry(c, &misc_list, list) {
      if (c->minor == minor) {
        new_fops = c->fops;
        if (new_fops && new_fops->owner && !try_module_get(new_fops->owner)) new_fops = NULL;
        break;
      }
    }
  }
  if (!new_fops) return -ENODEV;
  int err = 0;
  old_fops = file->f_op;
  file->f_op = new_fops;
  if (file->f_op->open) {
    err = file->f_op->open(inode, file);
    if (err) {
      if (new_fops->owner) module_put(new_fops->owner);
      file->f_op = old_fops;
      if (old_fops && old_fops->owner) __module_get(old_fops->owner);
    }
  }
  if (old_fops && old_fops->owner) module_put(old_fops->owner);
  return err;
}

const struct file_operations misc_fops = {.open = misc_open};

const char *misc_devnode(struct device *dev) {
  struct miscdevice *c = (struct miscdevice *)dev_get_drvdata(dev);
  return c ? c->nodename : NULL;
}

int misc_seq_show(struct seq_file *seq, void *v) {
  mutex_guard g(&misc_mtx);
  struct miscdevice *p;
  list_for_each_entry(p, &misc_list, list) seq_printf(seq, "%3i %s\n", p->minor, p->name ? p->name : "");
  return 0;
}

int misc_seq_open(struct inode *inode, struct file *file) { return single_open(file, misc_seq_show, NULL); }

const struct file_operations misc_proc_fops = {
    .owner = NULL,
    .llseek = seq_lseek,
    .read = seq_read,
    .write = NULL,
    .poll = NULL,
    .ioctl = NULL,
    .unlocked_ioctl = NULL,
    .compat_ioctl = NULL,
    .mmap = NULL,
    .open = misc_seq_open,
    .flush = NULL,
    .release = single_release,
};
}  // namespace

void misc_init(void) {
  if (misc_class) return;
  proc_create("misc", 0, NULL, &misc_proc_fops);
  misc_class = class_create(THIS_MODULE, "misc");
  if (IS_ERR(misc_class)) {
    misc_class = NULL;
    printk(KERN_ERR "misc: cannot create the misc class\n");
    return;
  }
  class_set_devnode(misc_class, misc_devnode);
  if (register_chrdev(MISC_MAJOR, "misc", &misc_fops))
    printk(KERN_ERR "unable to get major %d for misc devices\n", MISC_MAJOR);
}

EXPORT_SYMBOL(misc_register);
int misc_register(struct miscdevice *misc) {
  struct miscdevice *c;
  dev_t dev;
  int err = 0;
  bool dynamic = misc->minor == MISC_DYNAMIC_MINOR;

  if (!misc_class) return -ENODEV;
  core_lock core;
  mutex_guard g(&misc_mtx);
  list_for_each_entry(c, &misc_list, list) {
    if (c->minor == misc->minor) return -EBUSY;
  }
  if (dynamic) {
    int i = DYNAMIC_MINORS;
    while (--i >= 0)
      if ((misc_minors[i >> 3] & (1 << (i & 7))) == 0) break;
    if (i < 0) return -EBUSY;
    misc->minor = i;
  }
  if (misc->minor < DYNAMIC_MINORS) misc_minors[misc->minor >> 3] |= 1 << (misc->minor & 7);
  dev = MKDEV(MISC_MAJOR, misc->minor);

  misc->this_device = device_create(misc_class, misc->parent, dev, misc, "%s", misc->name);
  if (IS_ERR(misc->this_device)) {
    int i = misc->minor;
    if (i < DYNAMIC_MINORS) misc_minors[i >> 3] &= ~(1 << (i & 7));
    err = PTR_ERR(misc->this_device);
    misc->this_device = NULL;
    if (dynamic) misc->minor = MISC_DYNAMIC_MINOR;
    return err;
  }
  // Added at the head, as Linux does: the newest registration is found first.
  list_add(&misc->list, &misc_list);
  return 0;
}

EXPORT_SYMBOL(misc_deregister);
int misc_deregister(struct miscdevice *misc) {
  int i = misc->minor;
  core_lock core;
  mutex_guard g(&misc_mtx);
  if (!misc_listed(misc)) {
    WARN_ON(1);
    return -EINVAL;
  }
  list_del_init(&misc->list);
  device_destroy(misc_class, MKDEV(MISC_MAJOR, misc->minor));
  misc->this_device = NULL;
  if (i < DYNAMIC_MINORS && i >= 0) misc_minors[i >> 3] &= ~(1 << (i & 7));
  return 0;
}
