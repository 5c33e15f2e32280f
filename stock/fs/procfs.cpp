// /proc: entries with read_proc/write_proc page handlers or their own file
// operations. Calls into an entry's operations count as active users, so that
// remove_proc_entry can wait for them and release the files still open.
// (seq_file.cpp, sysctl.cpp and proc_handlers.cpp hold the rest of /proc.)
#include <vector>

#include "fs/vfs.h"
#include "fs/fs.h"
#include "fs/proc_internal.h"
#include "linux/err.h"
#include "linux/export.h"
#include "linux/gfp.h"
#include "linux/poll.h"
#include "linux/proc_fs.h"
#include "linux/sched.h"
#include "linux/slab.h"
#include "linux/smp_lock.h"
#include "linux/uaccess.h"
#include "platform/exiting_bays.h"
#include "sim/sim.h"

// With 4096-byte pages a read_proc handler is asked for at most 3072 bytes a call, which leaves
// 1024 bytes of its page over.
#define PROC_BLOCK_SIZE (PAGE_SIZE - 1024)
#define MAX_NON_LFS ((1UL << 31) - 1)
// What poll reports for an entry that has no poll method or is being removed: ready both ways, so
// the caller does not wait.
#define DEFAULT_POLLMASK (POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM)

namespace {

// A release call still owed for an open file. Whoever takes the record out of the list,
// proc_reg_release or release_removed_files, makes the call, so it runs once.
struct pde_opener {
  struct inode *inode;
  struct file *file;
  int (*release)(struct inode *, struct file *);
};

// A proc entry and what only procfs needs of it.
struct pde_ext {
  struct proc_dir_entry de = {};
  // de.name points into this string, so it must not change while the entry is in use.
  std::string name;
  spinlock_t pde_unload_lock = __SPIN_LOCK_UNLOCKED(pde_unload_lock);  // openers
  std::vector<pde_opener> openers;
};

// Serialises creating and removing entries; a removal sleeps under it while
// the calls in progress in the entry finish.
DEFINE_MUTEX(proc_subdir_mutex);
void release_removed_files(std::vector<vnode *> &files);
// Stands for /proc itself. It has no pde_ext, and its parent stays NULL, which is where the climb
// in PDE_NET ends.
struct proc_dir_entry proc_root;

pde_ext *ext_of(vnode *n) { return (pde_ext *)n->priv; }

void pde_refresh(vnode *n) {
  pde_ext *e = ext_of(n);
  struct inode *i = &n->vi.inode;
  i->i_mode = e->de.mode;
  i->i_uid = e->de.uid;
  i->i_gid = e->de.gid;
  i->i_size = e->de.size;
}

void pde_destroy(vnode *n) { delete ext_of(n); }

vnode *pde_node(struct proc_dir_entry *de) {
  if (!de || de == &proc_root) return vfs_proc_dir();
  return (vnode *)de->node;
}

// ---- the wrappers around an entry's file operations ----

int proc_reg_open(struct inode *inode, struct file *file) {
  vnode *n = vnode_of_inode(inode);
  pde_ext *e = ext_of(n);
  // The active count is held until the opener is recorded. A removal waits for active calls and
  // only then empties the list, so it cannot miss a file whose open was under way.
  if (!vnode_get_active(n)) return -ENOENT;
  const struct file_operations *fops = e->de.proc_fops;
  inode->i_private = e->de.data;
  int rv = 0;
  if (fops && fops->open) rv = fops->open(inode, file);
  if (rv == 0 && fops && fops->release) {
    spin_guard g(&e->pde_unload_lock);
    e->openers.push_back({.inode = inode, .file = file, .release = fops->release});
  }
  vnode_put_active(n);
  return rv;
}

// Takes the file's record out under the lock but calls its release method after dropping it, since
// the method may sleep.
int proc_reg_release(struct inode *inode, struct file *file) {
  vnode *n = vnode_of_inode(inode);
  pde_ext *e = ext_of(n);
  int (*release)(struct inode *, struct file *) = NULL;
  {
    spin_guard g(&e->pde_unload_lock);
    for (auto it = e->openers.begin(); it != e->openers.end(); ++it) {
      if (it->file == file) {
        release = it->release;
        e->openers.erase(it);
        break;
      }
    }
  }
  // Once the entry is removed its release has already run.
  return release ? release(inode, file) : 0;
}

// Evaluates expr only if the entry can still be made active, and counts as a user while it runs;
// otherwise the result is fail. n is evaluated twice, so pass a plain variable.
#define PROC_CALL(n, fail, expr)             \
  ({                                         \
    __typeof__(expr) __rv = (fail);          \
    if (vnode_get_active(n)) {               \
      __rv = (expr);                         \
      vnode_put_active(n);                   \
    }                                        \
    __rv;                                    \
  })

ssize_t proc_reg_read(struct file *file, char __user *buf, size_t count, loff_t *ppos) {
  vnode *n = vnode_of_file(file);
  const struct file_operations *fops = ext_of(n)->de.proc_fops;
  if (!fops || !fops->read) return -EIO;
  return PROC_CALL(n, (ssize_t)-EIO, fops->read(file, buf, count, ppos));
}

ssize_t proc_reg_write(struct file *file, const char __user *buf, size_t count, loff_t *ppos) {
  vnode *n = vnode_of_file(file);
  const struct file_operations *fops = ext_of(n)->de.proc_fops;
  if (!fops || !fops->write) return -EIO;
  return PROC_CALL(n, (ssize_t)-EIO, fops->write(file, buf, count, ppos));
}

loff_t proc_reg_llseek(struct file *file, loff_t offset, int whence) {
  vnode *n = vnode_of_file(file);
  const struct file_operations *fops = ext_of(n)->de.proc_fops;
  loff_t (*llseek)(struct file *, loff_t, int) = fops && fops->llseek ? fops->llseek : default_llseek;
  return PROC_CALL(n, (loff_t)-EINVAL, llseek(file, offset, whence));
}

unsigned int proc_reg_poll(struct file *file, struct poll_table_struct *pts) {
  vnode *n = vnode_of_file(file);
  const struct file_operations *fops = ext_of(n)->de.proc_fops;
  if (!fops || !fops->poll) return DEFAULT_POLLMASK;
  return PROC_CALL(n, (unsigned int)DEFAULT_POLLMASK, fops->poll(file, pts));
}

long proc_reg_unlocked_ioctl(struct file *file, unsigned int cmd, unsigned long arg) {
  vnode *n = vnode_of_file(file);
  const struct file_operations *fops = ext_of(n)->de.proc_fops;
  if (!vnode_get_active(n)) return -ENOTTY;
  long rv = -ENOTTY;
  // unlocked_ioctl wins when an entry has both methods; the older ioctl also gets the inode and
  // runs under the big kernel lock.
  if (fops && fops->unlocked_ioctl) {
    rv = fops->unlocked_ioctl(file, cmd, arg);
  } else if (fops && fops->ioctl) {
    lock_kernel();
    rv = fops->ioctl(file->f_inode, file, cmd, arg);
    unlock_kernel();
  }
  vnode_put_active(n);
  return rv;
}

int proc_reg_mmap(struct file *file, struct vm_area_struct *vma) {
  vnode *n = vnode_of_file(file);
  const struct file_operations *fops = ext_of(n)->de.proc_fops;
  if (!fops || !fops->mmap) return -EIO;
  return PROC_CALL(n, -EIO, fops->mmap(file, vma));
}

// The inode of each non-directory entry gets this table, while the entry's own operations stay in
// de.proc_fops. ioctl is NULL because proc_reg_unlocked_ioctl serves both kinds.
const struct file_operations proc_reg_file_ops = {
    .owner = NULL,
    .llseek = proc_reg_llseek,
    .read = proc_reg_read,
    .write = proc_reg_write,
    .poll = proc_reg_poll,
    .ioctl = NULL,
    .unlocked_ioctl = proc_reg_unlocked_ioctl,
    .compat_ioctl = NULL,
    .mmap = proc_reg_mmap,
    .open = proc_reg_open,
    .flush = NULL,
    .release = proc_reg_release,
};

// ---- read_proc / write_proc entries ----

ssize_t proc_file_read(struct file *file, char __user *buf, size_t nbytes, loff_t *ppos) {
  struct proc_dir_entry *dp = PDE(file->f_inode);
  char *page;
  ssize_t retval = 0;
  int eof = 0;
  ssize_t n, count;
  char *start;
  unsigned long long pos = *ppos;

  // The legacy interface cuts offsets down to off_t.
  if (pos > MAX_NON_LFS) return 0;
  // Keeps the end of the read within the limit too: at position 2147483640 at most 7 bytes are
  // left.
  if (nbytes > MAX_NON_LFS - pos) nbytes = MAX_NON_LFS - pos;

  if (!(page = (char *)__get_free_page(GFP_KERNEL))) return -ENOMEM;

  while ((nbytes > 0) && !eof) {
    count = min_t(size_t, PROC_BLOCK_SIZE, nbytes);
    // Cleared before each call, because what the handler leaves in start selects one of the three
    // layouts below.
    start = NULL;
    if (dp->read_proc)
      n = dp->read_proc(page, &start, *ppos, count, &eof, dp->data);
    else
      break;

    if (n == 0) break;  // end of file
    // An error is returned only if no earlier round delivered bytes; otherwise the reader gets the
    // short count.
    if (n < 0) {
      if (retval == 0) retval = n;
      break;
    }

    if (start == NULL) {
      // The handler wrote the whole file from offset 0 into the page.
      if (n > (ssize_t)PAGE_SIZE) {
        printk(KERN_ERR "proc_file_read: Apparent buffer overflow!\n");
        n = PAGE_SIZE;
      }
      // For a 100-byte file read at position 40 with room for 200, n goes from 100 to 60, bytes 40
      // to 99 are copied and the position becomes 100. If eof was not set, the next round gets 100
      // - 100 = 0 and stops.
      n -= *ppos;
      if (n <= 0) break;
      if (n > count) n = count;
      start = page + *ppos;
    } else if (start < page) {
      // start is an offset increment, the data is at the page's start.
      if (n > (ssize_t)PAGE_SIZE) {
        printk(KERN_ERR "proc_file_read: Apparent buffer overflow!\n");
        n = PAGE_SIZE;
      }
      if (n > count) printk(KERN_WARNING "proc_file_read: Read count exceeded\n");
    } else {
      // With start 4000 bytes into a 4096-byte page at most 96 bytes are taken, so the copy ends
      // within the page.
      unsigned long startoff = (unsigned long)(start - page);
      if (n > (ssize_t)(PAGE_SIZE - startoff)) {
        printk(KERN_ERR "proc_file_read: Apparent buffer overflow!\n");
        n = PAGE_SIZE - startoff;
      }
      if (n > count) n = count;
    }

    // copy_to_user returns the bytes it could not copy, so n becomes the bytes delivered, and a
    // partial copy still counts. The position then moves by n, except where start is a small
    // number: 80 bytes returned with start set to 1 move it by 1, so a handler can count records
    // instead of bytes.
    n -= copy_to_user(buf, start < page ? page : start, n);
    if (n == 0) {
      if (retval == 0) retval = -EFAULT;
      break;
    }

    *ppos += start < page ? (unsigned long)start : n;
    nbytes -= n;
    buf += n;
    retval += n;
  }
  free_page((unsigned long)page);
  return retval;
}

ssize_t proc_file_write(struct file *file, const char __user *buffer, size_t count, loff_t *ppos) {
  struct proc_dir_entry *dp = PDE(file->f_inode);
  if (!dp->write_proc) return -EIO;
  // The legacy interface ignores the offset of writes.
  return dp->write_proc(file, buffer, count, dp->data);
}

loff_t proc_file_lseek(struct file *file, loff_t offset, int orig) {
  loff_t retval = -EINVAL;
  // 1 seeks from the current position and 0 from the start; other origins, the end included, get
  // -EINVAL. At position 100 an offset of -30 gives 70, while -200 fails and leaves f_pos alone.
  switch (orig) {
    case 1:
      offset += file->f_pos;
      [[fallthrough]];
    case 0:
      if (offset < 0 || offset > (loff_t)MAX_NON_LFS) break;
      file->f_pos = retval = offset;
  }
  return retval;
}

const struct file_operations proc_file_operations = {
    .owner = NULL,
    .llseek = proc_file_lseek,
    .read = proc_file_read,
    .write = proc_file_write,
};

// Splits "a/b/c" below parent into the directory of "c" and "c".
vnode *xlate_proc_name(const char *name, struct proc_dir_entry **parent, std::string *residual) {
  // Needs proc_subdir_mutex held, since the directory comes back without a reference. For
  // "driver/x" and a NULL parent it finds "driver" in /proc, points *parent at its entry and
  // returns its node, with "x" in residual. A name without a slash leaves *parent as it was.
  vnode *dir = pde_node(*parent);
  std::string path = name;
  size_t start = 0, slash;
  while ((slash = path.find('/', start)) != std::string::npos) {
    std::string comp = path.substr(start, slash - start);
    start = slash + 1;
    if (comp.empty()) continue;
    vnode *c = vfs_lookup_child(dir, comp.c_str());
    if (!c || c->kind != VN_DIR || !c->priv) {
      if (c) vnode_put(c);
      return NULL;
    }
    dir = c;
    *parent = &ext_of(c)->de;
    vnode_put(c);  // still linked: the tree keeps it
  }
  *residual = path.substr(start);
  return dir;
}

struct proc_dir_entry *proc_create_entry(struct proc_dir_entry *parent, const char *name, umode_t mode,
                                         const struct file_operations *fops, void *data) {
  if (!name || !*name) return NULL;
  if (sim_fault_should_fail(SIM_FAULT_PROC)) return NULL;
  mutex_guard g(&proc_subdir_mutex);
  std::string fn;
  vnode *dir = xlate_proc_name(name, &parent, &fn);
  if (!dir || dir->kind != VN_DIR || fn.empty()) return NULL;
  pde_ext *e = new pde_ext;
  e->name = fn;
  e->de.name = e->name.c_str();
  e->de.mode = mode;
  e->de.parent = parent ? parent : &proc_root;
  e->de.data = data;
  vnode *n;
  if (S_ISDIR(mode)) {
    n = vnode_alloc(VN_DIR, mode, 0, 0);
  } else {
    e->de.proc_fops = fops ? fops : &proc_file_operations;
    n = vnode_alloc(VN_PSEUDO, mode, 0, 0);
    n->vi.inode.i_fop = &proc_reg_file_ops;
  }
  n->priv = e;
  n->refresh = pde_refresh;
  n->destroy = pde_destroy;
  e->de.node = n;
  // The entry has to be complete before this, since it can be found once linked. If the name is
  // taken the caller gets NULL, not the existing entry.
  if (vfs_link_child(dir, fn.c_str(), n)) {
    printk(KERN_WARNING "proc_dir_entry '%s/%s' already registered\n", dir->name.c_str(), fn.c_str());
    return NULL;
  }
  return &e->de;
}

// Gathers the files at and below n; directories are walked but not listed. Callers hold the tree
// lock. The reference keeps each pde_ext alive after the removal, until release_removed_files has
// emptied its list.
void collect_proc_files(vnode *n, std::vector<vnode *> &out) {
  if (n->kind == VN_PSEUDO && n->priv) {
    n->refs++;
    out.push_back(n);
  }
  for (auto &c : n->children) collect_proc_files(c.second, out);
}

}  // namespace

EXPORT_SYMBOL(PDE);
struct proc_dir_entry *PDE(const struct inode *inode) {
  vnode *n = vnode_of_inode(inode);
  if (n == vfs_proc_dir()) return &proc_root;
  return n->priv ? &ext_of(n)->de : NULL;
}

void proc_root_init(void) {
  vnode *root = vfs_proc_dir();
  proc_root.name = "/proc";
  proc_root.mode = S_IFDIR | S_IRUGO | S_IXUGO;
  proc_root.node = root;
  proc_base_init();
  proc_create("exiting_bays", 0644, NULL, &proc_exiting_bays_operations);
  proc_mkdir("driver", NULL);
  proc_mkdir("fs", NULL);
  proc_mkdir("bus", NULL);
  proc_mkdir("tty", NULL);
  proc_net_init();
}

EXPORT_SYMBOL(create_proc_entry);
// Missing mode bits get defaults: 0 becomes a regular file with 0444, 0600 a regular file with
// 0600, and S_IFDIR alone a directory with 0555.
struct proc_dir_entry *create_proc_entry(const char *name, umode_t mode, struct proc_dir_entry *parent) {
  if (S_ISDIR(mode)) {
    if ((mode & S_IALLUGO) == 0) mode |= S_IRUGO | S_IXUGO;
  } else {
    if ((mode & S_IFMT) == 0) mode |= S_IFREG;
    if ((mode & S_IALLUGO) == 0) mode |= S_IRUGO;
  }
  return proc_create_entry(parent, name, mode, NULL, NULL);
}

EXPORT_SYMBOL(proc_create_data);
// Same mode defaults as create_proc_entry, but fops and data are in the entry before it is linked,
// so the first open sees them.
struct proc_dir_entry *proc_create_data(const char *name, umode_t mode, struct proc_dir_entry *parent,
                                        const struct file_operations *proc_fops, void *data) {
  if (S_ISDIR(mode)) {
    if ((mode & S_IALLUGO) == 0) mode |= S_IRUGO | S_IXUGO;
  } else {
    if ((mode & S_IFMT) == 0) mode |= S_IFREG;
    if ((mode & S_IALLUGO) == 0) mode |= S_IRUGO;
  }
  return proc_create_entry(parent, name, mode, proc_fops, data);
}

EXPORT_SYMBOL(proc_mkdir);
struct proc_dir_entry *proc_mkdir(const char *name, struct proc_dir_entry *parent) {
  return proc_create_entry(parent, name, S_IFDIR | S_IRUGO | S_IXUGO, NULL, NULL);
}

EXPORT_SYMBOL(create_proc_read_entry);
struct proc_dir_entry *create_proc_read_entry(const char *name, umode_t mode, struct proc_dir_entry *base,
                                              read_proc_t *read_proc, void *data) {
  struct proc_dir_entry *res = create_proc_entry(name, mode, base);
  if (res) {
    res->read_proc = read_proc;
    res->data = data;
  }
  return res;
}

EXPORT_SYMBOL(remove_proc_entry);
void remove_proc_entry(const char *name, struct proc_dir_entry *parent) {
  vnode *n = NULL;
  std::vector<vnode *> files;
  {
    mutex_guard g(&proc_subdir_mutex);
    std::string fn;
    vnode *dir = xlate_proc_name(name, &parent, &fn);
    if (dir) n = vfs_lookup_child(dir, fn.c_str());
    if (!n || !n->priv) {
      if (n) vnode_put(n);
      printk(KERN_WARNING "remove_proc_entry: %s not found\n", name);
      return;
    }
    {
      spin_guard t(vfs_tree_lock());
      if (!n->children.empty())
        printk(KERN_WARNING "remove_proc_entry: removing non-empty directory '%s'\n", name);
      collect_proc_files(n, files);
    }
    // proc_subdir_mutex is held during the wait, so a method of this entry must not create or
    // remove entries: it would wait for the mutex while the removal waits for it.
    vfs_remove(n);  // waits for the calls in progress
  }
  // Runs after the wait, when no open can add a record any more, and outside the mutex, so a
  // release method may itself create or remove entries.
  release_removed_files(files);
  vnode_put(n);
}

// A namespace's /proc/net: a directory of its own that /proc/net shows to the
// namespace's readers; `data` is the namespace.
struct proc_dir_entry *proc_net_dir_create(void *data) {
  if (sim_fault_should_fail(SIM_FAULT_PROC)) return NULL;
  pde_ext *e = new pde_ext;
  e->name = "net";
  e->de.name = e->name.c_str();
  e->de.mode = S_IFDIR | S_IRUGO | S_IXUGO;
  // With proc_root as parent this is the top entry of its branch: PDE_NET climbs from a file below
  // to "net", stops there and returns this entry's data.
  e->de.parent = &proc_root;
  e->de.data = data;
  vnode *n = vnode_alloc(VN_DIR, e->de.mode, 0, 0);
  n->priv = e;
  n->refresh = pde_refresh;
  n->destroy = pde_destroy;
  e->de.node = n;
  vfs_make_detached(vfs_proc_dir(), "net", n);
  return &e->de;
}

void proc_net_dir_remove(struct proc_dir_entry *de) {
  vnode *n = (vnode *)de->node;
  std::vector<vnode *> files;
  {
    mutex_guard g(&proc_subdir_mutex);
    {
      spin_guard t(vfs_tree_lock());
      if (!n->children.empty()) printk(KERN_WARNING "remove_proc_entry: removing non-empty directory 'net'\n");
      collect_proc_files(n, files);
      // No lookup has given a reference here, as it does in remove_proc_entry, so one is taken to
      // keep n valid until the vnode_put below.
      n->refs++;
    }
    vfs_remove(n);
  }
  release_removed_files(files);
  vnode_put(n);
}

// The node of an entry, referenced.
void *proc_entry_node_get(struct proc_dir_entry *de) {
  vnode *n = (vnode *)de->node;
  vnode_get(n);
  return n;
}

namespace {

// Files of removed entries that are still open are released now; their later
// calls fail.
void release_removed_files(std::vector<vnode *> &files) {
  for (vnode *f : files) {
    pde_ext *e = ext_of(f);
    for (;;) {
      pde_opener o;
      {
        // Takes the oldest record out first, then calls release with the lock dropped, as it may
        // sleep. A later close finds no record in proc_reg_release and returns 0.
        spin_guard g(&e->pde_unload_lock);
        if (e->openers.empty()) break;
        o = e->openers.front();
        e->openers.erase(e->openers.begin());
      }
      o.release(o.inode, o.file);
    }
    vnode_put(f);
  }
}

}  // namespace
