// Network namespaces: creation (copy_net_ns, setup_net running the
// per-namespace operations in registration order), teardown on the "netns"
// workqueue once the last reference goes (the operations' exits in reverse
// order), the registration of per-namespace operations, and the boot-time
// namespaces: the initial one and the five VRF namespaces.
#include "linux/err.h"
#include "linux/export.h"
#include "linux/init.h"
#include "linux/kernel.h"
#include "linux/rculist.h"
#include "linux/rtnetlink.h"
#include "linux/sched.h"
#include "linux/slab.h"
#include "linux/spinlock.h"
#include "linux/workqueue.h"
#include "net/net_namespace.h"
#include "sim/sim.h"

#define INITIAL_NET_GEN_PTRS 13

namespace {

// Subsystems, then devices (from first_device on): set-up runs the list
// forwards, teardown backwards, so devices go before the subsystems they use.
LIST_HEAD(pernet_list);
struct list_head *first_device = &pernet_list;

struct kmem_cache *net_cachep;
struct workqueue_struct *netns_wq;

// Namespaces allocated and not yet freed (the boot ones included).
atomic_t net_alive = ATOMIC_INIT(0);

// Ids handed out to pernet_gen users, 1 upwards (the net_generic slots).
DEFINE_SPINLOCK(net_generic_ids_lock);
unsigned long net_generic_ids;  // bit n: id n + 1 in use
int net_generic_id_get(int *id) {
  spin_lock(&net_generic_ids_lock);
  for (unsigned n = 0; n < 8 * sizeof net_generic_ids; n++) {
    if (!(net_generic_ids & (1UL << n))) {
      net_generic_ids |= 1UL << n;
      spin_unlock(&net_generic_ids_lock);
      *id = (int)n + 1;
      return 0;
    }
  }
  spin_unlock(&net_generic_ids_lock);
  return -ENOSPC;
}
void net_generic_id_put(int id) {
  spin_lock(&net_generic_ids_lock);
  net_generic_ids &= ~(1UL << (id - 1));
  spin_unlock(&net_generic_ids_lock);
}

// Runs every registered init on a new namespace; on a failure the exits of
// those already run, in reverse.
int setup_net(struct net *net) {
  struct pernet_operations *ops;
  int error = 0;

  atomic_set(&net->count, 1);
  // Every namespace reads as "no VRF" while its operations run; the boot
  // namespaces get their ids once set up.
  net->vrfid = VRFID_NONE;

  list_for_each_entry(ops, &pernet_list, list) {
    if (ops->init) {
      error = ops->init(net);
      if (error < 0) goto out_undo;
    }
  }
out:
  return error;

out_undo:
  list_for_each_entry_continue_reverse(ops, &pernet_list, list) {
    if (ops->exit) ops->exit(net);
  }
  rcu_barrier();
  goto out;
}

struct net_generic *net_alloc_generic(void) {
  struct net_generic *ng =
      (struct net_generic *)kzalloc(sizeof(*ng) + INITIAL_NET_GEN_PTRS * sizeof(void *), GFP_KERNEL);
  if (ng) ng->len = INITIAL_NET_GEN_PTRS;
  return ng;
}

struct net *net_alloc(void) {
  struct net_generic *ng = net_alloc_generic();
  if (!ng) return NULL;
  struct net *net = (struct net *)kmem_cache_zalloc(net_cachep, GFP_KERNEL);
  if (!net) {
    kfree(ng);
    return NULL;
  }
  rcu_assign_pointer(net->gen, ng);
  atomic_inc(&net_alive);
  return net;
}

void net_free(struct net *net) {
  kfree(net->gen);
  kmem_cache_free(net_cachep, net);
  atomic_dec(&net_alive);
}

struct net *net_create(void) {
  struct net *net = net_alloc();
  if (!net) return (struct net *)ERR_PTR(-ENOMEM);
  mutex_lock(&net_mutex);
  int rv = setup_net(net);
  if (rv == 0) {
    rtnl_lock();
    list_add_tail_rcu(&net->list, &net_namespace_list);
    rtnl_unlock();
  }
  mutex_unlock(&net_mutex);
  if (rv < 0) {
    net_free(net);
    return (struct net *)ERR_PTR(rv);
  }
  return net;
}

// Namespaces whose last reference has gone, torn down together.
DEFINE_SPINLOCK(cleanup_list_lock);
LIST_HEAD(cleanup_list);

void cleanup_net(struct work_struct *) {
  struct pernet_operations *ops;
  struct net *net, *tmp;
  LIST_HEAD(net_kill_list);

  unsigned long flags;
  spin_lock_irqsave(&cleanup_list_lock, flags);
  list_replace_init(&cleanup_list, &net_kill_list);
  spin_unlock_irqrestore(&cleanup_list_lock, flags);

  mutex_lock(&net_mutex);
  // Off the list first, so that no lookup finds them any more.
  rtnl_lock();
  list_for_each_entry(net, &net_kill_list, cleanup_list) list_del_rcu(&net->list);
  rtnl_unlock();

  list_for_each_entry_reverse(ops, &pernet_list, list) {
    if (ops->exit)
      list_for_each_entry(net, &net_kill_list, cleanup_list) ops->exit(net);
  }
  mutex_unlock(&net_mutex);

  // Readers that found a namespace on the list are done with it, and so are
  // the callbacks its exits queued.
  synchronize_rcu();
  rcu_barrier();

  list_for_each_entry_safe(net, tmp, &net_kill_list, cleanup_list) {
    list_del_init(&net->cleanup_list);
    net_free(net);
  }
}
DECLARE_WORK(net_cleanup_work, cleanup_net);

int register_pernet_operations(struct list_head *list, struct pernet_operations *ops) {
  struct net *net, *undo_net;
  int error = 0;

  list_add_tail(&ops->list, list);
  if (ops->init) {
    for_each_net(net) {
      error = ops->init(net);
      if (error) goto out_undo;
    }
  }
  return 0;

out_undo:
  // The namespaces before the one that failed.
  list_del(&ops->list);
  if (ops->exit) {
    for_each_net(undo_net) {
      if (net_eq(undo_net, net)) break;
      ops->exit(undo_net);
    }
  }
  return error;
}

void unregister_pernet_operations(struct pernet_operations *ops) {
  struct net *net;
  list_del(&ops->list);
  if (ops->exit)
    for_each_net(net) ops->exit(net);
}

}  // namespace

extern "C" {

EXPORT_SYMBOL_GPL(net_namespace_list);
LIST_HEAD(net_namespace_list);
EXPORT_SYMBOL(init_net);
struct net init_net;
// Serialises namespace creation and teardown against the registration of
// per-namespace operations.
DEFINE_MUTEX(net_mutex);

struct net *copy_net_ns(unsigned long flags, struct net *old_net) {
  if (!(flags & CLONE_NEWNET)) return get_net(old_net);
  return net_create();
}

EXPORT_SYMBOL_GPL(__put_net);
void __put_net(struct net *net) {
  unsigned long flags;
  spin_lock_irqsave(&cleanup_list_lock, flags);
  list_add(&net->cleanup_list, &cleanup_list);
  spin_unlock_irqrestore(&cleanup_list_lock, flags);
  queue_work(netns_wq, &net_cleanup_work);
}

EXPORT_SYMBOL_GPL(register_pernet_subsys);
int register_pernet_subsys(struct pernet_operations *ops) {
  mutex_lock(&net_mutex);
  int error = register_pernet_operations(first_device, ops);
  mutex_unlock(&net_mutex);
  return error;
}

EXPORT_SYMBOL_GPL(unregister_pernet_subsys);
void unregister_pernet_subsys(struct pernet_operations *ops) {
  mutex_lock(&net_mutex);
  unregister_pernet_operations(ops);
  mutex_unlock(&net_mutex);
}

EXPORT_SYMBOL_GPL(register_pernet_device);
int register_pernet_device(struct pernet_operations *ops) {
  mutex_lock(&net_mutex);
  int error = register_pernet_operations(&pernet_list, ops);
  if (!error && first_device == &pernet_list) first_device = &ops->list;
  mutex_unlock(&net_mutex);
  return error;
}

EXPORT_SYMBOL_GPL(unregister_pernet_device);
void unregister_pernet_device(struct pernet_operations *ops) {
  mutex_lock(&net_mutex);
  if (&ops->list == first_device) first_device = first_device->next;
  unregister_pernet_operations(ops);
  mutex_unlock(&net_mutex);
}

EXPORT_SYMBOL_GPL(register_pernet_gen_subsys);
int register_pernet_gen_subsys(int *id, struct pernet_operations *ops) {
  int rv = net_generic_id_get(id);
  if (rv) return rv;
  mutex_lock(&net_mutex);
  rv = register_pernet_operations(first_device, ops);
  mutex_unlock(&net_mutex);
  if (rv) net_generic_id_put(*id);
  return rv;
}

EXPORT_SYMBOL_GPL(unregister_pernet_gen_subsys);
void unregister_pernet_gen_subsys(int id, struct pernet_operations *ops) {
  mutex_lock(&net_mutex);
  unregister_pernet_operations(ops);
  mutex_unlock(&net_mutex);
  net_generic_id_put(id);
}

EXPORT_SYMBOL_GPL(register_pernet_gen_device);
int register_pernet_gen_device(int *id, struct pernet_operations *ops) {
  int rv = net_generic_id_get(id);
  if (rv) return rv;
  mutex_lock(&net_mutex);
  rv = register_pernet_operations(&pernet_list, ops);
  if (!rv && first_device == &pernet_list) first_device = &ops->list;
  mutex_unlock(&net_mutex);
  if (rv) net_generic_id_put(*id);
  return rv;
}

EXPORT_SYMBOL_GPL(unregister_pernet_gen_device);
void unregister_pernet_gen_device(int id, struct pernet_operations *ops) {
  mutex_lock(&net_mutex);
  if (&ops->list == first_device) first_device = first_device->next;
  unregister_pernet_operations(ops);
  mutex_unlock(&net_mutex);
  net_generic_id_put(id);
}

static void net_generic_release(struct rcu_head *rcu) { kfree(container_of(rcu, struct net_generic, rcu)); }

// Stores `data` in the namespace's slot `id`, growing the array (readers see
// the old one until a grace period has passed). Called from the id user's
// init, under net_mutex.
EXPORT_SYMBOL_GPL(net_assign_generic);
int net_assign_generic(struct net *net, int id, void *data) {
  BUG_ON(!mutex_is_locked(&net_mutex));
  BUG_ON(id == 0);
  struct net_generic *ng = net->gen, *old_ng = ng;
  if (old_ng->len < (unsigned)id) {
    ng = (struct net_generic *)kzalloc(sizeof(*ng) + id * sizeof(void *), GFP_KERNEL);
    if (!ng) return -ENOMEM;
    ng->len = id;
    memcpy(&ng->ptr, &old_ng->ptr, old_ng->len * sizeof(void *));
    rcu_assign_pointer(net->gen, ng);
    call_rcu(&old_ng->rcu, net_generic_release);
  }
  ng->ptr[id - 1] = data;
  return 0;
}

unsigned sim_net_namespaces_alive(void) { return (unsigned)atomic_read(&net_alive); }

}  // extern "C"

namespace {

int net_ns_init(void) {
  net_cachep = kmem_cache_create("net_namespace", sizeof(struct net), 32, SLAB_PANIC, NULL);
  // The namespaces die on a single thread, one batch at a time.
  netns_wq = create_singlethread_workqueue("netns");
  if (!netns_wq) panic("Could not create netns workq");

  // /proc/net/vrfid in every namespace: registered before any is listed.
  if (register_pernet_subsys(&netns_proc_ops)) panic("Could not register netns subsys");

  struct net_generic *ng = net_alloc_generic();
  if (!ng) panic("Could not allocate generic netns");
  rcu_assign_pointer(init_net.gen, ng);
  atomic_inc(&net_alive);

  mutex_lock(&net_mutex);
  if (setup_net(&init_net)) panic("Could not setup the initial network namespace");
  rtnl_lock();
  list_add_tail_rcu(&init_net.list, &net_namespace_list);
  rtnl_unlock();
  mutex_unlock(&net_mutex);

  // The VRF namespaces 1, 2, 4, 8 and 16, each a copy of the initial one,
  // listed after it in that order; their creation reference is never dropped.
  for (int i = 0; i < 5; i++) {
    struct net *net = copy_net_ns(CLONE_NEWNET, &init_net);
    if (IS_ERR(net)) panic("Could not setup the initial network namespace");
    net->vrfid = 1 << i;
  }
  init_net.vrfid = 0;
  return 0;
}
pure_initcall(net_ns_init);

}  // namespace
