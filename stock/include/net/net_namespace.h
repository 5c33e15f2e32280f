#pragma once
// Network namespaces. Each has its own devices (a list and hashes by name and
// by index), its loopback, its /proc/net and the per-namespace state of the
// protocols. The boot namespaces carry a VRF id (0 the initial namespace;
// 1, 2, 4, 8, 16 the VRF namespaces made at boot); every other namespace
// carries 255, no VRF.
#include "linux/atomic.h"
#include "linux/list.h"
#include "linux/mutex.h"
#include "linux/rcupdate.h"
#include "linux/types.h"
#include "linux/workqueue.h"
#include "net/netns/ipv4.h"
#include "net/netns/packet.h"

struct proc_dir_entry;
struct net_device;
struct sock;

#define NETDEV_HASHBITS 8
#define NETDEV_HASHENTRIES (1 << NETDEV_HASHBITS)

// The VRF id of a namespace that user space made.
#define VRFID_NONE 255

struct net_generic {
  unsigned int len;
  struct rcu_head rcu;
  void *ptr[];
};

struct net {
  atomic_t count;                // references; the namespace is freed after the last
  struct list_head list;         // net_namespace_list, under net_mutex and RTNL
  struct list_head cleanup_list; // waiting for the "netns" workqueue to tear it down

  struct proc_dir_entry *proc_net;
  struct proc_dir_entry *proc_net_stat;

  struct net_device *loopback_dev;
  struct list_head dev_base_head;
  struct hlist_head *dev_name_head;
  struct hlist_head *dev_index_head;

  struct netns_packet packet;
  struct netns_ipv4 ipv4;

  int vrfid;                 // written before the namespace is listed, never after
  struct net_generic *gen;   // the per-namespace pointers of pernet_gen users
};

#ifdef __cplusplus
extern "C" {
#endif
extern struct net init_net;
extern struct list_head net_namespace_list;
extern struct mutex net_mutex;

struct net *copy_net_ns(unsigned long flags, struct net *net);
void __put_net(struct net *net);
struct net *get_net_ns_by_vrfid(int vrfid);
struct net *get_net_ns_by_pid(pid_t pid);
// The maker's per-namespace operations owning /proc/net/vrfid.
extern struct pernet_operations netns_proc_ops;
#ifdef __cplusplus
}
#endif

static inline struct net *get_net(struct net *net) {
  atomic_inc(&net->count);
  return net;
}
// A reference unless the namespace is already on its way out.
static inline struct net *maybe_get_net(struct net *net) {
  if (!atomic_inc_not_zero(&net->count)) net = NULL;
  return net;
}
static inline void put_net(struct net *net) {
  if (atomic_dec_and_test(&net->count)) __put_net(net);
}
static inline int net_eq(const struct net *net1, const struct net *net2) { return net1 == net2; }
static inline struct net *hold_net(struct net *net) { return net; }
static inline void release_net(struct net *net) { (void)net; }
static inline void write_pnet(struct net **pnet, struct net *net) { *pnet = net; }
static inline struct net *read_pnet(struct net *const *pnet) { return *pnet; }

#define for_each_net(VAR) list_for_each_entry(VAR, &net_namespace_list, list)
#define for_each_net_rcu(VAR) list_for_each_entry_rcu(VAR, &net_namespace_list, list)

// Per-namespace operations: init runs for every namespace that exists when
// they are registered (in list order) and for each one made later; exit runs
// when a namespace goes and when they are unregistered. Subsystems come
// before devices on setup and after them on teardown.
struct pernet_operations {
  struct list_head list;
  int (*init)(struct net *net);
  void (*exit)(struct net *net);
};

#ifdef __cplusplus
extern "C" {
#endif
int register_pernet_subsys(struct pernet_operations *ops);
void unregister_pernet_subsys(struct pernet_operations *ops);
int register_pernet_device(struct pernet_operations *ops);
void unregister_pernet_device(struct pernet_operations *ops);
int register_pernet_gen_subsys(int *id, struct pernet_operations *ops);
void unregister_pernet_gen_subsys(int id, struct pernet_operations *ops);
int register_pernet_gen_device(int *id, struct pernet_operations *ops);
void unregister_pernet_gen_device(int id, struct pernet_operations *ops);
int net_assign_generic(struct net *net, int id, void *data);
#ifdef __cplusplus
}
#endif

// The pointer a pernet_gen user stored for `id` in this namespace.
static inline void *net_generic(struct net *net, int id) {
  rcu_read_lock();
  struct net_generic *ng = rcu_dereference(net->gen);
  void *ptr = ng->ptr[id - 1];
  rcu_read_unlock();
  return ptr;
}
