// IPv4 routes of a host whose only addresses are its loopbacks': in each
// namespace 127.0.0.0/8 is local on the loopback device while it is up
// (127.0.0.0 and 127.255.255.255 are its broadcast addresses), and nothing
// else is reachable (forwarding is off). A route is made for each lookup and
// lives while a socket caches it or a packet carries it; it holds its device.
#include "linux/errno.h"
#include "linux/export.h"
#include "linux/jiffies.h"
#include "linux/kernel.h"
#include "linux/netdevice.h"
#include "linux/slab.h"
#include "linux/socket.h"
#include "net/ip.h"
#include "net/route.h"

namespace {

void ipv4_dst_destroy(struct dst_entry *dst) {
  dev_put(dst->dev);
  kfree(container_of(dst, struct rtable, u.dst));
}

const struct dst_ops ipv4_dst_ops = {
    .family = AF_INET,
    .destroy = ipv4_dst_destroy,
};

// A packet that took an input route to the output side, or the reverse.
int ip_rt_bug(struct sk_buff *skb) {
  printk(KERN_DEBUG "ip_rt_bug: %08x -> %08x, %s\n", be32_to_cpu(ip_hdr(skb)->saddr),
         be32_to_cpu(ip_hdr(skb)->daddr), skb->dev ? skb->dev->name : "?");
  kfree_skb(skb);
  return 0;
}

bool loopback_up(struct net *net) { return net->loopback_dev && netif_running(net->loopback_dev); }

// 127.0.0.0 and 127.255.255.255 are the loopback network's broadcasts.
bool loopback_bcast(__be32 addr) { return addr == htonl(0x7f000000) || addr == htonl(0x7fffffff); }

struct rtable *rt_alloc(struct net_device *dev) {
  struct rtable *rt = (struct rtable *)kzalloc(sizeof *rt, GFP_ATOMIC);
  if (!rt) return NULL;
  atomic_set(&rt->u.dst.__refcnt, 1);
  rt->u.dst.ops = &ipv4_dst_ops;
  rt->u.dst.lastuse = jiffies;
  rt->u.dst.dev = dev;
  dev_hold(dev);
  return rt;
}

}  // namespace

extern "C" {

EXPORT_SYMBOL(inet_addr_type);
unsigned inet_addr_type(struct net *net, __be32 addr) {
  if (ipv4_is_zeronet(addr) || ipv4_is_lbcast(addr)) return RTN_BROADCAST;
  if (ipv4_is_multicast(addr)) return RTN_MULTICAST;
  if (ipv4_is_loopback(addr) && loopback_up(net)) return loopback_bcast(addr) ? RTN_BROADCAST : RTN_LOCAL;
  return RTN_UNICAST;
}

EXPORT_SYMBOL(ip_route_output_key);
int ip_route_output_key(struct net *net, struct rtable **rp, struct flowi *flp) {
  __be32 daddr = flp->fl4_dst, saddr = flp->fl4_src;
  *rp = NULL;

  if (saddr != htonl(INADDR_ANY)) {
    // A source must be an address of this host.
    if (ipv4_is_multicast(saddr) || ipv4_is_lbcast(saddr) || ipv4_is_zeronet(saddr)) return -EINVAL;
    if (inet_addr_type(net, saddr) != RTN_LOCAL) return -EINVAL;
  }
  if (flp->oif) {
    struct net_device *dev = dev_get_by_index(net, flp->oif);
    if (!dev) return -ENODEV;
    dev_put(dev);
  }
  if (daddr == htonl(INADDR_ANY)) {
    // No destination: this host.
    daddr = saddr;
    if (daddr == htonl(INADDR_ANY)) daddr = saddr = htonl(INADDR_LOOPBACK);
  }
  if (!ipv4_is_loopback(daddr) || !loopback_up(net)) return -ENETUNREACH;

  bool bcast = loopback_bcast(daddr);
  if (saddr == htonl(INADDR_ANY)) saddr = bcast ? htonl(INADDR_LOOPBACK) : daddr;

  struct net_device *lo = net->loopback_dev;
  struct rtable *rt = rt_alloc(lo);
  if (!rt) return -ENOBUFS;
  rt->fl = *flp;
  rt->rt_flags = RTCF_LOCAL | (bcast ? RTCF_BROADCAST : 0);
  rt->rt_type = bcast ? RTN_BROADCAST : RTN_LOCAL;
  rt->rt_dst = daddr;
  rt->rt_src = saddr;
  rt->rt_spec_dst = saddr;
  rt->rt_iif = flp->oif ? flp->oif : lo->ifindex;
  rt->u.dst.input = ip_local_deliver;
  rt->u.dst.output = ip_output;
  *rp = rt;
  return 0;
}

EXPORT_SYMBOL(ip_route_input);
int ip_route_input(struct sk_buff *skb, __be32 daddr, __be32 saddr, u8 tos, struct net_device *dev) {
  (void)tos;
  // Martians: no packet comes from a multicast, broadcast or loopback
  // address, and none from outside is for the loopback network.
  if (ipv4_is_multicast(saddr) || ipv4_is_lbcast(saddr) || ipv4_is_loopback(saddr)) return -EINVAL;
  if (ipv4_is_loopback(daddr) || ipv4_is_zeronet(daddr)) {
    if (!(saddr == htonl(INADDR_ANY) && daddr == htonl(INADDR_ANY))) return -EINVAL;
  }
  bool bcast = ipv4_is_lbcast(daddr) || (saddr == htonl(INADDR_ANY) && daddr == htonl(INADDR_ANY));
  // With no address on the device and forwarding off, only a limited
  // broadcast is for this host.
  if (!bcast) return -EHOSTUNREACH;
  if (skb->protocol != htons(ETH_P_IP)) return -EINVAL;

  struct rtable *rt = rt_alloc(dev_net(dev)->loopback_dev);
  if (!rt) return -ENOBUFS;
  rt->rt_flags = RTCF_LOCAL | RTCF_BROADCAST;
  rt->rt_type = RTN_BROADCAST;
  rt->rt_dst = daddr;
  rt->rt_src = saddr;
  rt->rt_iif = dev->ifindex;
  rt->fl.iif = dev->ifindex;
  rt->fl.fl4_dst = daddr;
  rt->fl.fl4_src = saddr;
  rt->u.dst.input = ip_local_deliver;
  rt->u.dst.output = ip_rt_bug;
  skb_dst_set(skb, &rt->u.dst);
  return 0;
}

}  // extern "C"
