// The network device core: each namespace's device list and its hashes by
// name and by index, allocation and (un)registration under RTNL with the wait
// for the last reference, the netdevice notifier chain, opening and closing,
// transmission (no queueing discipline: straight to the driver) and
// reception through the per-CPU backlog drained by the NET_RX softirq, where
// frames meet the protocol handlers.
#include "linux/netdevice.h"

#include "linux/capability.h"
#include "linux/export.h"
#include "linux/init.h"
#include "linux/interrupt.h"
#include "linux/jiffies.h"
#include "linux/kernel.h"
#include "linux/list.h"
#include "linux/percpu.h"
#include "linux/rculist.h"
#include "linux/rtnetlink.h"
#include "linux/sched.h"
#include "linux/slab.h"
#include "linux/string.h"
#include "net/core/net-sysfs.h"
#include "net/net_namespace.h"

EXPORT_SYMBOL(dev_base_lock);
DEFINE_RWLOCK(dev_base_lock);

namespace {

// Protocol handlers: taps on every frame, and a hash by protocol type.
#define PTYPE_HASH_SIZE 16
#define PTYPE_HASH_MASK (PTYPE_HASH_SIZE - 1)
DEFINE_SPINLOCK(ptype_lock);
struct list_head ptype_base[PTYPE_HASH_SIZE];
struct list_head ptype_all;

RAW_NOTIFIER_HEAD(netdev_chain);
LIST_HEAD(net_todo_list);
int dev_boot_phase = 1;

// dev->flags bits that follow the device's state rather than user requests.
#define IFF_VOLATILE \
  (IFF_LOOPBACK | IFF_POINTOPOINT | IFF_BROADCAST | IFF_MASTER | IFF_SLAVE | IFF_RUNNING | IFF_LOWER_UP | IFF_DORMANT)

int netdev_max_backlog = 1000;
int netdev_budget = 300;

struct napi_struct {
  struct list_head poll_list;
  unsigned long state;
  int weight;
  int (*poll)(struct napi_struct *, int);
};
enum { NAPI_STATE_SCHED };

// Frames received on a CPU wait in its backlog for the NET_RX softirq.
struct softnet_data {
  struct list_head poll_list;
  struct sk_buff_head input_pkt_queue;
  struct napi_struct backlog;
  unsigned int dropped;
};
DEFINE_PER_CPU(struct softnet_data, softnet_data);

unsigned int full_name_hash(const char *name, size_t len) {
  unsigned long hash = 0;
  for (size_t i = 0; i < len; i++) {
    unsigned long c = (unsigned char)name[i];
    hash = (hash + (c << 4) + (c >> 4)) * 11;
  }
  return (unsigned int)hash;
}

struct hlist_head *dev_name_hash(struct net *net, const char *name) {
  unsigned hash = full_name_hash(name, strnlen(name, IFNAMSIZ));
  return &net->dev_name_head[hash & (NETDEV_HASHENTRIES - 1)];
}

struct hlist_head *dev_index_hash(struct net *net, int ifindex) {
  return &net->dev_index_head[ifindex & (NETDEV_HASHENTRIES - 1)];
}

// Device list and hashes change under RTNL and the device list lock; readers
// hold either, or walk them under RCU.
void list_netdevice(struct net_device *dev) {
  struct net *net = dev_net(dev);
  ASSERT_RTNL();
  write_lock_bh(&dev_base_lock);
  list_add_tail_rcu(&dev->dev_list, &net->dev_base_head);
  hlist_add_head_rcu(&dev->name_hlist, dev_name_hash(net, dev->name));
  hlist_add_head_rcu(&dev->index_hlist, dev_index_hash(net, dev->ifindex));
  write_unlock_bh(&dev_base_lock);
}

void unlist_netdevice(struct net_device *dev) {
  ASSERT_RTNL();
  write_lock_bh(&dev_base_lock);
  list_del_rcu(&dev->dev_list);
  hlist_del_rcu(&dev->name_hlist);
  hlist_del_rcu(&dev->index_hlist);
  write_unlock_bh(&dev_base_lock);
}

// A new interface index: one counter for every namespace, never one in use.
int dev_new_index(struct net *net) {
  static int ifindex;
  for (;;) {
    if (++ifindex <= 0) ifindex = 1;
    if (!__dev_get_by_index(net, ifindex)) return ifindex;
  }
}

// The lowest number that makes `name` (a pattern such as "eth%d") free in
// the namespace; -EINVAL for a bad pattern, -ENFILE when none is.
int __dev_alloc_name(struct net *net, const char *name, char *buf) {
  const int max_netdevices = 8 * PAGE_SIZE;
  const char *p = (const char *)memchr(name, '%', strnlen(name, IFNAMSIZ - 1));
  if (p) {
    // Exactly one "%d" and nothing else.
    if (p[1] != 'd' || strchr(p + 2, '%')) return -EINVAL;
    unsigned long *inuse = (unsigned long *)get_zeroed_page(GFP_ATOMIC);
    if (!inuse) return -ENOMEM;
    struct net_device *d;
    for_each_netdev(net, d) {
      int i;
      if (!sscanf(d->name, name, &i)) continue;
      if (i < 0 || i >= max_netdevices) continue;
      // Avoid cases where sscanf is not the exact inverse of printf.
      snprintf(buf, IFNAMSIZ, name, i);
      if (!strncmp(buf, d->name, IFNAMSIZ)) set_bit(i, inuse);
    }
    int i = (int)find_first_zero_bit(inuse, max_netdevices);
    free_page((unsigned long)inuse);
    snprintf(buf, IFNAMSIZ, name, i);
    if (!__dev_get_by_name(net, buf)) return i;
    // A name that sscanf took for another device's, or a clash the pattern
    // cannot resolve.
    return -ENFILE;
  }
  if (!__dev_get_by_name(net, name)) {
    strlcpy(buf, name, IFNAMSIZ);
    return 0;
  }
  return -ENFILE;
}

int deliver_skb(struct sk_buff *skb, struct packet_type *pt_prev, struct net_device *orig_dev) {
  atomic_inc(&skb->users);
  return pt_prev->func(skb, skb->dev, pt_prev, orig_dev);
}

struct list_head *ptype_head(const struct packet_type *pt) {
  if (pt->type == htons(ETH_P_ALL)) return &ptype_all;
  return &ptype_base[ntohs(pt->type) & PTYPE_HASH_MASK];
}

void net_set_todo(struct net_device *dev) { list_add_tail(&dev->todo_list, &net_todo_list); }

void rollback_registered(struct net_device *dev) {
  BUG_ON(dev_boot_phase);
  ASSERT_RTNL();
  if (dev->reg_state == NETREG_UNINITIALIZED) {
    printk(KERN_DEBUG "unregister_netdevice: device %s/%p never was registered\n", dev->name, (void *)dev);
    WARN_ON(1);
    return;
  }
  BUG_ON(dev->reg_state != NETREG_REGISTERED);
  dev_close(dev);
  unlist_netdevice(dev);
  dev->reg_state = NETREG_UNREGISTERING;
  synchronize_net();
  call_netdevice_notifiers(NETDEV_UNREGISTER, dev);
  if (dev->netdev_ops->ndo_uninit) dev->netdev_ops->ndo_uninit(dev);
  netdev_unregister_kobject(dev);
  synchronize_net();
  dev_put(dev);
}

// Waits until every reference to the device is gone, announcing its
// unregistration again each second to whoever still holds one.
void netdev_wait_allrefs(struct net_device *dev) {
  unsigned long rebroadcast_time, warning_time;
  rebroadcast_time = warning_time = jiffies;
  while (atomic_read(&dev->refcnt) != 0) {
    if (time_after(jiffies, rebroadcast_time + 1 * HZ)) {
      rtnl_lock();
      call_netdevice_notifiers(NETDEV_UNREGISTER, dev);
      __rtnl_unlock();
      rebroadcast_time = jiffies;
    }
    msleep(250);
    if (time_after(jiffies, warning_time + 10 * HZ)) {
      printk(KERN_EMERG "unregister_netdevice: waiting for %s to become free. Usage count = %d\n", dev->name,
             atomic_read(&dev->refcnt));
      warning_time = jiffies;
    }
  }
}

void __napi_schedule(struct napi_struct *n) {
  unsigned long flags;
  local_irq_save(flags);
  list_add_tail(&n->poll_list, &__get_cpu_var(softnet_data).poll_list);
  raise_softirq_irqoff(NET_RX_SOFTIRQ);
  local_irq_restore(flags);
}

void napi_schedule(struct napi_struct *n) {
  if (!test_and_set_bit(NAPI_STATE_SCHED, &n->state)) __napi_schedule(n);
}

void __napi_complete(struct napi_struct *n) {
  list_del(&n->poll_list);
  smp_mb__before_clear_bit();
  clear_bit(NAPI_STATE_SCHED, &n->state);
}

int process_backlog(struct napi_struct *napi, int quota) {
  int work = 0;
  struct softnet_data *queue = &__get_cpu_var(softnet_data);
  napi->weight = 64;
  do {
    local_irq_disable();
    struct sk_buff *skb = __skb_dequeue(&queue->input_pkt_queue);
    if (!skb) {
      __napi_complete(napi);
      local_irq_enable();
      break;
    }
    local_irq_enable();
    netif_receive_skb(skb);
  } while (++work < quota);
  return work;
}

void net_rx_action(struct softirq_action *) {
  struct list_head *list = &__get_cpu_var(softnet_data).poll_list;
  int budget = netdev_budget;
  local_irq_disable();
  while (!list_empty(list)) {
    // Leave the rest to the next run of the softirq once the budget is spent.
    if (budget <= 0) {
      raise_softirq_irqoff(NET_RX_SOFTIRQ);
      break;
    }
    local_irq_enable();
    struct napi_struct *n = list_first_entry(list, struct napi_struct, poll_list);
    int weight = n->weight;
    int work = 0;
    if (test_bit(NAPI_STATE_SCHED, &n->state)) work = n->poll(n, weight);
    budget -= work;
    local_irq_disable();
    // A handler that used its whole weight stays scheduled, behind the others.
    if (work == weight) list_move_tail(&n->poll_list, list);
  }
  local_irq_enable();
}

// A copy of each transmitted frame to the taps (packet sockets listening on
// every protocol), except the socket that sent it.
void dev_queue_xmit_nit(struct sk_buff *skb, struct net_device *dev) {
  struct packet_type *ptype;
  rcu_read_lock();
  list_for_each_entry_rcu(ptype, &ptype_all, list) {
    if ((ptype->dev == dev || !ptype->dev) && (ptype->af_packet_priv == NULL || (void *)skb->sk != ptype->af_packet_priv)) {
      struct sk_buff *skb2 = skb_clone(skb, GFP_ATOMIC);
      if (!skb2) break;
      skb_reset_mac_header(skb2);
      skb_reset_network_header(skb2);
      skb2->protocol = skb->protocol;
      skb2->pkt_type = PACKET_OUTGOING;
      ptype->func(skb2, skb->dev, ptype, skb->dev);
    }
  }
  rcu_read_unlock();
}

int dev_hard_start_xmit(struct sk_buff *skb, struct net_device *dev, struct netdev_queue *txq) {
  if (!list_empty(&ptype_all)) dev_queue_xmit_nit(skb, dev);
  int rc = dev->netdev_ops->ndo_start_xmit(skb, dev);
  if (rc == NETDEV_TX_OK) txq_trans_update(txq);
  return rc;
}

// ---- per-namespace device tables ----

struct hlist_head *netdev_create_hash(void) {
  struct hlist_head *hash = (struct hlist_head *)kmalloc(sizeof(*hash) * NETDEV_HASHENTRIES, GFP_KERNEL);
  if (hash)
    for (int i = 0; i < NETDEV_HASHENTRIES; i++) INIT_HLIST_HEAD(&hash[i]);
  return hash;
}

int netdev_init(struct net *net) {
  INIT_LIST_HEAD(&net->dev_base_head);
  net->dev_name_head = netdev_create_hash();
  if (!net->dev_name_head) goto err_name;
  net->dev_index_head = netdev_create_hash();
  if (!net->dev_index_head) goto err_idx;
  return 0;
err_idx:
  kfree(net->dev_name_head);
err_name:
  return -ENOMEM;
}

void netdev_exit(struct net *net) {
  kfree(net->dev_name_head);
  kfree(net->dev_index_head);
}

struct pernet_operations netdev_net_ops = {
    .list = {},
    .init = netdev_init,
    .exit = netdev_exit,
};

// Devices left in a namespace that goes away (the loopback has its own exit)
// are unregistered.
void default_device_exit(struct net *net) {
  struct net_device *dev, *aux;
  rtnl_lock();
  for_each_netdev_safe(net, dev, aux) {
    if (dev == net->loopback_dev) continue;
    unregister_netdevice(dev);
  }
  rtnl_unlock();
}

struct pernet_operations default_device_ops = {
    .list = {},
    .init = NULL,
    .exit = default_device_exit,
};

int net_dev_init(void) {
  INIT_LIST_HEAD(&ptype_all);
  for (int i = 0; i < PTYPE_HASH_SIZE; i++) INIT_LIST_HEAD(&ptype_base[i]);
  if (register_pernet_subsys(&netdev_net_ops)) goto out;
  if (dev_proc_init()) goto out;
  if (netdev_sysfs_init()) goto out;
  for (int i = 0; i < NR_CPUS; i++) {
    struct softnet_data *queue = &per_cpu(softnet_data, i);
    skb_queue_head_init(&queue->input_pkt_queue);
    INIT_LIST_HEAD(&queue->poll_list);
    queue->backlog.poll = process_backlog;
    queue->backlog.weight = 64;
  }
  dev_boot_phase = 0;
  // The loopback device comes first, then the stock fallback on namespace exit.
  if (register_pernet_device(&loopback_net_ops)) goto out;
  if (register_pernet_device(&default_device_ops)) goto out;
  open_softirq(NET_RX_SOFTIRQ, net_rx_action);
  return 0;
out:
  return -ENOMEM;
}
subsys_initcall(net_dev_init);

}  // namespace

extern "C" {

// ---- lookups: no reference taken unless the name says so ----

EXPORT_SYMBOL(__dev_get_by_name);
struct net_device *__dev_get_by_name(struct net *net, const char *name) {
  struct hlist_node *p;
  struct net_device *dev;
  hlist_for_each_entry(dev, p, dev_name_hash(net, name), name_hlist)
    if (!strncmp(dev->name, name, IFNAMSIZ)) return dev;
  return NULL;
}

EXPORT_SYMBOL(dev_get_by_name_rcu);
struct net_device *dev_get_by_name_rcu(struct net *net, const char *name) {
  struct hlist_node *p;
  struct net_device *dev;
  hlist_for_each_entry_rcu(dev, p, dev_name_hash(net, name), name_hlist)
    if (!strncmp(dev->name, name, IFNAMSIZ)) return dev;
  return NULL;
}

EXPORT_SYMBOL(dev_get_by_name);
struct net_device *dev_get_by_name(struct net *net, const char *name) {
  rcu_read_lock();
  struct net_device *dev = dev_get_by_name_rcu(net, name);
  if (dev) dev_hold(dev);
  rcu_read_unlock();
  return dev;
}

EXPORT_SYMBOL(__dev_get_by_index);
struct net_device *__dev_get_by_index(struct net *net, int ifindex) {
  struct hlist_node *p;
  struct net_device *dev;
  hlist_for_each_entry(dev, p, dev_index_hash(net, ifindex), index_hlist)
    if (dev->ifindex == ifindex) return dev;
  return NULL;
}

EXPORT_SYMBOL(dev_get_by_index_rcu);
struct net_device *dev_get_by_index_rcu(struct net *net, int ifindex) {
  struct hlist_node *p;
  struct net_device *dev;
  hlist_for_each_entry_rcu(dev, p, dev_index_hash(net, ifindex), index_hlist)
    if (dev->ifindex == ifindex) return dev;
  return NULL;
}

EXPORT_SYMBOL(dev_get_by_index);
struct net_device *dev_get_by_index(struct net *net, int ifindex) {
  rcu_read_lock();
  struct net_device *dev = dev_get_by_index_rcu(net, ifindex);
  if (dev) dev_hold(dev);
  rcu_read_unlock();
  return dev;
}

EXPORT_SYMBOL(dev_valid_name);
int dev_valid_name(const char *name) {
  if (*name == '\0') return 0;
  if (strlen(name) >= IFNAMSIZ) return 0;
  if (!strcmp(name, ".") || !strcmp(name, "..")) return 0;
  while (*name) {
    if (*name == '/' || *name == ' ' || *name == ':') return 0;
    name++;
  }
  return 1;
}

// Fills dev->name from a pattern in the device's namespace: the number used,
// or -errno.
EXPORT_SYMBOL(dev_alloc_name);
int dev_alloc_name(struct net_device *dev, const char *name) {
  char buf[IFNAMSIZ];
  BUG_ON(!dev_net(dev));
  int ret = __dev_alloc_name(dev_net(dev), name, buf);
  if (ret >= 0) strlcpy(dev->name, buf, IFNAMSIZ);
  return ret;
}

// ---- allocation ----

EXPORT_SYMBOL(alloc_netdev_mq);
struct net_device *alloc_netdev_mq(int sizeof_priv, const char *name, void (*setup)(struct net_device *),
                                   unsigned int queue_count) {
  BUG_ON(strlen(name) >= IFNAMSIZ);
  size_t alloc_size = (sizeof(struct net_device) + NETDEV_ALIGN - 1) & ~(size_t)(NETDEV_ALIGN - 1);
  alloc_size += (size_t)sizeof_priv;
  struct net_device *dev = (struct net_device *)kzalloc(alloc_size, GFP_KERNEL);
  if (!dev) {
    printk(KERN_ERR "alloc_netdev: Unable to allocate device.\n");
    return NULL;
  }
  struct netdev_queue *tx = (struct netdev_queue *)kcalloc(queue_count, sizeof(struct netdev_queue), GFP_KERNEL);
  if (!tx) {
    printk(KERN_ERR "alloc_netdev: Unable to allocate tx qdiscs.\n");
    kfree(dev);
    return NULL;
  }
  dev->_tx = tx;
  dev->num_tx_queues = queue_count;
  dev->real_num_tx_queues = queue_count;
  for (unsigned i = 0; i < queue_count; i++) {
    tx[i].dev = dev;
    spin_lock_init(&tx[i]._xmit_lock);
    tx[i].xmit_lock_owner = -1;
  }
  dev->rx_queue.dev = dev;
  dev_net_set(dev, &init_net);
  INIT_LIST_HEAD(&dev->dev_list);
  INIT_LIST_HEAD(&dev->todo_list);
  atomic_set(&dev->refcnt, 0);
  netdev_initialize_kobject(dev);
  setup(dev);
  strlcpy(dev->name, name, sizeof dev->name);
  return dev;
}

// Frees a device that was never registered, or one whose unregistration has
// completed (the memory goes when the last sysfs user lets go).
EXPORT_SYMBOL(free_netdev);
void free_netdev(struct net_device *dev) {
  release_net(dev_net(dev));
  if (dev->reg_state == NETREG_UNINITIALIZED) {
    put_device(&dev->dev);
    return;
  }
  BUG_ON(dev->reg_state != NETREG_UNREGISTERED);
  dev->reg_state = NETREG_RELEASED;
  put_device(&dev->dev);
}

// ---- registration ----

// RTNL held. The name may be a pattern ("eth%d"); the device joins its
// namespace's list and hashes, sysfs and the notifier chain hear of it.
EXPORT_SYMBOL(register_netdevice);
int register_netdevice(struct net_device *dev) {
  struct net *net = dev_net(dev);
  int ret;
  BUG_ON(dev_boot_phase);
  ASSERT_RTNL();
  BUG_ON(dev->reg_state != NETREG_UNINITIALIZED);
  BUG_ON(!net);

  if (dev->netdev_ops->ndo_init) {
    ret = dev->netdev_ops->ndo_init(dev);
    if (ret) {
      if (ret > 0) ret = -EIO;
      goto out;
    }
  }
  if (!dev_valid_name(dev->name) && !strchr(dev->name, '%')) {
    ret = -EINVAL;
    goto err_uninit;
  }
  if (strchr(dev->name, '%')) {
    ret = dev_alloc_name(dev, dev->name);
    if (ret < 0) goto err_uninit;
  } else if (__dev_get_by_name(net, dev->name)) {
    ret = -EEXIST;
    goto err_uninit;
  }
  dev->ifindex = dev_new_index(net);
  if (dev->iflink == -1) dev->iflink = dev->ifindex;

  ret = notifier_to_errno(call_netdevice_notifiers(NETDEV_POST_INIT, dev));
  if (ret) goto err_uninit;
  ret = netdev_register_kobject(dev);
  if (ret) goto err_uninit;
  dev->reg_state = NETREG_REGISTERED;

  // A device is present from its registration on.
  set_bit(__LINK_STATE_PRESENT, &dev->state);
  dev_hold(dev);
  list_netdevice(dev);

  ret = notifier_to_errno(call_netdevice_notifiers(NETDEV_REGISTER, dev));
  if (ret) {
    rollback_registered(dev);
    dev->reg_state = NETREG_UNREGISTERED;
    // No todo runs for it: drop here the reference the sysfs removal took,
    // so that the caller's free_netdev frees the device.
    kobject_put(&dev->dev.kobj);
  }
out:
  return ret;
err_uninit:
  if (dev->netdev_ops->ndo_uninit) dev->netdev_ops->ndo_uninit(dev);
  goto out;
}

EXPORT_SYMBOL(register_netdev);
int register_netdev(struct net_device *dev) {
  rtnl_lock();
  int err = register_netdevice(dev);
  rtnl_unlock();
  return err;
}

// RTNL held: the device is closed and unlisted now; the wait for its last
// reference and its destructor run when RTNL is released (netdev_run_todo).
EXPORT_SYMBOL(unregister_netdevice);
void unregister_netdevice(struct net_device *dev) {
  ASSERT_RTNL();
  rollback_registered(dev);
  if (dev->reg_state == NETREG_UNREGISTERING) net_set_todo(dev);
}

EXPORT_SYMBOL(unregister_netdev);
void unregister_netdev(struct net_device *dev) {
  rtnl_lock();
  unregister_netdevice(dev);
  rtnl_unlock();
}

// Each CPU's backlog is its own, appended to by netif_rx with interrupts off
// there: run on each CPU, it drops what that CPU's backlog holds for the
// device.
static void flush_backlog(void *arg) {
  struct net_device *dev = (struct net_device *)arg;
  struct softnet_data *queue = &__get_cpu_var(softnet_data);
  struct sk_buff *skb, *tmp;
  skb_queue_walk_safe(&queue->input_pkt_queue, skb, tmp) {
    if (skb->dev == dev) {
      __skb_unlink(skb, &queue->input_pkt_queue);
      kfree_skb(skb);
    }
  }
}

// Called by rtnl_unlock: releases RTNL, then finishes the unregistrations
// queued under it.
EXPORT_SYMBOL(netdev_run_todo);
void netdev_run_todo(void) {
  struct list_head list;
  INIT_LIST_HEAD(&list);
  list_splice_init(&net_todo_list, &list);
  __rtnl_unlock();
  while (!list_empty(&list)) {
    struct net_device *dev = list_first_entry(&list, struct net_device, todo_list);
    list_del(&dev->todo_list);
    if (dev->reg_state != NETREG_UNREGISTERING) {
      printk(KERN_ERR "network todo '%s' but state %d\n", dev->name, dev->reg_state);
      dump_stack();
      continue;
    }
    dev->reg_state = NETREG_UNREGISTERED;
    on_each_cpu(flush_backlog, dev, 1);
    netdev_wait_allrefs(dev);
    BUG_ON(atomic_read(&dev->refcnt));
    if (dev->destructor) dev->destructor(dev);
    // The reference netdev_unregister_kobject took.
    kobject_put(&dev->dev.kobj);
  }
}

// ---- the notifier chain ----

// A new listener hears of every device that exists (registration, and
// opening for those up), in every namespace.
EXPORT_SYMBOL(register_netdevice_notifier);
int register_netdevice_notifier(struct notifier_block *nb) {
  struct net_device *dev, *last;
  struct net *net;
  int err;
  rtnl_lock();
  err = raw_notifier_chain_register(&netdev_chain, nb);
  if (err) goto unlock;
  if (dev_boot_phase) goto unlock;
  for_each_net(net) {
    for_each_netdev(net, dev) {
      err = notifier_to_errno(nb->notifier_call(nb, NETDEV_REGISTER, dev));
      if (err) goto rollback;
      if (!(dev->flags & IFF_UP)) continue;
      nb->notifier_call(nb, NETDEV_UP, dev);
    }
  }
unlock:
  rtnl_unlock();
  return err;
rollback:
  last = dev;
  for_each_net(net) {
    for_each_netdev(net, dev) {
      if (dev == last) goto out_rollback;
      if (dev->flags & IFF_UP) {
        nb->notifier_call(nb, NETDEV_GOING_DOWN, dev);
        nb->notifier_call(nb, NETDEV_DOWN, dev);
      }
      nb->notifier_call(nb, NETDEV_UNREGISTER, dev);
    }
  }
out_rollback:
  raw_notifier_chain_unregister(&netdev_chain, nb);
  goto unlock;
}

EXPORT_SYMBOL(unregister_netdevice_notifier);
int unregister_netdevice_notifier(struct notifier_block *nb) {
  rtnl_lock();
  int err = raw_notifier_chain_unregister(&netdev_chain, nb);
  rtnl_unlock();
  return err;
}

EXPORT_SYMBOL(call_netdevice_notifiers);
int call_netdevice_notifiers(unsigned long val, struct net_device *dev) {
  return raw_notifier_call_chain(&netdev_chain, val, dev);
}

// ---- opening, closing, flags ----

EXPORT_SYMBOL(dev_open);
int dev_open(struct net_device *dev) {
  const struct net_device_ops *ops = dev->netdev_ops;
  ASSERT_RTNL();
  if (dev->flags & IFF_UP) return 0;
  if (!netif_device_present(dev)) return -ENODEV;
  int ret = notifier_to_errno(call_netdevice_notifiers(NETDEV_PRE_UP, dev));
  if (ret) return ret;
  set_bit(__LINK_STATE_START, &dev->state);
  if (ops->ndo_validate_addr) ret = ops->ndo_validate_addr(dev);
  if (!ret && ops->ndo_open) ret = ops->ndo_open(dev);
  if (ret) {
    clear_bit(__LINK_STATE_START, &dev->state);
    return ret;
  }
  dev->flags |= IFF_UP;
  call_netdevice_notifiers(NETDEV_UP, dev);
  return 0;
}

EXPORT_SYMBOL(dev_close);
int dev_close(struct net_device *dev) {
  const struct net_device_ops *ops = dev->netdev_ops;
  ASSERT_RTNL();
  might_sleep();
  if (!(dev->flags & IFF_UP)) return 0;
  call_netdevice_notifiers(NETDEV_GOING_DOWN, dev);
  clear_bit(__LINK_STATE_START, &dev->state);
  smp_mb__after_clear_bit();
  if (ops->ndo_stop) ops->ndo_stop(dev);
  dev->flags &= ~IFF_UP;
  call_netdevice_notifiers(NETDEV_DOWN, dev);
  return 0;
}

EXPORT_SYMBOL(dev_get_flags);
unsigned dev_get_flags(const struct net_device *dev) {
  unsigned flags = (dev->flags & ~(IFF_PROMISC | IFF_ALLMULTI | IFF_RUNNING | IFF_LOWER_UP | IFF_DORMANT)) |
                   (dev->gflags & (IFF_PROMISC | IFF_ALLMULTI));
  if (netif_running(dev)) {
    if (dev->operstate == IF_OPER_UP || dev->operstate == IF_OPER_UNKNOWN) flags |= IFF_RUNNING;
    if (netif_carrier_ok(dev)) flags |= IFF_LOWER_UP;
  }
  return flags;
}

// Opening and closing follow IFF_UP; the other user-settable flags are
// taken as given. RTNL held.
EXPORT_SYMBOL(dev_change_flags);
int dev_change_flags(struct net_device *dev, unsigned int flags) {
  unsigned int old_flags = dev->flags;
  ASSERT_RTNL();
  dev->flags = (flags & (IFF_DEBUG | IFF_NOTRAILERS | IFF_NOARP | IFF_DYNAMIC | IFF_MULTICAST | IFF_PORTSEL |
                         IFF_AUTOMEDIA)) |
               (dev->flags & (IFF_UP | IFF_VOLATILE | IFF_PROMISC | IFF_ALLMULTI));
  int ret = 0;
  if ((old_flags ^ flags) & IFF_UP) ret = (old_flags & IFF_UP) ? dev_close(dev) : dev_open(dev);
  if (dev->flags & IFF_UP && (old_flags ^ dev->flags) & ~(IFF_UP | IFF_PROMISC | IFF_ALLMULTI | IFF_VOLATILE))
    call_netdevice_notifiers(NETDEV_CHANGE, dev);
  return ret;
}

EXPORT_SYMBOL(dev_get_stats);
const struct net_device_stats *dev_get_stats(struct net_device *dev) {
  const struct net_device_ops *ops = dev->netdev_ops;
  if (ops->ndo_get_stats) return ops->ndo_get_stats(dev);
  return &dev->stats;
}

// ---- protocol handlers ----

EXPORT_SYMBOL(dev_add_pack);
void dev_add_pack(struct packet_type *pt) {
  spin_lock_bh(&ptype_lock);
  list_add_rcu(&pt->list, ptype_head(pt));
  spin_unlock_bh(&ptype_lock);
}

// Unlinks the handler; it may still be running on another CPU until a grace
// period has passed (dev_remove_pack waits for that).
EXPORT_SYMBOL(__dev_remove_pack);
void __dev_remove_pack(struct packet_type *pt) {
  struct list_head *head = ptype_head(pt);
  struct packet_type *pt1;
  spin_lock_bh(&ptype_lock);
  list_for_each_entry(pt1, head, list) {
    if (pt == pt1) {
      list_del_rcu(&pt->list);
      goto out;
    }
  }
  printk(KERN_WARNING "dev_remove_pack: %p not found.\n", (void *)pt);
out:
  spin_unlock_bh(&ptype_lock);
}

EXPORT_SYMBOL(dev_remove_pack);
void dev_remove_pack(struct packet_type *pt) {
  __dev_remove_pack(pt);
  synchronize_net();
}

// ---- transmission ----

// Hands the frame to the driver (the device has no queueing discipline);
// consumes the frame whatever the result.
EXPORT_SYMBOL(dev_queue_xmit);
int dev_queue_xmit(struct sk_buff *skb) {
  struct net_device *dev = skb->dev;
  int rc = -ENOMEM;
  rcu_read_lock_bh();
  struct netdev_queue *txq = netdev_get_tx_queue(dev, 0);
  if (dev->flags & IFF_UP) {
    int cpu = smp_processor_id();
    // The owner is read without the lock: only this CPU can have set it to
    // this CPU's number.
    if (__atomic_load_n(&txq->xmit_lock_owner, __ATOMIC_RELAXED) != cpu) {
      bool lock = !(dev->features & NETIF_F_LLTX);
      if (lock) {
        spin_lock(&txq->_xmit_lock);
        __atomic_store_n(&txq->xmit_lock_owner, cpu, __ATOMIC_RELAXED);
      }
      if (!netif_tx_queue_stopped(txq)) {
        rc = dev_hard_start_xmit(skb, dev, txq);
        if (rc == NETDEV_TX_OK) {
          if (lock) {
            __atomic_store_n(&txq->xmit_lock_owner, -1, __ATOMIC_RELAXED);
            spin_unlock(&txq->_xmit_lock);
          }
          rcu_read_unlock_bh();
          return NET_XMIT_SUCCESS;
        }
      }
      if (lock) {
        __atomic_store_n(&txq->xmit_lock_owner, -1, __ATOMIC_RELAXED);
        spin_unlock(&txq->_xmit_lock);
      }
      if (printk_ratelimit()) printk(KERN_CRIT "Virtual device %s asks to queue packet!\n", dev->name);
    } else {
      // Recursion: the device's transmit sent the frame to itself.
      if (printk_ratelimit()) printk(KERN_CRIT "Dead loop on virtual device %s, fix it urgently!\n", dev->name);
    }
  }
  rc = -ENETDOWN;
  rcu_read_unlock_bh();
  kfree_skb(skb);
  return rc;
}

// ---- reception ----

// Queues a received frame on this CPU's backlog for the NET_RX softirq;
// from interrupt context or with bottom halves off.
EXPORT_SYMBOL(netif_rx);
int netif_rx(struct sk_buff *skb) {
  if (!skb->tstamp.tv64) skb->tstamp = ktime_get_real();
  unsigned long flags;
  local_irq_save(flags);
  struct softnet_data *queue = &__get_cpu_var(softnet_data);
  if (queue->input_pkt_queue.qlen <= (__u32)netdev_max_backlog) {
    if (!queue->input_pkt_queue.qlen) napi_schedule(&queue->backlog);
    __skb_queue_tail(&queue->input_pkt_queue, skb);
    local_irq_restore(flags);
    return NET_RX_SUCCESS;
  }
  queue->dropped++;
  local_irq_restore(flags);
  kfree_skb(skb);
  return NET_RX_DROP;
}

// netif_rx from process context: the softirq runs before this returns.
EXPORT_SYMBOL(netif_rx_ni);
int netif_rx_ni(struct sk_buff *skb) {
  local_bh_disable();
  int err = netif_rx(skb);
  local_bh_enable();
  return err;
}

// Delivers a frame to the taps, then to the handlers of its protocol; the
// last handler gets the caller's reference, the others one of their own.
EXPORT_SYMBOL(netif_receive_skb);
int netif_receive_skb(struct sk_buff *skb) {
  struct packet_type *ptype, *pt_prev = NULL;
  struct net_device *orig_dev = skb->dev;
  struct net_device *null_or_orig = NULL;
  int ret = NET_RX_DROP;
  if (!skb->tstamp.tv64) skb->tstamp = ktime_get_real();
  if (!skb->iif) skb->iif = skb->dev->ifindex;
  skb_reset_network_header(skb);
  skb_reset_transport_header(skb);
  skb->mac_len = (__u16)(skb->network_header - skb->mac_header);

  rcu_read_lock();
  list_for_each_entry_rcu(ptype, &ptype_all, list) {
    if (ptype->dev == null_or_orig || ptype->dev == skb->dev || ptype->dev == orig_dev) {
      if (pt_prev) ret = deliver_skb(skb, pt_prev, orig_dev);
      pt_prev = ptype;
    }
  }
  __be16 type = skb->protocol;
  list_for_each_entry_rcu(ptype, &ptype_base[ntohs(type) & PTYPE_HASH_MASK], list) {
    if (ptype->type == type && (ptype->dev == null_or_orig || ptype->dev == skb->dev || ptype->dev == orig_dev)) {
      if (pt_prev) ret = deliver_skb(skb, pt_prev, orig_dev);
      pt_prev = ptype;
    }
  }
  if (pt_prev) {
    ret = pt_prev->func(skb, skb->dev, pt_prev, orig_dev);
  } else {
    kfree_skb(skb);
    // Nobody wanted it: as a counted drop.
    ret = NET_RX_DROP;
  }
  rcu_read_unlock();
  return ret;
}

// ---- carrier ----

EXPORT_SYMBOL(netif_carrier_on);
void netif_carrier_on(struct net_device *dev) {
  if (!dev) return;
  clear_bit(__LINK_STATE_NOCARRIER, &dev->state);
  __atomic_store_n(&dev->operstate, (unsigned char)IF_OPER_UP, __ATOMIC_RELAXED);
}

EXPORT_SYMBOL(netif_carrier_off);
void netif_carrier_off(struct net_device *dev) {
  if (!dev) return;
  set_bit(__LINK_STATE_NOCARRIER, &dev->state);
  __atomic_store_n(&dev->operstate, (unsigned char)IF_OPER_DOWN, __ATOMIC_RELAXED);
}

}  // extern "C"
