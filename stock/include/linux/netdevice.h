/*
 * Defines what a network driver and the protocol stack share: the net_device with its operations,
 * queues and counters. A driver allocates a device, fills in its ops and registers it; opening it
 * then allows traffic. Outgoing packets pass from dev_queue_xmit to ndo_start_xmit, while received
 * ones enter by netif_rx or netif_receive_skb and reach the matching packet_type handlers. Device
 * state is kept as bits in state, and holders of a pointer keep the device alive with dev_hold
 * until dev_put. Unregister a device before freeing it.
 */
#pragma once
// Network devices: allocation with a private area and transmit queues,
// registration in a namespace (its list and its name and index hashes),
// references and the wait for them on unregistration, the notifier chain,
// opening and closing, transmission, reception through the per-CPU backlog
// and the NET_RX softirq, and the protocol handlers (packet types).
#include "linux/atomic.h"
#include "linux/bitops.h"
#include "linux/device.h"
#include "linux/ethtool.h"
#include "linux/if_ether.h"
#include "linux/jiffies.h"
#include "linux/list.h"
#include "linux/notifier.h"
#include "linux/skbuff.h"
#include "linux/spinlock.h"
#include "linux/types.h"

// Includes the terminating NUL, so a name has at most 15 characters.
#define IFNAMSIZ 16
#define MAX_ADDR_LEN 32

#define IFF_UP 0x1
#define IFF_BROADCAST 0x2
#define IFF_DEBUG 0x4
#define IFF_LOOPBACK 0x8
#define IFF_POINTOPOINT 0x10
#define IFF_NOTRAILERS 0x20
#define IFF_RUNNING 0x40
#define IFF_NOARP 0x80
#define IFF_PROMISC 0x100
#define IFF_ALLMULTI 0x200
#define IFF_MASTER 0x400
#define IFF_SLAVE 0x800
#define IFF_MULTICAST 0x1000
#define IFF_PORTSEL 0x2000
#define IFF_AUTOMEDIA 0x4000
#define IFF_DYNAMIC 0x8000
// From here on the flags lie above bit 15: they fit the unsigned int flags of a device but would
// be lost in the unsigned short gflags.
#define IFF_LOWER_UP 0x10000
#define IFF_DORMANT 0x20000
#define IFF_ECHO 0x40000

// Hardware types (dev->type).
#define ARPHRD_ETHER 1
#define ARPHRD_LOOPBACK 772


// Device features.
#define NETIF_F_SG 1
#define NETIF_F_IP_CSUM 2
#define NETIF_F_NO_CSUM 4
#define NETIF_F_HW_CSUM 8
#define NETIF_F_HIGHDMA 32
#define NETIF_F_FRAGLIST 64
#define NETIF_F_LLTX 4096
#define NETIF_F_NETNS_LOCAL 8192  // may not move to another namespace
#define NETIF_F_TSO (1 << 16)

// Bit numbers within dev->state for test_bit and set_bit; __LINK_STATE_NOCARRIER is bit 2, so its
// mask is 4.
enum netdev_state_t {
  __LINK_STATE_START,
  __LINK_STATE_PRESENT,
  __LINK_STATE_NOCARRIER,
  __LINK_STATE_LINKWATCH_PENDING,
  __LINK_STATE_DORMANT,
};

enum {
  IF_OPER_UNKNOWN,
  IF_OPER_NOTPRESENT,
  IF_OPER_DOWN,
  IF_OPER_LOWERLAYERDOWN,
  IF_OPER_TESTING,
  IF_OPER_DORMANT,
  IF_OPER_UP,
};

// Notifier events of the network devices chain.
#define NETDEV_UP 0x0001
#define NETDEV_DOWN 0x0002
#define NETDEV_REBOOT 0x0003
#define NETDEV_CHANGE 0x0004
#define NETDEV_REGISTER 0x0005
#define NETDEV_UNREGISTER 0x0006
#define NETDEV_CHANGEMTU 0x0007
#define NETDEV_CHANGEADDR 0x0008
#define NETDEV_GOING_DOWN 0x0009
#define NETDEV_CHANGENAME 0x000A
#define NETDEV_FEAT_CHANGE 0x000B
#define NETDEV_BONDING_FAILOVER 0x000C
#define NETDEV_PRE_UP 0x000D
#define NETDEV_BONDING_OLDTYPE 0x000E
#define NETDEV_BONDING_NEWTYPE 0x000F
#define NETDEV_POST_INIT 0x0010
#define NETDEV_UNREGISTER_BATCH 0x0011

// Results of the receive path and of a transmit.
#define NET_RX_SUCCESS 0
#define NET_RX_DROP 1
#define NET_XMIT_SUCCESS 0x00
#define NET_XMIT_DROP 0x01

// Apart from 0 for success, these stay clear of the NET_XMIT codes: NET_XMIT_DROP is 1 and the
// first failure here is 0x10. With NETDEV_TX_BUSY the driver has not taken the packet, so the
// caller still owns it and may send it again.
enum netdev_tx {
  NETDEV_TX_OK = 0,
  NETDEV_TX_BUSY = 0x10,
  NETDEV_TX_LOCKED = 0x20,
};
typedef enum netdev_tx netdev_tx_t;

struct net;
struct net_device;
struct ifreq;
struct neigh_parms;
struct ifla_vf_info;
struct Qdisc;
struct pernet_operations;

// Counters of a device, as /proc/net/dev and the statistics files show them.
struct net_device_stats {
  unsigned long rx_packets;
  unsigned long tx_packets;
  unsigned long rx_bytes;
  unsigned long tx_bytes;
  unsigned long rx_errors;
  unsigned long tx_errors;
  unsigned long rx_dropped;
  unsigned long tx_dropped;
  unsigned long multicast;
  unsigned long collisions;
  unsigned long rx_length_errors;
  unsigned long rx_over_errors;
  unsigned long rx_crc_errors;
  unsigned long rx_frame_errors;
  unsigned long rx_fifo_errors;
  unsigned long rx_missed_errors;
  unsigned long tx_aborted_errors;
  unsigned long tx_carrier_errors;
  unsigned long tx_fifo_errors;
  unsigned long tx_heartbeat_errors;
  unsigned long tx_window_errors;
  unsigned long rx_compressed;
  unsigned long tx_compressed;
};

// State of one transmit queue, so that queues can be locked and stopped independently; net_device
// uses the same type for rx_queue.
struct netdev_queue {
  struct net_device *dev;
  spinlock_t _xmit_lock;
  // The CPU holding _xmit_lock, or -1 while nobody does; txq_trans_update relies on the -1.
  int xmit_lock_owner;
  // Holds the __QUEUE_STATE bits, separate from the device-wide bits in net_device.
  unsigned long state;
  unsigned long trans_start;
  unsigned long tx_bytes;
  unsigned long tx_packets;
  unsigned long tx_dropped;
};

// Link-layer header operations, which let protocols send without knowing the header format. A
// device may have none; dev_hard_header allows for that.
struct header_ops {
  int (*create)(struct sk_buff *skb, struct net_device *dev, unsigned short type, const void *daddr,
                const void *saddr, unsigned len);
  int (*parse)(const struct sk_buff *skb, unsigned char *haddr);
  int (*rebuild)(struct sk_buff *skb);
};

// The driver's entry points, shared by all devices that point to the table, so per-device data
// belongs in netdev_priv.
struct net_device_ops {
  int (*ndo_init)(struct net_device *dev);
  void (*ndo_uninit)(struct net_device *dev);
  int (*ndo_open)(struct net_device *dev);
  int (*ndo_stop)(struct net_device *dev);
  // On NETDEV_TX_OK the driver owns skb and must free it in the end, even if it dropped the
  // packet.
  netdev_tx_t (*ndo_start_xmit)(struct sk_buff *skb, struct net_device *dev);
  u16 (*ndo_select_queue)(struct net_device *dev, struct sk_buff *skb);
  void (*ndo_change_rx_flags)(struct net_device *dev, int flags);
  void (*ndo_set_rx_mode)(struct net_device *dev);
  void (*ndo_set_multicast_list)(struct net_device *dev);
  int (*ndo_set_mac_address)(struct net_device *dev, void *addr);
  int (*ndo_validate_addr)(struct net_device *dev);
  int (*ndo_do_ioctl)(struct net_device *dev, struct ifreq *ifr, int cmd);
  int (*ndo_set_config)(struct net_device *dev, void *map);
  int (*ndo_change_mtu)(struct net_device *dev, int new_mtu);
  int (*ndo_neigh_setup)(struct net_device *dev, struct neigh_parms *);
  void (*ndo_tx_timeout)(struct net_device *dev);
  struct net_device_stats *(*ndo_get_stats)(struct net_device *dev);
  void (*ndo_vlan_rx_register)(struct net_device *dev, void *grp);
  void (*ndo_vlan_rx_add_vid)(struct net_device *dev, unsigned short vid);
  void (*ndo_vlan_rx_kill_vid)(struct net_device *dev, unsigned short vid);
  int (*ndo_set_vf_mac)(struct net_device *dev, int queue, u8 *mac);
  int (*ndo_set_vf_vlan)(struct net_device *dev, int queue, u16 vlan, u8 qos);
  int (*ndo_set_vf_tx_rate)(struct net_device *dev, int vf, int rate);
  int (*ndo_get_vf_config)(struct net_device *dev, int vf, struct ifla_vf_info *ivf);
};

struct ethtool_ops {
  int (*get_settings)(struct net_device *dev, struct ethtool_cmd *cmd);
};

enum netdev_reg_state {
  NETREG_UNINITIALIZED = 0,
  NETREG_REGISTERED,
  NETREG_UNREGISTERING,
  NETREG_UNREGISTERED,
  NETREG_RELEASED,
  NETREG_DUMMY,
};

// One network interface. The driver's private area follows this struct in the same allocation, so
// a device must come from the allocation functions below and not be declared on its own if
// netdev_priv is used.
struct net_device {
  char name[IFNAMSIZ];
  struct hlist_node name_hlist;  // in the namespace's name hash
  unsigned long mem_end, mem_start, base_addr;
  unsigned int irq;
  unsigned long state;
  struct list_head dev_list;  // the namespace's device list
  unsigned long features;
  int ifindex;
  int iflink;
  struct net_device_stats stats;
  const struct net_device_ops *netdev_ops;
  const struct ethtool_ops *ethtool_ops;
  const struct header_ops *header_ops;
  unsigned int flags;
  unsigned short gflags;
  unsigned short priv_flags;
  unsigned short padded;
  unsigned char operstate;
  unsigned char link_mode;
  unsigned mtu;
  unsigned short type;
  unsigned short hard_header_len;
  unsigned short needed_headroom;
  unsigned short needed_tailroom;
  unsigned char perm_addr[MAX_ADDR_LEN];
  unsigned char addr_len;
  unsigned short dev_id;
  int uc_promisc;
  unsigned int promiscuity;
  unsigned int allmulti;
  void *ml_priv;  // the driver's own pointer (the loopback's per-CPU counters)
  unsigned long last_rx;
  unsigned char dev_addr[MAX_ADDR_LEN];
  unsigned char broadcast[MAX_ADDR_LEN];
  struct netdev_queue rx_queue;
  // Array of transmit queues with num_tx_queues entries, of which real_num_tx_queues are in use.
  struct netdev_queue *_tx;
  unsigned int num_tx_queues;
  unsigned int real_num_tx_queues;
  unsigned long tx_queue_len;
  unsigned long trans_start;
  atomic_t refcnt;  // dev_hold/dev_put
  struct list_head todo_list;
  struct hlist_node index_hlist;  // in the namespace's index hash
  enum netdev_reg_state reg_state;
  void (*destructor)(struct net_device *dev);
  struct net *nd_net;
  struct device dev;  // the class device, /sys/class/net/<name>
};

#define NETDEV_ALIGN 32
// The argument called net is a net_device, not a namespace. Set the parent before registration,
// which is when the device gets its place in sysfs.
#define SET_NETDEV_DEV(net, pdev) ((net)->dev.parent = (pdev))
// Steps back from the embedded dev member to its container, so d must be the device inside a
// net_device.
#define to_net_dev(d) container_of(d, struct net_device, dev)

// Rounds the struct's size up to a multiple of 32 to find the private area: a size of 1000 would
// give (1000 + 31) & ~31 = 1024. The allocator must lay out the area by the same rule.
static inline void *netdev_priv(const struct net_device *dev) {
  return (char *)dev + ((sizeof(struct net_device) + NETDEV_ALIGN - 1) & ~(size_t)(NETDEV_ALIGN - 1));
}
static inline struct net *dev_net(const struct net_device *dev) { return dev->nd_net; }
static inline void dev_net_set(struct net_device *dev, struct net *net) { dev->nd_net = net; }
// The index is not checked, so it must be below the number of queues allocated.
static inline struct netdev_queue *netdev_get_tx_queue(const struct net_device *dev, unsigned int index) {
  return &dev->_tx[index];
}

// The time of the last send, written only under the transmit lock: a device
// that sends without it (NETIF_F_LLTX, the loopback) leaves it alone, as
// several CPUs send there at once.
static inline void txq_trans_update(struct netdev_queue *txq) {
  // Tests that some CPU owns the lock, not which one. The relaxed atomic load allows for other
  // CPUs changing the owner meanwhile, and orders no other access.
  if (__atomic_load_n(&txq->xmit_lock_owner, __ATOMIC_RELAXED) != -1) txq->trans_start = jiffies;
}

static inline int netif_running(const struct net_device *dev) { return test_bit(__LINK_STATE_START, &dev->state); }
static inline int netif_device_present(struct net_device *dev) { return test_bit(__LINK_STATE_PRESENT, &dev->state); }
// The bit records a missing carrier, so a device whose state is all zero counts as having one.
static inline int netif_carrier_ok(const struct net_device *dev) {
  return !test_bit(__LINK_STATE_NOCARRIER, &dev->state);
}
// Transmit queue flow control: a stopped queue takes nothing from dev_queue_xmit.
#define __QUEUE_STATE_XOFF 0
// The bit means stopped, so starting a queue clears it and a zeroed queue is already started.
static inline void netif_tx_start_queue(struct netdev_queue *q) { clear_bit(__QUEUE_STATE_XOFF, &q->state); }
static inline void netif_tx_stop_queue(struct netdev_queue *q) { set_bit(__QUEUE_STATE_XOFF, &q->state); }
static inline int netif_tx_queue_stopped(const struct netdev_queue *q) { return test_bit(__QUEUE_STATE_XOFF, &q->state); }
// The device-wide helpers act on queue 0 alone; a driver with several queues must use the
// netif_tx_ versions on each of them.
static inline void netif_start_queue(struct net_device *dev) { netif_tx_start_queue(netdev_get_tx_queue(dev, 0)); }
static inline void netif_stop_queue(struct net_device *dev) { netif_tx_stop_queue(netdev_get_tx_queue(dev, 0)); }
static inline int netif_queue_stopped(const struct net_device *dev) {
  return netif_tx_queue_stopped(netdev_get_tx_queue(dev, 0));
}
// Same effect as starting the queue: it clears the stop bit and does not itself schedule a
// transmission.
static inline void netif_wake_queue(struct net_device *dev) { netif_start_queue(dev); }

// Pair each hold with one dev_put, as unregistration waits for the references to go; a leaked one
// keeps it waiting.
static inline void dev_hold(struct net_device *dev) { atomic_inc(&dev->refcnt); }
// Only lowers the count: reaching zero frees nothing here, and the caller must not use dev
// afterwards.
static inline void dev_put(struct net_device *dev) { atomic_dec(&dev->refcnt); }

// Builds the link-layer header through the device's header operations.
static inline int dev_hard_header(struct sk_buff *skb, struct net_device *dev, unsigned short type,
                                  const void *daddr, const void *saddr, unsigned len) {
  // A device without header operations needs no link header, so 0 means that nothing was added and
  // is not an error.
  if (!dev->header_ops || !dev->header_ops->create) return 0;
  return dev->header_ops->create(skb, dev, type, daddr, saddr, len);
}

// A protocol handler: frames of `type` (network order; ETH_P_ALL for every
// frame, as a tap), from `dev` or (NULL) any device.
struct packet_type {
  __be16 type;
  struct net_device *dev;
  int (*func)(struct sk_buff *skb, struct net_device *dev, struct packet_type *pt, struct net_device *orig_dev);
  void *af_packet_priv;
  struct list_head list;
};

#ifdef __cplusplus
extern "C" {
#endif
// The name may be a pattern such as eth%d, whose number is filled in at registration. setup runs
// on the new device to set its type defaults, so the driver's own values go in after this call
// returns.
struct net_device *alloc_netdev_mq(int sizeof_priv, const char *name, void (*setup)(struct net_device *),
                                   unsigned int queue_count);
struct net_device *alloc_etherdev_mq(int sizeof_priv, unsigned int queue_count);
void ether_setup(struct net_device *dev);
void free_netdev(struct net_device *dev);
// Replaces a %d in the name with the lowest free unit: with eth0 and eth1 present, eth%d becomes
// eth2.
int dev_alloc_name(struct net_device *dev, const char *name);
// The caller must hold RTNL; register_netdev takes and releases it itself, so calling that one
// with RTNL held would deadlock. The two unregister functions differ in the same way.
int register_netdevice(struct net_device *dev);
int register_netdev(struct net_device *dev);
void unregister_netdevice(struct net_device *dev);
void unregister_netdev(struct net_device *dev);
// Finishes pending unregistrations after RTNL is dropped, since waiting for the last references
// under it could block those who must release them.
void netdev_run_todo(void);

// Takes no reference, so the result is good only while RTNL or dev_base_lock is held. The _rcu
// form also takes none and needs an RCU read section; the plain form takes one, which the caller
// returns with dev_put. The lookups by index follow the same pattern.
struct net_device *__dev_get_by_name(struct net *net, const char *name);
struct net_device *dev_get_by_name_rcu(struct net *net, const char *name);
struct net_device *dev_get_by_name(struct net *net, const char *name);
struct net_device *__dev_get_by_index(struct net *net, int ifindex);
struct net_device *dev_get_by_index_rcu(struct net *net, int ifindex);
struct net_device *dev_get_by_index(struct net *net, int ifindex);
int dev_valid_name(const char *name);

int dev_open(struct net_device *dev);
int dev_close(struct net_device *dev);
unsigned dev_get_flags(const struct net_device *dev);
int dev_change_flags(struct net_device *dev, unsigned int flags);
const struct net_device_stats *dev_get_stats(struct net_device *dev);

int register_netdevice_notifier(struct notifier_block *nb);
int unregister_netdevice_notifier(struct notifier_block *nb);
int call_netdevice_notifiers(unsigned long val, struct net_device *dev);

void dev_add_pack(struct packet_type *pt);
// Unlinks the handler without waiting for CPUs still running it, so pt must not be freed yet;
// dev_remove_pack waits and may therefore sleep.
void __dev_remove_pack(struct packet_type *pt);
void dev_remove_pack(struct packet_type *pt);

// Consumes skb whatever the result, so the caller must not touch or free it afterwards.
int dev_queue_xmit(struct sk_buff *skb);
// Queues the packet on this CPU's backlog for the softirq, which suits interrupt handlers;
// netif_rx_ni is for process context. netif_receive_skb instead delivers at once and belongs in
// softirq context.
int netif_rx(struct sk_buff *skb);
int netif_rx_ni(struct sk_buff *skb);
int netif_receive_skb(struct sk_buff *skb);

void netif_carrier_on(struct net_device *dev);
void netif_carrier_off(struct net_device *dev);

// Ethernet helpers (net/ethernet/eth.c).
__be16 eth_type_trans(struct sk_buff *skb, struct net_device *dev);
int eth_header(struct sk_buff *skb, struct net_device *dev, unsigned short type, const void *daddr,
               const void *saddr, unsigned len);
int eth_header_parse(const struct sk_buff *skb, unsigned char *haddr);
int eth_validate_addr(struct net_device *dev);
extern const struct header_ops eth_header_ops;

// The loopback device of each namespace (drivers/net/loopback.cpp).
extern struct pernet_operations loopback_net_ops;

// Only those in the device list lock's read side or under RTNL may walk a
// namespace's devices.
extern rwlock_t dev_base_lock;
#ifdef __cplusplus
}
#endif

static inline struct net_device *alloc_etherdev(int sizeof_priv) { return alloc_etherdev_mq(sizeof_priv, 1); }

#define for_each_netdev(net, d) list_for_each_entry(d, &(net)->dev_base_head, dev_list)
// Keeps the next device in n, so the loop body may remove d from the list.
#define for_each_netdev_safe(net, d, n) list_for_each_entry_safe(d, n, &(net)->dev_base_head, dev_list)
// Needs an RCU read section around the whole loop; a device used after it must be held with
// dev_hold first.
#define for_each_netdev_rcu(net, d) list_for_each_entry_rcu(d, &(net)->dev_base_head, dev_list)
