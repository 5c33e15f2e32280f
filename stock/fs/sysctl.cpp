// sysctl: tables registered by subsystems and modules appear as files under
// /proc/sys whose reads and writes call the entry's proc_handler; directories
// shared by several tables stay while one of them uses them.
#include <algorithm>
#include <map>
#include <vector>

#include "fs/vfs.h"
#include "fs/fs.h"
#include "linux/export.h"
#include "linux/mutex.h"
#include "linux/sched.h"
#include "linux/spinlock.h"
#include "linux/sysctl.h"
#include "linux/wait.h"
#include "sim/sim.h"

struct ctl_table_header {
  struct ctl_table *ctl_table;
  std::vector<vnode *> files;  // referenced
  std::vector<vnode *> dirs;   // directories used, in order of first use
  int used;                    // binary lookups under way (sysctl_lock)
  bool unregistering;
};

namespace {

// The header list, the use counts and the unregistering marks.
DEFINE_SPINLOCK(sysctl_lock);
// The files and directories that registration builds under /proc/sys (and
// their directories' users): building and removing them sleeps.
DEFINE_MUTEX(sysctl_tree_mutex);
std::map<vnode *, int> g_sysctl_dir_users;
// Every registered table, in the order registered: the binary interface
// walks them as the kernel walks its header list.
std::vector<struct ctl_table_header *> g_sysctl_headers;
DECLARE_WAIT_QUEUE_HEAD(g_sysctl_unregister_wait);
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
      n->priv = new sysctl_node{.table = table, .head = h};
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

bool sysctl_header_idle(struct ctl_table_header *h) {
  spin_lock(&sysctl_lock);
  bool idle = h->used == 0;
  spin_unlock(&sysctl_lock);
  return idle;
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
      spin_guard g(vfs_tree_lock());
      empty = d->children.empty();
    }
    if (empty) vfs_remove(d);
  }
  h->dirs.clear();
}

}  // namespace

void sysctl_init(void) {
  mutex_lock(&sysctl_tree_mutex);
  vnode *root = proc_sys_root();
  if (!root) {
    mutex_unlock(&sysctl_tree_mutex);
    return;
  }
  static const char *const base[] = {"kernel", "vm", "net", "fs", "dev", "debug"};
  for (const char *name : base) {
    vnode *d = vfs_mkdir_p(root, name, 0555);
    if (d && !g_sysctl_dir_users.count(d)) g_sysctl_dir_users[d] = 1;  // permanent
  }
  mutex_unlock(&sysctl_tree_mutex);
}

EXPORT_SYMBOL(register_sysctl_table);
struct ctl_table_header *register_sysctl_table(struct ctl_table *table) {
  if (!table) return NULL;
  if (sim_fault_should_fail(SIM_FAULT_PROC)) return NULL;
  mutex_lock(&sysctl_tree_mutex);
  vnode *root = proc_sys_root();
  if (!root) {
    mutex_unlock(&sysctl_tree_mutex);
    return NULL;
  }
  struct ctl_table_header *h = new ctl_table_header{};
  h->ctl_table = table;
  if (add_table(root, table, h)) {
    drop_table(h);
    mutex_unlock(&sysctl_tree_mutex);
    delete h;
    return NULL;
  }
  spin_lock(&sysctl_lock);
  g_sysctl_headers.push_back(h);
  spin_unlock(&sysctl_lock);
  mutex_unlock(&sysctl_tree_mutex);
  return h;
}

EXPORT_SYMBOL(unregister_sysctl_table);
void unregister_sysctl_table(struct ctl_table_header *header) {
  if (!header) return;
  // No new binary lookup finds it; those under way finish first.
  spin_lock(&sysctl_lock);
  header->unregistering = true;
  spin_unlock(&sysctl_lock);
  wait_event(g_sysctl_unregister_wait, sysctl_header_idle(header));
  mutex_lock(&sysctl_tree_mutex);
  spin_lock(&sysctl_lock);
  g_sysctl_headers.erase(std::find(g_sysctl_headers.begin(), g_sysctl_headers.end(), header));
  spin_unlock(&sysctl_lock);
  drop_table(header);  // waits for the file handlers in progress
  mutex_unlock(&sysctl_tree_mutex);
  delete header;
}

// The registered tables one by one, each held until the next call (or
// sysctl_head_finish): NULL after the last.
struct ctl_table_header *sysctl_head_next(struct ctl_table_header *prev) {
  struct ctl_table_header *found = NULL;
  bool wake = false;
  spin_lock(&sysctl_lock);
  size_t i = 0;
  if (prev) {
    auto it = std::find(g_sysctl_headers.begin(), g_sysctl_headers.end(), prev);
    i = it - g_sysctl_headers.begin() + 1;
    wake = --prev->used == 0 && prev->unregistering;
  }
  for (; i < g_sysctl_headers.size(); i++) {
    struct ctl_table_header *h = g_sysctl_headers[i];
    if (h->unregistering) continue;
    h->used++;
    found = h;
    break;
  }
  spin_unlock(&sysctl_lock);
  if (wake) wake_up(&g_sysctl_unregister_wait);
  return found;
}

void sysctl_head_finish(struct ctl_table_header *head) {
  if (!head) return;
  spin_lock(&sysctl_lock);
  bool wake = --head->used == 0 && head->unregistering;
  spin_unlock(&sysctl_lock);
  if (wake) wake_up(&g_sysctl_unregister_wait);
}

struct ctl_table *sysctl_head_table(struct ctl_table_header *head) { return head->ctl_table; }

// Whether a user may do op (MAY_READ, MAY_WRITE) on the entry: 0 or -EACCES.
int sysctl_perm(struct ctl_table *table, int op) { return test_perm(table->mode, op); }
