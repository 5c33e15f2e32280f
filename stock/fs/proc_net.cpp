// /proc/net: each network namespace has a directory of its own, and /proc/net
// shows the one of the reader's namespace. Files there reach their namespace
// through PDE_NET, and the sequence-file helpers hold it while open.
#include "fs/proc_internal.h"
#include "linux/export.h"
#include "linux/nsproxy.h"
#include "linux/proc_fs.h"
#include "linux/sched.h"
#include "linux/seq_file_net.h"
#include "linux/slab.h"
#include "net/net_namespace.h"

namespace {

struct net *get_proc_net(const struct inode *inode) { return maybe_get_net(PDE_NET(PDE(inode))); }

int proc_net_ns_init(struct net *net) {
  struct proc_dir_entry *netd = proc_net_dir_create(net);
  if (!netd) return -EEXIST;
  struct proc_dir_entry *net_statd = proc_mkdir("stat", netd);
  if (!net_statd) {
    proc_net_dir_remove(netd);
    return -EEXIST;
  }
  net->proc_net = netd;
  net->proc_net_stat = net_statd;
  return 0;
}

void proc_net_ns_exit(struct net *net) {
  remove_proc_entry("stat", net->proc_net);
  proc_net_dir_remove(net->proc_net);
  net->proc_net = NULL;
  net->proc_net_stat = NULL;
}

struct pernet_operations proc_net_ns_ops = {
    .list = LIST_HEAD_INIT(proc_net_ns_ops.list),
    .init = proc_net_ns_init,
    .exit = proc_net_ns_exit,
};

}  // namespace

// The directory of the reader's namespace.
vnode *proc_net_lookup_current(void) { return proc_net_lookup_task(current); }

// The directory of task's namespace; NULL once the task has left its
// namespaces (on its way out).
vnode *proc_net_lookup_task(struct task_struct *task) {
  rcu_read_lock();
  struct nsproxy *ns = task_nsproxy(task);
  struct net *net = ns ? maybe_get_net(ns->net_ns) : NULL;
  rcu_read_unlock();
  if (!net) return NULL;
  vnode *n = net->proc_net ? (vnode *)proc_entry_node_get(net->proc_net) : NULL;
  put_net(net);
  return n;
}

// Before any namespace exists: each gets its directory before the other
// per-namespace operations run, and loses it after them.
void proc_net_init(void) {
  if (register_pernet_subsys(&proc_net_ns_ops)) panic("proc_net: cannot register the namespace directories");
}

extern "C" {

EXPORT_SYMBOL_GPL(PDE_NET);
struct net *PDE_NET(struct proc_dir_entry *pde) {
  while (pde && pde->parent && pde->parent->parent) pde = pde->parent;
  return pde ? (struct net *)pde->data : NULL;
}

EXPORT_SYMBOL_GPL(proc_net_fops_create);
struct proc_dir_entry *proc_net_fops_create(struct net *net, const char *name, umode_t mode,
                                            const struct file_operations *fops) {
  return proc_create(name, mode, net->proc_net, fops);
}

EXPORT_SYMBOL_GPL(proc_net_remove);
void proc_net_remove(struct net *net, const char *name) { remove_proc_entry(name, net->proc_net); }

EXPORT_SYMBOL_GPL(proc_net_mkdir);
struct proc_dir_entry *proc_net_mkdir(struct net *net, const char *name, struct proc_dir_entry *parent) {
  return proc_mkdir(name, parent);
}

EXPORT_SYMBOL_GPL(seq_open_net);
int seq_open_net(struct inode *inode, struct file *f, const struct seq_operations *ops, int size) {
  BUG_ON(size < (int)sizeof(struct seq_net_private));
  struct net *net = get_proc_net(inode);
  if (!net) return -ENXIO;
  struct seq_net_private *p = (struct seq_net_private *)kzalloc(size, GFP_KERNEL);
  if (!p) goto out_put;
  if (seq_open(f, ops)) goto out_free;
  p->net = net;
  ((struct seq_file *)f->private_data)->private_ = p;
  return 0;
out_free:
  kfree(p);
out_put:
  put_net(net);
  return -ENOMEM;
}

// The namespace is the record's private data.
EXPORT_SYMBOL_GPL(single_open_net);
int single_open_net(struct inode *inode, struct file *file, int (*show)(struct seq_file *, void *)) {
  struct net *net = get_proc_net(inode);
  if (!net) return -ENXIO;
  int err = single_open(file, show, net);
  if (err < 0) put_net(net);
  return err;
}

EXPORT_SYMBOL_GPL(seq_release_net);
int seq_release_net(struct inode *ino, struct file *f) {
  struct seq_file *seq = (struct seq_file *)f->private_data;
  struct seq_net_private *p = (struct seq_net_private *)seq->private_;
  put_net(p->net);
  seq_release(ino, f);
  kfree(p);
  return 0;
}

EXPORT_SYMBOL_GPL(single_release_net);
int single_release_net(struct inode *ino, struct file *f) {
  struct seq_file *seq = (struct seq_file *)f->private_data;
  put_net((struct net *)seq->private_);
  return single_release(ino, f);
}

}  // extern "C"
