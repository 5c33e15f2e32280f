// /proc/<pid>/ns/<name>: a file per kind of namespace ("net", "mnt"). Looking
// one up takes a reference on the task's namespace of that kind, which the
// node keeps until its last user (an open file, say) lets it go; setns joins
// the namespace behind such a file.
#include "fs/proc_internal.h"
#include "linux/err.h"
#include "linux/export.h"
#include "linux/fs.h"
#include "linux/nsproxy.h"
#include "linux/proc_fs.h"

namespace {

struct proc_ns_node {
  const struct proc_ns_operations *ns_ops;
  void *ns;
  pid_t pid;  // the task (thread) whose namespace it is
};

void proc_ns_node_destroy(vnode *n) {
  proc_ns_node *p = (proc_ns_node *)n->priv;
  p->ns_ops->put(p->ns);
  delete p;
}

// An open file holds the namespace for as long as it lives, so only a reader
// that may trace the task gets one.
int ns_open(struct inode *inode, struct file *file) {
  proc_ns_node *p = (proc_ns_node *)vnode_of_inode(inode)->priv;
  struct task_struct *task = get_proc_task(p->pid);
  if (!task) return -ENOENT;
  int err = ptrace_may_access(task, PTRACE_MODE_READ) ? 0 : -EACCES;
  put_task_struct(task);
  return err;
}

const struct file_operations ns_file_operations = {
    .llseek = no_llseek,
    .open = ns_open,
};

}  // namespace

const struct proc_ns_operations *const ns_entries[] = {
    &netns_operations,
    &mntns_operations,
};
const size_t ns_entries_nr = ARRAY_SIZE(ns_entries);

vnode *proc_ns_make_node(vnode *dir, const char *name, struct task_struct *task, const struct proc_ns_operations *ops,
                         u32 ino) {
  void *ns = ops->get(task);
  if (!ns) return nullptr;
  vnode *n = vnode_alloc(VN_PSEUDO, S_IFREG | 0444, 0, 0);
  n->vi.inode.i_ino = ino;
  n->priv = new proc_ns_node{.ns_ops = ops, .ns = ns, .pid = task->pid};
  n->destroy = proc_ns_node_destroy;
  n->fops = &ns_file_operations;
  n->vi.inode.i_fop = n->fops;
  return vfs_make_dynamic(dir, name, n);
}

extern "C" {

// The file of a namespace behind fd (fput it), -EBADF for no open file and
// -EINVAL for a file of another kind.
struct file *proc_ns_fget(int fd) {
  struct file *file = fget(fd);
  if (!file) return (struct file *)ERR_PTR(-EBADF);
  if (file->f_op != &ns_file_operations) {
    fput(file);
    return (struct file *)ERR_PTR(-EINVAL);
  }
  return file;
}

// What a namespace file holds.
void *proc_ns_of_file(struct file *file, const struct proc_ns_operations **ops) {
  proc_ns_node *p = (proc_ns_node *)vnode_of_file(file)->priv;
  *ops = p->ns_ops;
  return p->ns;
}

}  // extern "C"
