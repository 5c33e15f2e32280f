// The loopback device of each namespace: a frame sent on it is received on
// it, through the CPU's backlog. Its name carries the namespace's VRF id.
#include "linux/export.h"
#include "linux/init.h"
#include "linux/netdevice.h"
#include "linux/percpu.h"
#include "linux/rtnetlink.h"
#include "linux/slab.h"
#include "net/net_namespace.h"

namespace {

struct pcpu_lstats {
  unsigned long packets;
  unsigned long bytes;
  unsigned long drops;
};

// Suffixes for loopback names already taken (in the VRF namespaces' shared
// name space): counted up for the whole life of the system, never reset.
// Serialised by the creation of namespaces.
int lo_name_suffix = 20;

netdev_tx_t loopback_xmit(struct sk_buff *skb, struct net_device *dev) {
  skb_orphan(skb);
  skb->protocol = eth_type_trans(skb, dev);
  // Bottom halves are off: this CPU's counters are ours (readers sum them
  // without a lock, so each word is stored whole).
  struct pcpu_lstats *lb_stats = &((struct pcpu_lstats *)dev->ml_priv)[smp_processor_id()];
  unsigned int len = skb->len;
  if (netif_rx(skb) == NET_RX_SUCCESS) {
    __atomic_store_n(&lb_stats->bytes, lb_stats->bytes + len, __ATOMIC_RELAXED);
    __atomic_store_n(&lb_stats->packets, lb_stats->packets + 1, __ATOMIC_RELAXED);
  } else {
    __atomic_store_n(&lb_stats->drops, lb_stats->drops + 1, __ATOMIC_RELAXED);
  }
  return NETDEV_TX_OK;
}

struct net_device_stats *loopback_get_stats(struct net_device *dev) {
  const struct pcpu_lstats *pcpu_lstats = (const struct pcpu_lstats *)dev->ml_priv;
  struct net_device_stats *stats = &dev->stats;
  unsigned long bytes = 0, packets = 0, drops = 0;
  for (int i = 0; i < NR_CPUS; i++) {
    const struct pcpu_lstats *lb_stats = &pcpu_lstats[i];
    bytes += __atomic_load_n(&lb_stats->bytes, __ATOMIC_RELAXED);
    packets += __atomic_load_n(&lb_stats->packets, __ATOMIC_RELAXED);
    drops += __atomic_load_n(&lb_stats->drops, __ATOMIC_RELAXED);
  }
  stats->rx_packets = packets;
  stats->tx_packets = packets;
  stats->rx_dropped = drops;
  stats->rx_errors = drops;
  stats->rx_bytes = bytes;
  stats->tx_bytes = bytes;
  return stats;
}

int loopback_dev_init(struct net_device *dev) {
  struct pcpu_lstats *lstats = (struct pcpu_lstats *)kcalloc(NR_CPUS, sizeof(struct pcpu_lstats), GFP_KERNEL);
  if (!lstats) return -ENOMEM;
  dev->ml_priv = lstats;
  return 0;
}

void loopback_dev_free(struct net_device *dev) {
  kfree(dev->ml_priv);
  dev->ml_priv = NULL;
  free_netdev(dev);
}

const struct net_device_ops loopback_ops = {
    .ndo_init = loopback_dev_init,
    .ndo_start_xmit = loopback_xmit,
    .ndo_get_stats = loopback_get_stats,
};

// The loopback device is special: it may not move to another namespace.
void loopback_setup(struct net_device *dev) {
  dev->mtu = (16 * 1024) + 20 + 20 + 12;
  dev->hard_header_len = ETH_HLEN;
  dev->addr_len = ETH_ALEN;
  dev->tx_queue_len = 0;
  dev->type = ARPHRD_LOOPBACK;
  dev->flags = IFF_LOOPBACK;
  dev->features = NETIF_F_SG | NETIF_F_FRAGLIST | NETIF_F_TSO | NETIF_F_NO_CSUM | NETIF_F_HIGHDMA | NETIF_F_LLTX |
                  NETIF_F_NETNS_LOCAL;
  dev->header_ops = &eth_header_ops;
  dev->netdev_ops = &loopback_ops;
  dev->destructor = loopback_dev_free;
}

// The loopback of a namespace is "lo" in the initial namespace and in those
// user space made, "lo<id>" in a VRF namespace; a name already taken gets a
// suffix from the global counter, "lo<id>_<n>", when it fits in 7
// characters.
int loopback_net_init(struct net *net) {
  char name[8];
  int err;
  struct net_device *dev;
  bool taken;

  if (net->vrfid == 0 || net->vrfid == VRFID_NONE)
    snprintf(name, sizeof name, "lo");
  else
    snprintf(name, sizeof name, "lo%d", net->vrfid);
  read_lock(&dev_base_lock);
  taken = __dev_get_by_name(net, name) != NULL;
  read_unlock(&dev_base_lock);
  if (taken) {
    lo_name_suffix++;
    if (snprintf(name, sizeof name, "lo%d_%d", net->vrfid, lo_name_suffix) >= (int)sizeof name) {
      err = -EEXIST;
      goto out;
    }
  }

  err = -ENOMEM;
  dev = alloc_netdev_mq(0, name, loopback_setup, 1);
  if (!dev) goto out;
  dev_net_set(dev, net);
  err = register_netdev(dev);
  if (err) goto out_free_netdev;
  net->loopback_dev = dev;
  return 0;

out_free_netdev:
  // The counters ndo_init made: the destructor runs only after a registration.
  kfree(dev->ml_priv);
  free_netdev(dev);
out:
  if (net_eq(net, &init_net)) panic("loopback: Failed to register netdevice: %d\n", err);
  return err;
}

void loopback_net_exit(struct net *net) {
  struct net_device *dev = net->loopback_dev;
  rtnl_lock();
  unregister_netdevice(dev);
  rtnl_unlock();
}

}  // namespace

// Registered for every namespace by net_dev_init, as a device.
struct pernet_operations loopback_net_ops = {
    .list = {},
    .init = loopback_net_init,
    .exit = loopback_net_exit,
};
