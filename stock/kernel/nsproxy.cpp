// Namespace sets of tasks: shared by a task and its children until one asks
// for a new namespace (clone or unshare with CLONE_NEWNET or CLONE_NEWNS), or
// joins one (setns, the VRF socket options). A task replaces only its own set;
// others read it under rcu_read_lock, so an old set is freed after a grace
// period.
#include "linux/capability.h"
#include "linux/err.h"
#include "linux/export.h"
#include "linux/fs.h"
#include "linux/nsproxy.h"
#include "linux/proc_fs.h"
#include "linux/rcupdate.h"
#include "linux/sched.h"
#include "linux/slab.h"
#include "linux/string.h"
#include "linux/syscalls.h"
#include "net/net_namespace.h"

#define CLONE_NEWNS_ALL (CLONE_NEWNS | CLONE_NEWNET)

extern "C" {

EXPORT_SYMBOL_GPL(init_mnt_ns);
struct mnt_namespace init_mnt_ns = {.count = ATOMIC_INIT(1)};
EXPORT_SYMBOL_GPL(init_nsproxy);
struct nsproxy init_nsproxy = {.count = ATOMIC_INIT(1), .mnt_ns = &init_mnt_ns, .net_ns = &init_net};

}  // extern "C"

namespace {

struct nsproxy *create_nsproxy(void) {
  struct nsproxy *nsproxy = (struct nsproxy *)kmalloc(sizeof(*nsproxy), GFP_KERNEL);
  if (nsproxy) atomic_set(&nsproxy->count, 1);
  return nsproxy;
}

// The set of a task that has one; tasks made before the namespaces' set-up
// (init_task) stand in the initial set.
struct nsproxy *task_ns_or_init(struct task_struct *tsk) { return tsk->nsproxy ? tsk->nsproxy : &init_nsproxy; }

}  // namespace

extern "C" {

// A mount namespace: the stand-in has one tree of mounts, which every
// namespace shows.
struct mnt_namespace *copy_mnt_ns(unsigned long flags, struct mnt_namespace *ns, struct fs_struct *new_fs) {
  if (!(flags & CLONE_NEWNS)) {
    get_mnt_ns(ns);
    return ns;
  }
  struct mnt_namespace *new_ns = (struct mnt_namespace *)kmalloc(sizeof(*new_ns), GFP_KERNEL);
  if (!new_ns) return (struct mnt_namespace *)ERR_PTR(-ENOMEM);
  atomic_set(&new_ns->count, 1);
  return new_ns;
}

void put_mnt_ns(struct mnt_namespace *ns) {
  if (atomic_dec_and_test(&ns->count)) kfree(ns);
}

// A new set for tsk: the namespaces that flags ask for are new, the others
// are shared with tsk's set.
EXPORT_SYMBOL_GPL(create_new_namespaces);
struct nsproxy *create_new_namespaces(unsigned long flags, struct task_struct *tsk, struct fs_struct *new_fs) {
  struct nsproxy *old = task_ns_or_init(tsk);
  struct nsproxy *new_nsp = create_nsproxy();
  int err;
  if (!new_nsp) return (struct nsproxy *)ERR_PTR(-ENOMEM);

  new_nsp->mnt_ns = copy_mnt_ns(flags, old->mnt_ns, new_fs);
  if (IS_ERR(new_nsp->mnt_ns)) {
    err = PTR_ERR(new_nsp->mnt_ns);
    goto out_ns;
  }
  new_nsp->net_ns = copy_net_ns(flags, old->net_ns);
  if (IS_ERR(new_nsp->net_ns)) {
    err = PTR_ERR(new_nsp->net_ns);
    goto out_net;
  }
  return new_nsp;

out_net:
  put_mnt_ns(new_nsp->mnt_ns);
out_ns:
  kfree(new_nsp);
  return (struct nsproxy *)ERR_PTR(err);
}

// At fork: the child shares the parent's set, or gets a new one.
int copy_namespaces(unsigned long flags, struct task_struct *tsk) {
  struct nsproxy *old_ns = task_ns_or_init(current);
  int err = 0;

  get_nsproxy(old_ns);
  tsk->nsproxy = old_ns;
  if (!(flags & CLONE_NEWNS_ALL)) return 0;

  tsk->nsproxy = NULL;
  if (!capable(CAP_SYS_ADMIN)) {
    err = -EPERM;
    goto out;
  }
  {
    struct nsproxy *new_ns = create_new_namespaces(flags, current, NULL);
    if (IS_ERR(new_ns)) {
      err = PTR_ERR(new_ns);
      goto out;
    }
    tsk->nsproxy = new_ns;
  }
out:
  put_nsproxy(old_ns);
  return err;
}

void free_nsproxy(struct nsproxy *ns) {
  put_mnt_ns(ns->mnt_ns);
  put_net(ns->net_ns);
  kfree(ns);
}

// For unshare: a new set with the namespaces asked for (CAP_SYS_ADMIN).
int unshare_nsproxy_namespaces(unsigned long unshare_flags, struct nsproxy **new_nsp, struct fs_struct *new_fs) {
  if (!(unshare_flags & CLONE_NEWNS_ALL)) return 0;
  if (!capable(CAP_SYS_ADMIN)) return -EPERM;
  *new_nsp = create_new_namespaces(unshare_flags, current, new_fs);
  if (IS_ERR(*new_nsp)) {
    int err = PTR_ERR(*new_nsp);
    *new_nsp = NULL;
    return err;
  }
  return 0;
}

// A new set for the calling task, as create_new_namespaces makes it, with no
// capability check (the VRF socket option replaces its network namespace).
EXPORT_SYMBOL_GPL(clone_nsproxy_namespaces);
int clone_nsproxy_namespaces(unsigned long flags, struct nsproxy **new_nsp, struct fs_struct *new_fs) {
  *new_nsp = create_new_namespaces(flags, current, new_fs);
  if (IS_ERR(*new_nsp)) return PTR_ERR(*new_nsp);
  return 0;
}

EXPORT_SYMBOL_GPL(switch_task_namespaces);
void switch_task_namespaces(struct task_struct *p, struct nsproxy *n) {
  might_sleep();
  struct nsproxy *ns = p->nsproxy;
  rcu_assign_pointer(p->nsproxy, n);
  if (ns && atomic_dec_and_test(&ns->count)) {
    // Readers that found it through the task are done with it.
    synchronize_rcu();
    free_nsproxy(ns);
  }
}

void exit_task_namespaces(struct task_struct *p) { switch_task_namespaces(p, NULL); }

// setns(nstype, fd): joins the namespace behind a /proc/<pid>/ns file. A
// non-zero nstype names the kind by the three bytes it starts with, most
// significant first ("net" is 0x6e6574xx).
long sys_setns(int nstype, int fd) {
  if (!capable(CAP_SYS_ADMIN)) return -EPERM;
  struct file *file = proc_ns_fget(fd);
  if (IS_ERR(file)) return PTR_ERR(file);

  const struct proc_ns_operations *ops;
  void *ns = proc_ns_of_file(file, &ops);
  long err = -EINVAL;
  if (nstype) {
    u32 type = (u32)nstype;
    const char name[3] = {(char)(type >> 24), (char)(type >> 16), (char)(type >> 8)};
    if (strlen(ops->name) > 3 || memcmp(name, ops->name, 3)) goto out;
  }
  {
    struct nsproxy *new_nsproxy = create_new_namespaces(0, current, NULL);
    if (IS_ERR(new_nsproxy)) {
      err = PTR_ERR(new_nsproxy);
      goto out;
    }
    err = ops->install(new_nsproxy, ns);
    if (err) {
      free_nsproxy(new_nsproxy);
      goto out;
    }
    switch_task_namespaces(current, new_nsproxy);
  }
out:
  fput(file);
  return err;
}

long sys_setvrf(void) { return -ENOSYS; }
long sys_getvrf(void) { return -ENOSYS; }

}  // extern "C"

// ---- the kinds behind /proc/<pid>/ns ----

namespace {

void *netns_get(struct task_struct *task) {
  struct net *net = NULL;
  rcu_read_lock();
  struct nsproxy *nsproxy = task_nsproxy(task);
  if (nsproxy) net = get_net(nsproxy->net_ns);
  rcu_read_unlock();
  return net;
}

void netns_put(void *ns) { put_net((struct net *)ns); }

int netns_install(struct nsproxy *nsproxy, void *ns) {
  put_net(nsproxy->net_ns);
  nsproxy->net_ns = get_net((struct net *)ns);
  return 0;
}

void *mntns_get(struct task_struct *task) {
  struct mnt_namespace *mnt = NULL;
  rcu_read_lock();
  struct nsproxy *nsproxy = task_nsproxy(task);
  if (nsproxy) {
    mnt = nsproxy->mnt_ns;
    get_mnt_ns(mnt);
  }
  rcu_read_unlock();
  return mnt;
}

void mntns_put(void *ns) { put_mnt_ns((struct mnt_namespace *)ns); }

int mntns_install(struct nsproxy *nsproxy, void *ns) {
  struct mnt_namespace *mnt = (struct mnt_namespace *)ns;
  get_mnt_ns(mnt);
  put_mnt_ns(nsproxy->mnt_ns);
  nsproxy->mnt_ns = mnt;
  return 0;
}

}  // namespace

extern "C" {
const struct proc_ns_operations netns_operations = {
    .name = "net",
    .type = CLONE_NEWNET,
    .get = netns_get,
    .put = netns_put,
    .install = netns_install,
};
const struct proc_ns_operations mntns_operations = {
    .name = "mnt",
    .type = CLONE_NEWNS,
    .get = mntns_get,
    .put = mntns_put,
    .install = mntns_install,
};
}
