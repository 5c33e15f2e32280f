// /proc: entries with read_proc/write_proc page handlers or their own file
// operations, seq_file, and the sysctl tables under /proc/sys. Calls into an
// entry's operations count as active users, so that remove_proc_entry can wait
// for them and release the files still open.
#include <ctype.h>
#include <vector>

#include "fs/vfs.h"
#include "kernel/internal.h"
#include "linux/err.h"
#include "linux/export.h"
#include "linux/gfp.h"
#include "linux/poll.h"
#include "linux/proc_fs.h"
#include "linux/sched.h"
#include "linux/seq_file.h"
#include "linux/slab.h"
#include "linux/smp_lock.h"
#include "linux/sysctl.h"
#include "linux/uaccess.h"

#define PROC_BLOCK_SIZE (PAGE_SIZE - 1024)
#define MAX_NON_LFS ((1UL << 31) - 1)
#define DEFAULT_POLLMASK (POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM)

namespace {

struct pde_opener {
  struct inode *inode;
  struct file *file;
  int (*release)(struct inode *, struct file *);
};

// A proc entry and what only procfs needs of it.
struct pde_ext {
  struct proc_dir_entry de = {};
  std::string name;
  std::mutex m;
  std::vector<pde_opener> openers;
};

std::mutex g_proc_lock;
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
  if (!vnode_get_active(n)) return -ENOENT;
  const struct file_operations *fops = e->de.proc_fops;
  inode->i_private = e->de.data;
  int rv = 0;
  if (fops && fops->open) rv = fops->open(inode, file);
  if (rv == 0 && fops && fops->release) {
    std::lock_guard<std::mutex> g(e->m);
    e->openers.push_back({inode, file, fops->release});
  }
  vnode_put_active(n);
  return rv;
}

int proc_reg_release(struct inode *inode, struct file *file) {
  vnode *n = vnode_of_inode(inode);
  pde_ext *e = ext_of(n);
  int (*release)(struct inode *, struct file *) = NULL;
  {
    std::lock_guard<std::mutex> g(e->m);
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
  if (nbytes > MAX_NON_LFS - pos) nbytes = MAX_NON_LFS - pos;

  if (!(page = (char *)__get_free_page(GFP_KERNEL))) return -ENOMEM;

  while ((nbytes > 0) && !eof) {
    count = min_t(size_t, PROC_BLOCK_SIZE, nbytes);
    start = NULL;
    if (dp->read_proc)
      n = dp->read_proc(page, &start, *ppos, count, &eof, dp->data);
    else
      break;

    if (n == 0) break;  // end of file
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
      unsigned long startoff = (unsigned long)(start - page);
      if (n > (ssize_t)(PAGE_SIZE - startoff)) {
        printk(KERN_ERR "proc_file_read: Apparent buffer overflow!\n");
        n = PAGE_SIZE - startoff;
      }
      if (n > count) n = count;
    }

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
  std::lock_guard<std::mutex> g(g_proc_lock);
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
  if (vfs_link_child(dir, fn.c_str(), n)) {
    printk(KERN_WARNING "proc_dir_entry '%s/%s' already registered\n", dir->name.c_str(), fn.c_str());
    return NULL;
  }
  return &e->de;
}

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
  proc_mkdir("driver", NULL);
  proc_mkdir("fs", NULL);
  proc_mkdir("bus", NULL);
  proc_mkdir("tty", NULL);
}

EXPORT_SYMBOL(create_proc_entry);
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
    std::lock_guard<std::mutex> g(g_proc_lock);
    std::string fn;
    vnode *dir = xlate_proc_name(name, &parent, &fn);
    if (dir) n = vfs_lookup_child(dir, fn.c_str());
    if (!n || !n->priv) {
      if (n) vnode_put(n);
      printk(KERN_WARNING "remove_proc_entry: %s not found\n", name);
      return;
    }
    {
      std::lock_guard<std::mutex> t(vfs_tree_lock());
      if (!n->children.empty())
        printk(KERN_WARNING "remove_proc_entry: removing non-empty directory '%s'\n", name);
      collect_proc_files(n, files);
    }
    vfs_remove(n);  // waits for the calls in progress
  }
  // Files still open are released now; their later calls fail.
  for (vnode *f : files) {
    pde_ext *e = ext_of(f);
    for (;;) {
      pde_opener o;
      {
        std::lock_guard<std::mutex> g(e->m);
        if (e->openers.empty()) break;
        o = e->openers.front();
        e->openers.erase(e->openers.begin());
      }
      o.release(o.inode, o.file);
    }
    vnode_put(f);
  }
  vnode_put(n);
}

// ---- seq_file ----

namespace {
int traverse(struct seq_file *m, loff_t offset) {
  loff_t pos = 0, index;
  int error = 0;
  void *p;

  index = 0;
  m->count = m->from = 0;
  if (!offset) {
    m->index = index;
    return 0;
  }
  if (!m->buf) {
    m->buf = (char *)kmalloc(m->size = PAGE_SIZE, GFP_KERNEL);
    if (!m->buf) return -ENOMEM;
  }
  p = m->op->start(m, &index);
  while (p) {
    error = PTR_ERR(p);
    if (IS_ERR(p)) break;
    error = m->op->show(m, p);
    if (error < 0) break;
    if (unlikely(error)) {
      error = 0;
      m->count = 0;
    }
    if (m->count == m->size) goto Eoverflow;
    if (pos + (loff_t)m->count > offset) {
      m->from = offset - pos;
      m->count -= m->from;
      m->index = index;
      break;
    }
    pos += m->count;
    m->count = 0;
    if (pos == offset) {
      index++;
      m->index = index;
      break;
    }
    p = m->op->next(m, p, &index);
  }
  m->op->stop(m, p);
  m->index = index;
  return error;

Eoverflow:
  m->op->stop(m, p);
  kfree(m->buf);
  m->buf = (char *)kmalloc(m->size <<= 1, GFP_KERNEL);
  return !m->buf ? -ENOMEM : -EAGAIN;
}

void *single_start(struct seq_file *p, loff_t *pos) { return (void *)(uintptr_t)(*pos == 0); }
void *single_next(struct seq_file *p, void *v, loff_t *pos) {
  ++*pos;
  return NULL;
}
void single_stop(struct seq_file *p, void *v) {}
}  // namespace

EXPORT_SYMBOL(seq_open);
int seq_open(struct file *file, const struct seq_operations *op) {
  struct seq_file *p = (struct seq_file *)file->private_data;
  if (!p) {
    p = (struct seq_file *)kmalloc(sizeof(*p), GFP_KERNEL);
    if (!p) return -ENOMEM;
    file->private_data = p;
  }
  memset(p, 0, sizeof(*p));
  mutex_init(&p->lock);
  p->op = op;
  file->f_mode &= ~FMODE_PWRITE;
  return 0;
}

EXPORT_SYMBOL(seq_read);
ssize_t seq_read(struct file *file, char __user *buf, size_t size, loff_t *ppos) {
  struct seq_file *m = (struct seq_file *)file->private_data;
  size_t copied = 0;
  loff_t pos;
  size_t n;
  void *p;
  int err = 0;

  mutex_lock(&m->lock);
  // Do not assume *ppos is where the last read left it.
  if (unlikely(*ppos != m->read_pos)) {
    m->read_pos = *ppos;
    while ((err = traverse(m, *ppos)) == -EAGAIN) {
    }
    if (err) {
      m->read_pos = 0;
      m->index = 0;
      m->count = 0;
      goto Done;
    }
  }
  if (!m->buf) {
    m->buf = (char *)kmalloc(m->size = PAGE_SIZE, GFP_KERNEL);
    if (!m->buf) goto Enomem;
  }
  // Flush what the last read left over.
  if (m->count) {
    n = min(m->count, size);
    err = copy_to_user(buf, m->buf + m->from, n);
    if (err) goto Efault;
    m->count -= n;
    m->from += n;
    size -= n;
    buf += n;
    copied += n;
    if (!m->count) m->index++;
    if (!size) goto Done;
  }
  // At least one record in the buffer.
  pos = m->index;
  p = m->op->start(m, &pos);
  while (1) {
    err = PTR_ERR(p);
    if (!p || IS_ERR(p)) break;
    err = m->op->show(m, p);
    if (err < 0) break;
    if (unlikely(err)) m->count = 0;
    if (unlikely(!m->count)) {
      p = m->op->next(m, p, &pos);
      m->index = pos;
      continue;
    }
    if (m->count < m->size) goto Fill;
    m->op->stop(m, p);
    kfree(m->buf);
    m->buf = (char *)kmalloc(m->size <<= 1, GFP_KERNEL);
    if (!m->buf) goto Enomem;
    m->count = 0;
    pos = m->index;
    p = m->op->start(m, &pos);
  }
  m->op->stop(m, p);
  m->count = 0;
  goto Done;
Fill:
  while (m->count < size) {
    size_t offs = m->count;
    loff_t next = pos;
    p = m->op->next(m, p, &next);
    if (!p || IS_ERR(p)) {
      err = PTR_ERR(p);
      break;
    }
    err = m->op->show(m, p);
    if (m->count == m->size || err) {
      m->count = offs;
      if (likely(err <= 0)) break;
    }
    pos = next;
  }
  m->op->stop(m, p);
  n = min(m->count, size);
  err = copy_to_user(buf, m->buf, n);
  if (err) goto Efault;
  copied += n;
  m->count -= n;
  if (m->count)
    m->from = n;
  else
    pos++;
  m->index = pos;
Done:
  if (!copied) {
    copied = err;
  } else {
    *ppos += copied;
    m->read_pos += copied;
  }
  mutex_unlock(&m->lock);
  return copied;
Enomem:
  err = -ENOMEM;
  goto Done;
Efault:
  err = -EFAULT;
  goto Done;
}

EXPORT_SYMBOL(seq_lseek);
loff_t seq_lseek(struct file *file, loff_t offset, int origin) {
  struct seq_file *m = (struct seq_file *)file->private_data;
  loff_t retval = -EINVAL;
  mutex_lock(&m->lock);
  switch (origin) {
    case 1:
      offset += file->f_pos;
      [[fallthrough]];
    case 0:
      if (offset < 0) break;
      retval = offset;
      if (offset != m->read_pos) {
        while ((retval = traverse(m, offset)) == -EAGAIN) {
        }
        if (retval) {
          file->f_pos = 0;
          m->read_pos = 0;
          m->index = 0;
          m->count = 0;
        } else {
          m->read_pos = offset;
          retval = file->f_pos = offset;
        }
      }
  }
  mutex_unlock(&m->lock);
  return retval;
}

EXPORT_SYMBOL(seq_release);
int seq_release(struct inode *inode, struct file *file) {
  struct seq_file *m = (struct seq_file *)file->private_data;
  kfree(m->buf);
  kfree(m);
  return 0;
}

EXPORT_SYMBOL(seq_printf);
int seq_printf(struct seq_file *m, const char *f, ...) {
  va_list args;
  if (m->count < m->size) {
    va_start(args, f);
    int len = vsnprintf(m->buf + m->count, m->size - m->count, f, args);
    va_end(args);
    if (len >= 0 && m->count + len < m->size) {
      m->count += len;
      return 0;
    }
  }
  m->count = m->size;
  return -1;
}

EXPORT_SYMBOL(seq_puts);
int seq_puts(struct seq_file *m, const char *s) {
  size_t len = strlen(s);
  if (m->count + len < m->size) {
    memcpy(m->buf + m->count, s, len);
    m->count += len;
    return 0;
  }
  m->count = m->size;
  return -1;
}

EXPORT_SYMBOL(seq_putc);
int seq_putc(struct seq_file *m, char c) {
  if (m->count < m->size) {
    m->buf[m->count++] = c;
    return 0;
  }
  return -1;
}

EXPORT_SYMBOL(single_open);
int single_open(struct file *file, int (*show)(struct seq_file *, void *), void *data) {
  struct seq_operations *op = (struct seq_operations *)kmalloc(sizeof(*op), GFP_KERNEL);
  int res = -ENOMEM;
  if (op) {
    op->start = single_start;
    op->next = single_next;
    op->stop = single_stop;
    op->show = show;
    res = seq_open(file, op);
    if (!res)
      ((struct seq_file *)file->private_data)->private_ = data;
    else
      kfree(op);
  }
  return res;
}

EXPORT_SYMBOL(single_release);
int single_release(struct inode *inode, struct file *file) {
  const struct seq_operations *op = ((struct seq_file *)file->private_data)->op;
  int res = seq_release(inode, file);
  kfree(op);
  return res;
}

// ---- sysctl ----

struct ctl_table_header {
  struct ctl_table *ctl_table;
  std::vector<vnode *> files;  // referenced
  std::vector<vnode *> dirs;   // directories used, in order of first use
};

namespace {

std::mutex g_sysctl_lock;
std::map<vnode *, int> g_sysctl_dir_users;
vnode *g_proc_sys;

struct sysctl_node {
  struct ctl_table *table;
  struct ctl_table_header *head;
};

int test_perm(int mode, int op) {
  if (!current_euid())
    mode >>= 6;
  else if (current->cred->egid == 0)
    mode >>= 3;
  if ((op & ~mode & (MAY_READ | MAY_WRITE | MAY_EXEC)) == 0) return 0;
  return -EACCES;
}

int proc_sys_permission(vnode *n, int mask) {
  if ((mask & MAY_EXEC) && S_ISREG(n->vi.inode.i_mode)) return -EACCES;
  sysctl_node *sn = (sysctl_node *)n->priv;
  return test_perm(sn->table->mode, mask);
}

ssize_t proc_sys_call_handler(struct file *filp, void __user *buf, size_t count, loff_t *ppos, int write) {
  vnode *n = vnode_of_file(filp);
  if (!vnode_get_active(n)) return -ENOENT;  // unregistered meanwhile
  struct ctl_table *table = ((sysctl_node *)n->priv)->table;
  ssize_t error = -EPERM;
  if (test_perm(table->mode, write ? MAY_WRITE : MAY_READ) == 0) {
    error = -EINVAL;
    if (table->proc_handler) {
      size_t res = count;
      error = table->proc_handler(table, write, buf, &res, ppos);
      if (!error) error = res;
    }
  }
  vnode_put_active(n);
  return error;
}

ssize_t proc_sys_read(struct file *filp, char __user *buf, size_t count, loff_t *ppos) {
  return proc_sys_call_handler(filp, buf, count, ppos, 0);
}

ssize_t proc_sys_write(struct file *filp, const char __user *buf, size_t count, loff_t *ppos) {
  return proc_sys_call_handler(filp, (void __user *)buf, count, ppos, 1);
}

const struct file_operations proc_sys_file_operations = {
    .owner = NULL,
    .llseek = default_llseek,
    .read = proc_sys_read,
    .write = proc_sys_write,
};

void sysctl_node_destroy(vnode *n) { delete (sysctl_node *)n->priv; }

vnode *proc_sys_root() {
  if (!g_proc_sys) {
    g_proc_sys = vfs_mkdir_p(vfs_proc_dir(), "sys", 0555);
    if (g_proc_sys) g_sysctl_dir_users[g_proc_sys] = 1;
  }
  return g_proc_sys;
}

void use_dir(struct ctl_table_header *h, vnode *d) {
  g_sysctl_dir_users[d]++;
  h->dirs.push_back(d);
}

const char *sysctl_check(struct ctl_table *t) {
  if (t->child) {
    if (t->data) return "Directory with data?";
    if (t->maxlen) return "Directory with maxlen?";
    if ((t->mode & (S_IRUGO | S_IXUGO)) != t->mode) return "bogus .mode";
    if (t->proc_handler) return "Directory with proc_handler";
  } else {
    if (!t->proc_handler) return "No proc_handler";
    if ((t->mode & (S_IRUGO | S_IWUGO)) != t->mode) return "bogus .mode";
  }
  return NULL;
}

int add_table(vnode *dir, struct ctl_table *table, struct ctl_table_header *h) {
  for (; table->ctl_name || table->procname; table++) {
    if (!table->procname) continue;  // binary-only entries have no file
    const char *why = sysctl_check(table);
    if (why) {
      printk(KERN_ERR "sysctl table check failed: %s %s\n", table->procname, why);
      return -EINVAL;
    }
    if (table->child) {
      vnode *d = vfs_mkdir_p(dir, table->procname, 0555);
      if (!d) {
        printk(KERN_ERR "sysctl table check failed: %s is not a directory\n", table->procname);
        return -ENOTDIR;
      }
      use_dir(h, d);
      int err = add_table(d, table->child, h);
      if (err) return err;
    } else {
      vnode *n = vnode_alloc(VN_PSEUDO, S_IFREG | (table->mode & S_IALLUGO), 0, 0);
      n->vi.inode.i_fop = &proc_sys_file_operations;
      n->priv = new sysctl_node{table, h};
      n->destroy = sysctl_node_destroy;
      n->permission = proc_sys_permission;
      vnode_get(n);
      if (vfs_link_child(dir, table->procname, n)) {
        vnode_put(n);
        printk(KERN_ERR "sysctl table check failed: %s Sysctl already exists\n", table->procname);
        return -EEXIST;
      }
      h->files.push_back(n);
    }
  }
  return 0;
}

void drop_table(struct ctl_table_header *h) {
  for (auto it = h->files.rbegin(); it != h->files.rend(); ++it) {
    vfs_remove(*it);  // waits for handlers in progress
    vnode_put(*it);
  }
  h->files.clear();
  for (auto it = h->dirs.rbegin(); it != h->dirs.rend(); ++it) {
    vnode *d = *it;
    if (--g_sysctl_dir_users[d] > 0) continue;
    g_sysctl_dir_users.erase(d);
    bool empty;
    {
      std::lock_guard<std::mutex> g(vfs_tree_lock());
      empty = d->children.empty();
    }
    if (empty) vfs_remove(d);
  }
  h->dirs.clear();
}

}  // namespace

void sysctl_init(void) {
  std::lock_guard<std::mutex> g(g_sysctl_lock);
  vnode *root = proc_sys_root();
  if (!root) return;
  static const char *const base[] = {"kernel", "vm", "net", "fs", "dev", "debug"};
  for (const char *name : base) {
    vnode *d = vfs_mkdir_p(root, name, 0555);
    if (d && !g_sysctl_dir_users.count(d)) g_sysctl_dir_users[d] = 1;  // permanent
  }
}

EXPORT_SYMBOL(register_sysctl_table);
struct ctl_table_header *register_sysctl_table(struct ctl_table *table) {
  if (!table) return NULL;
  std::lock_guard<std::mutex> g(g_sysctl_lock);
  vnode *root = proc_sys_root();
  if (!root) return NULL;
  struct ctl_table_header *h = new ctl_table_header;
  h->ctl_table = table;
  if (add_table(root, table, h)) {
    drop_table(h);
    delete h;
    return NULL;
  }
  return h;
}

EXPORT_SYMBOL(unregister_sysctl_table);
void unregister_sysctl_table(struct ctl_table_header *header) {
  if (!header) return;
  std::lock_guard<std::mutex> g(g_sysctl_lock);
  drop_table(header);
  delete header;
}

// ---- handlers ----

namespace {

#define TMPBUFLEN 22

typedef int (*int_conv_t)(bool *negp, unsigned long *lvalp, int *valp, int write, void *data);

int do_proc_dointvec_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *data) {
  if (write) {
    *valp = *negp ? -(int)*lvalp : (int)*lvalp;
  } else {
    int val = *valp;
    if (val < 0) {
      *negp = true;
      *lvalp = (unsigned long)-(long)val;
    } else {
      *negp = false;
      *lvalp = (unsigned long)val;
    }
  }
  return 0;
}

struct minmax_param {
  int *min;
  int *max;
};

int do_proc_dointvec_minmax_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *data) {
  minmax_param *param = (minmax_param *)data;
  if (write) {
    int val = *negp ? -(int)*lvalp : (int)*lvalp;
    if ((param->min && *param->min > val) || (param->max && *param->max < val)) return -EINVAL;
    *valp = val;
  } else {
    return do_proc_dointvec_conv(negp, lvalp, valp, 0, NULL);
  }
  return 0;
}

int do_proc_douintvec_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *data) {
  if (write) {
    if (*negp || *lvalp > UINT_MAX) return -EINVAL;
    *(unsigned int *)valp = (unsigned int)*lvalp;
  } else {
    *negp = false;
    *lvalp = *(unsigned int *)valp;
  }
  return 0;
}

int skip_space(const char __user *&s, size_t &left) {
  while (left) {
    char c;
    if (copy_from_user(&c, s, 1)) return -EFAULT;
    if (!isspace((unsigned char)c)) break;
    left--;
    s++;
  }
  return 0;
}

// Reads one number: 1 when one was read, 0 at the end of the numbers, <0 on a fault.
int get_number(const char __user *&s, size_t &left, bool *neg, unsigned long *val) {
  char buf[TMPBUFLEN], *p;
  size_t len = left;
  if (len > sizeof(buf) - 1) len = sizeof(buf) - 1;
  if (copy_from_user(buf, s, len)) return -EFAULT;
  buf[len] = 0;
  p = buf;
  *neg = false;
  if (*p == '-' && left > 1) {
    *neg = true;
    p++;
  }
  if (*p < '0' || *p > '9') return 0;
  *val = simple_strtoul(p, &p, 0);
  len = p - buf;
  if ((len < left) && *p && !isspace((unsigned char)*p)) return 0;
  s += len;
  left -= len;
  return 1;
}

int put_chars(char __user *&s, size_t &left, const char *buf) {
  size_t len = strlen(buf);
  if (len > left) len = left;
  if (copy_to_user(s, buf, len)) return -EFAULT;
  left -= len;
  s += len;
  return 0;
}

// The end of a vector handler: a newline after what was read out, trailing
// blanks of what was written in, and the length and position consumed.
int finish_vector(int write, int first, char __user *&ws, const char __user *&rs, size_t left, size_t *lenp,
                  loff_t *ppos) {
  if (!write && !first && left) {
    if (put_user('\n', ws)) return -EFAULT;
    left--, ws++;
  }
  if (write) {
    if (skip_space(rs, left)) return -EFAULT;
  }
  if (write && first) return -EINVAL;
  *lenp -= left;
  *ppos += *lenp;
  return 0;
}

int do_proc_dointvec(struct ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos,
                     int_conv_t conv, void *data) {
  int *i, vleft, first = 1;
  size_t left;
  char buf[TMPBUFLEN];

  if (!table->data || !table->maxlen || !*lenp || (*ppos && !write)) {
    *lenp = 0;
    return 0;
  }
  i = (int *)table->data;
  vleft = table->maxlen / sizeof(*i);
  left = *lenp;
  const char __user *rs = (const char __user *)buffer;
  char __user *ws = (char __user *)buffer;

  for (; left && vleft--; i++, first = 0) {
    if (write) {
      if (skip_space(rs, left)) return -EFAULT;
      if (!left) break;
      bool neg;
      unsigned long lval;
      int r = get_number(rs, left, &neg, &lval);
      if (r < 0) return r;
      if (r == 0) break;
      if (conv(&neg, &lval, i, 1, data)) break;
    } else {
      bool neg = false;
      unsigned long lval = 0;
      char *p = buf;
      if (!first) *p++ = '\t';
      if (conv(&neg, &lval, i, 0, data)) break;
      snprintf(p, sizeof(buf) - (p - buf), "%s%lu", neg ? "-" : "", lval);
      if (put_chars(ws, left, buf)) return -EFAULT;
    }
  }
  return finish_vector(write, first, ws, rs, left, lenp, ppos);
}

}  // namespace

EXPORT_SYMBOL(proc_dointvec);
int proc_dointvec(struct ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos) {
  return do_proc_dointvec(table, write, buffer, lenp, ppos, do_proc_dointvec_conv, NULL);
}

EXPORT_SYMBOL(proc_dointvec_minmax);
int proc_dointvec_minmax(struct ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos) {
  minmax_param param = {(int *)table->extra1, (int *)table->extra2};
  return do_proc_dointvec(table, write, buffer, lenp, ppos, do_proc_dointvec_minmax_conv, &param);
}

EXPORT_SYMBOL(proc_douintvec);
int proc_douintvec(struct ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos) {
  return do_proc_dointvec(table, write, buffer, lenp, ppos, do_proc_douintvec_conv, NULL);
}

EXPORT_SYMBOL(proc_dostring);
int proc_dostring(struct ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos) {
  char *data = (char *)table->data;
  size_t maxlen = table->maxlen;
  size_t len;
  if (!data || !maxlen || !*lenp) {
    *lenp = 0;
    return 0;
  }
  if (write) {
    const char __user *p = (const char __user *)buffer;
    len = 0;
    while (len < *lenp) {
      char c;
      if (copy_from_user(&c, p++, 1)) return -EFAULT;
      if (c == 0 || c == '\n') break;
      len++;
    }
    if (len >= maxlen) len = maxlen - 1;
    if (copy_from_user(data, buffer, len)) return -EFAULT;
    data[len] = 0;
    *ppos += *lenp;
  } else {
    len = strlen(data);
    if (len > maxlen) len = maxlen;
    if (*ppos > (loff_t)len) {
      *lenp = 0;
      return 0;
    }
    data += *ppos;
    len -= *ppos;
    if (len > *lenp) len = *lenp;
    if (len)
      if (copy_to_user(buffer, data, len)) return -EFAULT;
    if (len < *lenp) {
      if (put_user('\n', ((char __user *)buffer) + len)) return -EFAULT;
      len++;
    }
    *lenp = len;
    *ppos += len;
  }
  return 0;
}

EXPORT_SYMBOL(proc_doulongvec_minmax);
int proc_doulongvec_minmax(struct ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos) {
  unsigned long *i, *min, *max;
  int vleft, first = 1;
  size_t left;
  char buf[TMPBUFLEN];

  if (!table->data || !table->maxlen || !*lenp || (*ppos && !write)) {
    *lenp = 0;
    return 0;
  }
  i = (unsigned long *)table->data;
  min = (unsigned long *)table->extra1;
  max = (unsigned long *)table->extra2;
  vleft = table->maxlen / sizeof(unsigned long);
  left = *lenp;
  const char __user *rs = (const char __user *)buffer;
  char __user *ws = (char __user *)buffer;

  for (; left && vleft--; i++, first = 0) {
    if (write) {
      if (skip_space(rs, left)) return -EFAULT;
      if (!left) break;
      bool neg;
      unsigned long val;
      int r = get_number(rs, left, &neg, &val);
      if (r < 0) return r;
      if (r == 0) break;
      // Negative or out-of-range values are skipped, as 2.6.32 does.
      bool ok = !neg && !(min && val < *min) && !(max && val > *max);
      if (min) min++;
      if (max) max++;
      if (ok) *i = val;
    } else {
      char *p = buf;
      if (!first) *p++ = '\t';
      snprintf(p, sizeof(buf) - (p - buf), "%lu", *i);
      if (put_chars(ws, left, buf)) return -EFAULT;
    }
  }
  return finish_vector(write, first, ws, rs, left, lenp, ppos);
}
