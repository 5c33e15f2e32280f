// kobjects and sysfs: each kobject in sysfs is a directory of /sys, its
// attributes are files whose reads and writes call the ktype's show and store.
// Removing an attribute makes open files fail with -ENODEV and waits for the
// calls in progress.
#include <string>
#include <vector>

#include "fs/vfs.h"
#include "fs/fs.h"
#include "linux/dirent.h"
#include "linux/export.h"
#include "linux/gfp.h"
#include "linux/kobject.h"
#include "linux/module.h"
#include "linux/mutex.h"
#include "linux/slab.h"
#include "linux/uaccess.h"
#include "linux/workqueue.h"
#include "sim/sim.h"

// Ties reference-counted kobjects to directory nodes of /sys and routes reads and writes of
// attribute files to driver callbacks. Adding a kobject takes a reference on its parent, links a
// node kept in kobj->sd and creates the ktype's default attributes; kobject_del undoes this, and
// the last kobject_put runs the ktype's release. Each open attribute file has a sysfs_buffer whose
// page carries text between user space and show or store. These two run only under the node's
// active reference, which removal waits for. kobject_init must come before an add, and sd must
// exist before files or groups are created.
EXPORT_SYMBOL_GPL(kernel_kobj);
struct kobject *kernel_kobj;

namespace {

// Plain pointers, with no reference on kobj. Open, read and write follow kobj only while they hold
// the node's active reference.
struct sysfs_attr_priv {
  struct kobject *kobj;
  const struct attribute *attr;
};

// One per open file, made in sysfs_open_file and freed in sysfs_release. The mutex keeps reads and
// writes through one struct file from overwriting the page under each other; separate opens have
// separate pages. count is the length of the last successful show.
struct sysfs_buffer {
  size_t count;
  char *page;
  const struct sysfs_ops *ops;
  struct mutex mutex;
  int needs_read_fill;
};

// Returns 0 or a negative errno. needs_read_fill is cleared only after a successful show, so a
// first read that failed is tried again by the next one.
int fill_read_buffer(vnode *n, struct sysfs_buffer *buffer) {
  sysfs_attr_priv *pa = (sysfs_attr_priv *)n->priv;
  if (!buffer->page) buffer->page = (char *)get_zeroed_page(GFP_KERNEL);
  if (!buffer->page) return -ENOMEM;
  // Until vnode_put_active, removal of this attribute waits, so show never runs on an attribute
  // whose removal has finished. Failure means that removal has already begun.
  if (!vnode_get_active(n)) return -ENODEV;
  memset(buffer->page, 0, PAGE_SIZE);
  ssize_t count = buffer->ops->show(pa->kobj, (struct attribute *)pa->attr, buffer->page);
  vnode_put_active(n);
  // The page must keep room for a final zero byte, so a full page is logged and cut to PAGE_SIZE -
  // 1. The cast keeps the comparison signed: against an unsigned size, an errno such as -5 would
  // turn into a huge number and be taken for a bad count.
  if (count >= (ssize_t)PAGE_SIZE) {
    printk(KERN_ERR "fill_read_buffer: %s returned bad count\n", pa->attr->name);
    count = PAGE_SIZE - 1;
  }
  if (count < 0) return (int)count;
  buffer->needs_read_fill = 0;
  buffer->count = count;
  return 0;
}

// show runs on the first read and whenever the position is back at 0; later reads take the rest
// from the saved page. If show produces 10 bytes and the reader asks for 4 at a time, the reads
// return 4, 4, 2 and 0 from a single show.
ssize_t sysfs_read_file(struct file *file, char __user *buf, size_t count, loff_t *ppos) {
  struct sysfs_buffer *buffer = (struct sysfs_buffer *)file->private_data;
  ssize_t retval = 0;
  mutex_lock(&buffer->mutex);
  if (buffer->needs_read_fill || *ppos == 0) {
    retval = fill_read_buffer(vnode_of_file(file), buffer);
    if (retval) goto out;
  }
  retval = simple_read_from_buffer(buf, count, ppos, buffer->page, buffer->count);
out:
  mutex_unlock(&buffer->mutex);
  return retval;
}

ssize_t fill_write_buffer(struct sysfs_buffer *buffer, const char __user *buf, size_t count) {
  if (!buffer->page) buffer->page = (char *)get_zeroed_page(GFP_KERNEL);
  if (!buffer->page) return -ENOMEM;
  // One byte is kept for the terminator. A longer write is shortened, and the caller learns this
  // from the smaller count.
  if (count >= PAGE_SIZE) count = PAGE_SIZE - 1;
  unsigned long error = copy_from_user(buffer->page, buf, count);
  // The page now holds written data instead of show's output, so the next read must call show even
  // if its position is not 0.
  buffer->needs_read_fill = 1;
  // A store sees a terminated string.
  buffer->page[count] = 0;
  return error ? -EFAULT : (ssize_t)count;
}

// Each write becomes one store call with the data at the start of the page. store is not told the
// position, so a value split over two writes arrives as two values. An empty write returns 0
// without calling store.
ssize_t sysfs_write_file(struct file *file, const char __user *buf, size_t count, loff_t *ppos) {
  struct sysfs_buffer *buffer = (struct sysfs_buffer *)file->private_data;
  vnode *n = vnode_of_file(file);
  sysfs_attr_priv *pa = (sysfs_attr_priv *)n->priv;
  mutex_lock(&buffer->mutex);
  ssize_t len = fill_write_buffer(buffer, buf, count);
  if (len > 0) {
    if (!vnode_get_active(n)) {
      len = -ENODEV;
    } else {
      len = buffer->ops->store(pa->kobj, (struct attribute *)pa->attr, buffer->page, len);
      vnode_put_active(n);
    }
  }
  if (len > 0) *ppos += len;
  mutex_unlock(&buffer->mutex);
  return len;
}

// Access needs both the mode bits of the node and a matching show or store in the ktype's ops. The
// active reference is held only during the open, so a file that merely stays open does not block
// removal; reads and writes take their own.
int sysfs_open_file(struct inode *inode, struct file *file) {
  vnode *n = vnode_of_inode(inode);
  sysfs_attr_priv *pa = (sysfs_attr_priv *)n->priv;
  const struct sysfs_ops *ops = NULL;
  int error = -EACCES;
  struct sysfs_buffer *buffer;

  if (!vnode_get_active(n)) return -ENODEV;
  struct kobject *kobj = pa->kobj;
  if (kobj->ktype && kobj->ktype->sysfs_ops) {
    ops = kobj->ktype->sysfs_ops;
  } else {
    printk(KERN_ERR "missing sysfs attribute operations for kobject: %s\n", kobject_name(kobj));
    goto err_out;
  }
  // The permission bits may allow more than the attribute can do.
  if (file->f_mode & FMODE_WRITE) {
    if (!(inode->i_mode & S_IWUGO) || !ops->store) goto err_out;
  }
  if (file->f_mode & FMODE_READ) {
    if (!(inode->i_mode & S_IRUGO) || !ops->show) goto err_out;
  }
  error = -ENOMEM;
  buffer = (struct sysfs_buffer *)kzalloc(sizeof(struct sysfs_buffer), GFP_KERNEL);
  if (!buffer) goto err_out;
  mutex_init(&buffer->mutex);
  buffer->needs_read_fill = 1;
  buffer->ops = ops;
  file->private_data = buffer;
  vnode_put_active(n);
  return 0;
err_out:
  vnode_put_active(n);
  return error;
}

// Touches the buffer only, not the kobject, so it also works after the attribute is gone. page is
// NULL if the file was never read or written.
int sysfs_release(struct inode *inode, struct file *filp) {
  struct sysfs_buffer *buffer = (struct sysfs_buffer *)filp->private_data;
  if (buffer->page) free_page((unsigned long)buffer->page);
  kfree(buffer);
  return 0;
}

const struct file_operations sysfs_file_operations = {
    .owner = NULL,
    .llseek = default_llseek,
    .read = sysfs_read_file,
    .write = sysfs_write_file,
    .poll = NULL,
    .ioctl = NULL,
    .unlocked_ioctl = NULL,
    .compat_ioctl = NULL,
    .mmap = NULL,
    .open = sysfs_open_file,
    .flush = NULL,
    .release = sysfs_release,
};

// Runs from vnode_free, when the last reference to the node goes. That can be well after removal,
// since an open file keeps its node.
void sysfs_attr_destroy(vnode *n) { delete (sysfs_attr_priv *)n->priv; }

// NULL stands for /sys itself. A kobject without a directory gives NULL, which the users of this
// helper have to handle.
vnode *kobj_dir(struct kobject *kobj) { return kobj ? (vnode *)kobj->sd : vfs_sys_dir(); }

// The kind must match, so removing a link cannot take down an attribute or directory of the same
// name. vfs_remove drops the tree's reference, and the final vnode_put the one from the lookup.
void remove_named(vnode *dir, const char *name, vnode_kind kind) {
  if (!dir) return;
  vnode *n = vfs_lookup_child(dir, name);
  if (!n) return;
  if (n->kind == kind) vfs_remove(n);
  vnode_put(n);
}

// ---- kobjects ----

void dynamic_kobj_release(struct kobject *kobj) { kfree(kobj); }
// For kobjects from kobject_create_and_add, which are allocated on their own and can therefore be
// freed directly. Their attributes must sit inside a struct kobj_attribute, because kobj_sysfs_ops
// uses container_of on them.
struct kobj_type dynamic_kobj_ktype = {
    .release = dynamic_kobj_release,
    .sysfs_ops = &kobj_sysfs_ops,
};

}  // namespace

// The new name is formatted before the old one is freed, so the arguments may point into the old
// name, and a failed allocation leaves it in place. A NULL fmt keeps an existing name.
int kobject_set_name_vargs(struct kobject *kobj, const char *fmt, va_list vargs) {
  const char *old_name = kobj->name;
  if (kobj->name && !fmt) return 0;
  char *name = kvasprintf_k(fmt, vargs);
  if (!name) return -ENOMEM;
  // Some names carry a '/', which a directory name cannot.
  for (char *s = name; (s = strchr(s, '/'));) *s = '!';
  kobj->name = name;
  kfree(old_name);
  return 0;
}

namespace {

// Stops at the first failure and leaves the files made so far; the caller removes them together
// with the directory.
int populate_dir(struct kobject *kobj) {
  struct kobj_type *t = kobj->ktype;
  if (t && t->default_attrs) {
    for (int i = 0; t->default_attrs[i]; i++) {
      int error = sysfs_create_file(kobj, t->default_attrs[i]);
      if (error) return error;
    }
  }
  return 0;
}

// The parent reference taken here stays in kobj->parent until kobject_del drops it. Without an
// explicit parent the kset's kobject is used, and without either the directory goes directly into
// /sys.
int kobject_add_internal(struct kobject *kobj) {
  if (!kobj) return -ENOENT;
  if (!kobj->name || !kobj->name[0]) {
    printk(KERN_ERR "kobject: (%p): attempted to be registered with empty name!\n", (void *)kobj);
    return -EINVAL;
  }
  struct kobject *parent = kobject_get(kobj->parent);
  if (kobj->kset && !parent) {
    parent = kobject_get(&kobj->kset->kobj);
    kobj->parent = parent;
  }
  // A parent that has no directory gives NULL and so -ENOENT, instead of the child turning up at
  // the top of /sys.
  vnode *pdir = parent ? (vnode *)parent->sd : vfs_sys_dir();
  int error = pdir ? sysfs_create_dir_node(kobj, pdir) : -ENOENT;
  if (!error) {
    error = populate_dir(kobj);
    if (error) sysfs_remove_dir_node(kobj);
  }
  // Clearing the parent keeps the reference dropped here from being dropped again. The caller's
  // own reference on kobj is untouched and still has to be put.
  if (error) {
    kobject_put(parent);
    kobj->parent = NULL;
    if (error == -EEXIST)
      printk(KERN_ERR
             "kobject_add_internal failed for %s with -EEXIST, don't try to register things with the same name "
             "in the same directory.\n",
             kobject_name(kobj));
    else
      printk(KERN_ERR "kobject_add_internal failed for %s (%d)\n", kobject_name(kobj), error);
  } else {
    kobj->state_in_sysfs = 1;
  }
  return error;
}

}  // namespace

// For a kobject whose name is already set; an empty or missing name is refused in
// kobject_add_internal.
int kobject_add_named(struct kobject *kobj, struct kobject *parent) {
  if (!kobj || !kobj->state_initialized) return -EINVAL;
  kobj->parent = parent;
  return kobject_add_internal(kobj);
}

namespace {

int kobject_add_varg(struct kobject *kobj, struct kobject *parent, const char *fmt, va_list vargs) {
  int retval = kobject_set_name_vargs(kobj, fmt, vargs);
  if (retval) {
    printk(KERN_ERR "kobject: can not set name properly!\n");
    return retval;
  }
  kobj->parent = parent;
  return kobject_add_internal(kobj);
}

// release may free the memory that holds kobj, so the ktype and the name are read first and kobj
// is not touched afterwards. The kobject_del covers an owner that dropped its last reference
// without deleting, and also gives back the parent reference.
void kobject_cleanup(struct kobject *kobj) {
  struct kobj_type *t = kobj->ktype;
  const char *name = kobj->name;
  if (kobj->state_in_sysfs) kobject_del(kobj);
  if (t && t->release) t->release(kobj);
  kfree(name);
}

// Valid only for attributes embedded in a struct kobj_attribute, since container_of computes the
// outer address from the member's.
ssize_t kobj_attr_show(struct kobject *kobj, struct attribute *attr, char *buf) {
  struct kobj_attribute *kattr = container_of(attr, struct kobj_attribute, attr);
  return kattr->show ? kattr->show(kobj, kattr, buf) : -EIO;
}

ssize_t kobj_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count) {
  struct kobj_attribute *kattr = container_of(attr, struct kobj_attribute, attr);
  return kattr->store ? kattr->store(kobj, kattr, buf, count) : -EIO;
}

}  // namespace

EXPORT_SYMBOL_GPL(kobj_sysfs_ops);
const struct sysfs_ops kobj_sysfs_ops = {
    .show = kobj_attr_show,
    .store = kobj_attr_store,
};

int sysfs_create_dir_node(struct kobject *kobj, vnode *parent) {
  if (sim_fault_should_fail(SIM_FAULT_SYSFS)) return -ENOMEM;
  vnode *d = vnode_alloc(VN_DIR, S_IFDIR | 0755, 0, 0);
  d->priv = kobj;
  // The tree's reference keeps d while it stays linked.
  int err = vfs_link_child(parent, kobject_name(kobj), d);
  if (err) {
    printk(KERN_WARNING "sysfs: cannot create duplicate filename '%s'\n", kobject_name(kobj));
    return err;
  }
  vnode_get(d);  // the kobject's own: sd stays valid even if an ancestor goes first
  kobj->sd = d;
  return 0;
}

namespace {

// The link is made anew for each lookup and is not entered among dir's children. When it dies it
// drops one reference on target, so ops->lookup has to return a node it took a reference on, as
// sysfs_get does.
vnode *sysfs_dynamic_lookup(vnode *dir, const char *name) {
  const struct sysfs_dynamic_dir_ops *ops = (const struct sysfs_dynamic_dir_ops *)dir->hook_ops;
  vnode *target = (vnode *)ops->lookup((struct kobject *)dir->priv, name);
  if (!target) return NULL;
  vnode *l = vnode_alloc(VN_LINK, S_IFLNK | 0777, 0, 0);
  l->target = target;
  return vfs_make_dynamic(dir, name, l);
}

void emit_name(void *ctx, const char *name) { ((std::vector<std::string> *)ctx)->emplace_back(name); }

// Position 0 is ".", 1 is ".." and name i is at i + 2, so a listing cut short by a full buffer
// resumes at the first entry not delivered. With three names the positions are 2 to 4 and f_pos
// ends at 5.
int sysfs_dynamic_readdir(vnode *dir, struct file *f, filldir_t filler, void *buf) {
  const struct sysfs_dynamic_dir_ops *ops = (const struct sysfs_dynamic_dir_ops *)dir->hook_ops;
  if (f->f_pos == 0) {
    if (filler(buf, ".", 1, 0, dir->vi.inode.i_ino, PPC_DT_DIR)) return 0;
    f->f_pos = 1;
  }
  if (f->f_pos == 1) {
    u64 parent_ino;
    {
      spin_guard g(vfs_tree_lock());
      parent_ino = (dir->parent ? dir->parent : dir)->vi.inode.i_ino;
    }
    if (filler(buf, "..", 2, 1, parent_ino, PPC_DT_DIR)) return 0;
    f->f_pos = 2;
  }
  // The names are taken first, then handed to the reader.
  std::vector<std::string> names;
  ops->list((struct kobject *)dir->priv, emit_name, &names);
  for (loff_t pos = f->f_pos; pos >= 2 && pos - 2 < (loff_t)names.size(); pos++) {
    const std::string &n = names[(size_t)(pos - 2)];
    if (filler(buf, n.c_str(), (int)n.size(), pos, 0, PPC_DT_LNK)) break;
    f->f_pos = pos + 1;
  }
  return 0;
}

}  // namespace

int sysfs_make_dynamic_dir(struct kobject *kobj, const struct sysfs_dynamic_dir_ops *ops) {
  vnode *dir = kobj ? (vnode *)kobj->sd : NULL;
  if (!dir || !ops || !ops->lookup || !ops->list) return -EINVAL;
  dir->hook_ops = ops;
  dir->lookup = sysfs_dynamic_lookup;
  dir->readdir = sysfs_dynamic_readdir;
  return 0;
}

void *sysfs_get(void *sd) {
  if (sd) vnode_get((vnode *)sd);
  return sd;
}

// vfs_link_child refuses a parent that is not linked, so the flag is set by hand. The directory is
// in no children list, hence no path leads to it by name. The ktype's default attributes are not
// created on this route.
int kobject_add_detached(struct kobject *kobj) {
  if (!kobj || !kobj->state_initialized || !kobj->name) return -EINVAL;
  if (sim_fault_should_fail(SIM_FAULT_SYSFS)) return -ENOMEM;
  vnode *d = vnode_alloc(VN_DIR, S_IFDIR | 0755, 0, 0);
  d->priv = kobj;
  {
    // Linked without a parent: children may join it, and vfs_remove takes it down.
    spin_guard g(vfs_tree_lock());
    d->name = kobject_name(kobj);
    d->vi.dentry.d_iname = d->name.c_str();
    d->linked = true;
  }
  vnode_get(d);
  kobj->sd = d;
  kobj->state_in_sysfs = 1;
  return 0;
}

// sd is cleared first, so sysfs_create_file already refuses while vfs_remove waits for running
// callbacks. vfs_remove drops the tree's reference and vnode_put the kobject's own.
void sysfs_remove_dir_node(struct kobject *kobj) {
  vnode *d = (vnode *)kobj->sd;
  if (!d) return;
  kobj->sd = NULL;
  vfs_remove(d);
  vnode_put(d);
}

// dir may be the kobject's directory or a group's subdirectory; kobj is what show and store will
// receive. When linking fails, n has already been put, and its destroy hook has deleted priv.
int sysfs_add_file_to(vnode *dir, struct kobject *kobj, const struct attribute *attr, umode_t mode) {
  if (sim_fault_should_fail(SIM_FAULT_SYSFS)) return -ENOMEM;
  vnode *n = vnode_alloc(VN_PSEUDO, S_IFREG | (mode & S_IALLUGO), 0, 0);
  n->vi.inode.i_size = PAGE_SIZE;
  n->vi.inode.i_fop = &sysfs_file_operations;
  n->priv = new sysfs_attr_priv{.kobj = kobj, .attr = attr};
  n->destroy = sysfs_attr_destroy;
  int err = vfs_link_child(dir, attr->name, n);
  if (err) printk(KERN_WARNING "sysfs: cannot create duplicate filename '%s/%s'\n", dir->name.c_str(), attr->name);
  return err;
}

// The count starts at 1, which is the caller's reference. Name, sd, parent and kset are left
// alone, so the structure must hold sensible values for them beforehand, for example from kzalloc.
EXPORT_SYMBOL(kobject_init);
void kobject_init(struct kobject *kobj, struct kobj_type *ktype) {
  if (!kobj) {
    printk(KERN_ERR "kobject_init: invalid kobject pointer!\n");
    return;
  }
  if (!ktype) printk(KERN_ERR "kobject_init: kobject (%p): must have a ktype.\n", (void *)kobj);
  if (kobj->state_initialized && kobj->state_in_sysfs)
    printk(KERN_ERR "kobject (%p): tried to init an initialized object, something is seriously wrong.\n",
           (void *)kobj);
  atomic_set(&kobj->kref.refcount, 1);
  INIT_LIST_HEAD(&kobj->entry);
  kobj->state_in_sysfs = 0;
  kobj->state_initialized = 1;
  kobj->ktype = ktype;
}

EXPORT_SYMBOL(kobject_add);
int kobject_add(struct kobject *kobj, struct kobject *parent, const char *fmt, ...) {
  if (!kobj) return -EINVAL;
  if (!kobj->state_initialized) {
    printk(KERN_ERR "kobject '%s' (%p): tried to add an uninitialized object, something is seriously wrong.\n",
           kobject_name(kobj), (void *)kobj);
    return -EINVAL;
  }
  va_list args;
  va_start(args, fmt);
  int retval = kobject_add_varg(kobj, parent, fmt, args);
  va_end(args);
  return retval;
}

// After a failure the caller still owns the initial reference and should call kobject_put, which
// also frees the name.
EXPORT_SYMBOL(kobject_init_and_add);
int kobject_init_and_add(struct kobject *kobj, struct kobj_type *ktype, struct kobject *parent, const char *fmt,
                         ...) {
  kobject_init(kobj, ktype);
  va_list args;
  va_start(args, fmt);
  int retval = kobject_add_varg(kobj, parent, fmt, args);
  va_end(args);
  return retval;
}

// On failure kobject_put frees both the name and the structure; a bare kfree would leak the name.
EXPORT_SYMBOL_GPL(kobject_create_and_add);
struct kobject *kobject_create_and_add(const char *name, struct kobject *parent) {
  struct kobject *kobj = (struct kobject *)kzalloc(sizeof(*kobj), GFP_KERNEL);
  if (!kobj) return NULL;
  kobject_init(kobj, &dynamic_kobj_ktype);
  int retval = kobject_add(kobj, parent, "%s", name);
  if (retval) {
    printk(KERN_WARNING "kobject_create_and_add: kobject_add error: %d\n", retval);
    kobject_put(kobj);
    kobj = NULL;
  }
  return kobj;
}

// Takes the directory away and waits for running callbacks before the parent's reference goes. The
// kobject's own count does not change, so its memory stays until kobject_put.
EXPORT_SYMBOL(kobject_del);
void kobject_del(struct kobject *kobj) {
  if (!kobj) return;
  sysfs_remove_dir_node(kobj);
  kobj->state_in_sysfs = 0;
  kobject_put(kobj->parent);
  kobj->parent = NULL;
}

EXPORT_SYMBOL(kobject_get);
struct kobject *kobject_get(struct kobject *kobj) {
  if (kobj) atomic_inc(&kobj->kref.refcount);
  return kobj;
}

// Only the caller that brings the count to zero sees true here, so cleanup runs once.
EXPORT_SYMBOL(kobject_put);
void kobject_put(struct kobject *kobj) {
  if (!kobj) return;
  if (!kobj->state_initialized)
    printk(KERN_WARNING "kobject: '%s' (%p): is not initialized, yet kobject_put() is being called.\n",
           kobject_name(kobj), (void *)kobj);
  if (atomic_dec_and_test(&kobj->kref.refcount)) kobject_cleanup(kobj);
}

EXPORT_SYMBOL(kobject_set_name);
int kobject_set_name(struct kobject *kobj, const char *fmt, ...) {
  va_list vargs;
  va_start(vargs, fmt);
  int retval = kobject_set_name_vargs(kobj, fmt, vargs);
  va_end(vargs);
  return retval;
}

EXPORT_SYMBOL(kobject_name);
const char *kobject_name(const struct kobject *kobj) { return kobj->name; }

// ---- attribute files, groups and links ----

EXPORT_SYMBOL_GPL(sysfs_create_file);
int sysfs_create_file(struct kobject *kobj, const struct attribute *attr) {
  if (!kobj || !kobj->sd || !attr) return -EINVAL;
  return sysfs_add_file_to((vnode *)kobj->sd, kobj, attr, attr->mode);
}

EXPORT_SYMBOL_GPL(sysfs_remove_file);
void sysfs_remove_file(struct kobject *kobj, const struct attribute *attr) {
  if (!kobj || !attr) return;
  remove_named((vnode *)kobj->sd, attr->name, VN_PSEUDO);
}

// A group with a name gets a subdirectory; otherwise its files go straight into the kobject's
// directory. is_visible returning 0 skips an attribute; other results are ORed into its mode, so
// they can add bits but not take them away: 0444 with 0200 gives 0644.
EXPORT_SYMBOL_GPL(sysfs_create_group);
int sysfs_create_group(struct kobject *kobj, const struct attribute_group *grp) {
  if (!kobj || !kobj->sd || !grp) return -EINVAL;
  vnode *dir = (vnode *)kobj->sd;
  vnode *sub = NULL;
  if (grp->name) {
    sub = vnode_alloc(VN_DIR, S_IFDIR | 0755, 0, 0);
    int err = vfs_link_child(dir, grp->name, sub);
    if (err) {
      printk(KERN_WARNING "sysfs: cannot create duplicate filename '%s/%s'\n", dir->name.c_str(), grp->name);
      return err;
    }
    dir = sub;
  }
  int error = 0;
  for (int i = 0; grp->attrs && grp->attrs[i]; i++) {
    struct attribute *attr = grp->attrs[i];
    umode_t mode = 0;
    if (grp->is_visible) {
      mode = grp->is_visible(kobj, attr, i);
      if (!mode) continue;
    }
    error = sysfs_add_file_to(dir, kobj, attr, attr->mode | mode);
    if (error) {
      for (int j = 0; j < i; j++) remove_named(dir, grp->attrs[j]->name, VN_PSEUDO);
      break;
    }
  }
  if (sub && error) vfs_remove(sub);
  return error;
}

EXPORT_SYMBOL_GPL(sysfs_remove_group);
void sysfs_remove_group(struct kobject *kobj, const struct attribute_group *grp) {
  if (!kobj || !kobj->sd || !grp) return;
  vnode *dir = (vnode *)kobj->sd;
  vnode *sub = NULL;
  if (grp->name) {
    sub = vfs_lookup_child(dir, grp->name);
    if (!sub) {
      printk(KERN_WARNING "sysfs group %p not found for kobject '%s'\n", (void *)grp, kobject_name(kobj));
      return;
    }
    dir = sub;
  }
  for (int i = 0; grp->attrs && grp->attrs[i]; i++) remove_named(dir, grp->attrs[i]->name, VN_PSEUDO);
  // Two references end here: vfs_remove drops the tree's, vnode_put the one from vfs_lookup_child.
  if (sub) {
    vfs_remove(sub);
    vnode_put(sub);
  }
}

// The link owns a reference on the target's node, so the pointer stays valid after the target is
// removed. follow_locked then sees that the node is no longer linked and treats the link as
// dangling.
EXPORT_SYMBOL_GPL(sysfs_create_link);
int sysfs_create_link(struct kobject *kobj, struct kobject *target, const char *name) {
  vnode *dir = kobj_dir(kobj);
  if (!dir || !target || !target->sd) return -ENOENT;
  vnode *l = vnode_alloc(VN_LINK, S_IFLNK | 0777, 0, 0);
  vnode *t = (vnode *)target->sd;
  vnode_get(t);
  l->target = t;
  int err = vfs_link_child(dir, name, l);
  if (err) printk(KERN_WARNING "sysfs: cannot create duplicate filename '%s/%s'\n", dir->name.c_str(), name);
  return err;
}

EXPORT_SYMBOL_GPL(sysfs_remove_link);
void sysfs_remove_link(struct kobject *kobj, const char *name) { remove_named(kobj_dir(kobj), name, VN_LINK); }

// An attribute's store cannot remove its own kobject (removal waits for the
// store to end), so it asks for func to run later from the "sysfsd" queue.
namespace {
// Carries one call to the queue, with a reference on the kobject and one on the owner module that
// last until func has returned.
struct sysfs_schedule_callback_struct {
  struct kobject *kobj;
  void (*func)(void *);
  void *data;
  struct module *owner;
  struct work_struct work;
};
struct workqueue_struct *sysfs_workqueue;
DEFINE_MUTEX(sysfs_workq_mutex);

// The module goes last, because func belongs to it and the kobject's release may too; its code
// must stay loaded until both are done.
void sysfs_schedule_callback_work(struct work_struct *work) {
  struct sysfs_schedule_callback_struct *ss = container_of(work, struct sysfs_schedule_callback_struct, work);
  ss->func(ss->data);
  kobject_put(ss->kobj);
  module_put(ss->owner);
  kfree(ss);
}
}  // namespace

// Returning 0 means queued, not done. The queue has one thread, so callbacks run one after another
// in the order they were queued.
EXPORT_SYMBOL_GPL(sysfs_schedule_callback);
int sysfs_schedule_callback(struct kobject *kobj, void (*func)(void *), void *data, struct module *owner) {
  if (!try_module_get(owner)) return -ENODEV;
  mutex_lock(&sysfs_workq_mutex);
  if (!sysfs_workqueue) sysfs_workqueue = create_singlethread_workqueue("sysfsd");
  mutex_unlock(&sysfs_workq_mutex);
  if (!sysfs_workqueue) {
    module_put(owner);
    return -ENOMEM;
  }
  struct sysfs_schedule_callback_struct *ss =
      (struct sysfs_schedule_callback_struct *)kmalloc(sizeof *ss, GFP_KERNEL);
  if (!ss) {
    module_put(owner);
    return -ENOMEM;
  }
  kobject_get(kobj);
  ss->kobj = kobj;
  ss->func = func;
  ss->data = data;
  ss->owner = owner;
  INIT_WORK(&ss->work, sysfs_schedule_callback_work);
  queue_work(sysfs_workqueue, &ss->work);
  return 0;
}
