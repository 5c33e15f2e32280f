// IPv4 input: the receive handler the device layer calls for ETH_P_IP frames
// (NET_RX softirq), its header checks, the input route (a packet looped back
// keeps the route it was sent on) and local delivery to the transport
// protocol of the packet. Fragments are not reassembled: this host never
// sends one, and one that arrives is dropped.
#include "linux/errno.h"
#include "linux/export.h"
#include "linux/netdevice.h"
#include "linux/rcupdate.h"
#include "net/ip.h"
#include "net/protocol.h"

namespace {

int ip_local_deliver_finish(struct sk_buff *skb) {
  struct net *net = dev_net(skb->dev);

  __skb_pull(skb, ip_hdrlen(skb));
  skb_reset_transport_header(skb);

  rcu_read_lock();
  int protocol = ip_hdr(skb)->protocol;
resubmit:
  {
    const struct net_protocol *ipprot = rcu_dereference(inet_protos[protocol & (MAX_INET_PROTOS - 1)]);
    if (ipprot) {
      if (!net_eq(net, &init_net) && !ipprot->netns_ok) {
        kfree_skb(skb);
        goto out;
      }
      int ret = ipprot->handler(skb);
      if (ret < 0) {
        protocol = -ret;
        goto resubmit;
      }
      IP_INC_STATS_BH(net, IPSTATS_MIB_INDELIVERS);
    } else {
      IP_INC_STATS_BH(net, IPSTATS_MIB_INUNKNOWNPROTOS);
      kfree_skb(skb);
    }
  }
out:
  rcu_read_unlock();
  return 0;
}

int ip_rcv_finish(struct sk_buff *skb) {
  const struct iphdr *iph = ip_hdr(skb);

  // A packet looped back carries its output route; one from a device gets
  // an input route here.
  if (!skb_dst(skb)) {
    int err = ip_route_input(skb, iph->daddr, iph->saddr, iph->tos, skb->dev);
    if (err) {
      if (err == -EHOSTUNREACH)
        IP_INC_STATS_BH(dev_net(skb->dev), IPSTATS_MIB_INADDRERRORS);
      else if (err == -ENETUNREACH)
        IP_INC_STATS_BH(dev_net(skb->dev), IPSTATS_MIB_INNOROUTES);
      goto drop;
    }
  }
  // Options are not processed: a header with them is taken as it stands.
  return dst_input(skb);

drop:
  kfree_skb(skb);
  return NET_RX_DROP;
}

}  // namespace

extern "C" {

EXPORT_SYMBOL(ip_local_deliver);
int ip_local_deliver(struct sk_buff *skb) {
  if ((ip_hdr(skb)->frag_off & htons(IP_MF | IP_OFFSET)) != htons(0)) {
    IP_INC_STATS_BH(dev_net(skb->dev), IPSTATS_MIB_REASMFAILS);
    kfree_skb(skb);
    return 0;
  }
  return ip_local_deliver_finish(skb);
}

EXPORT_SYMBOL(ip_rcv);
int ip_rcv(struct sk_buff *skb, struct net_device *dev, struct packet_type *pt, struct net_device *orig_dev) {
  (void)pt, (void)orig_dev;
  struct net *net = dev_net(dev);
  const struct iphdr *iph;
  u32 len;

  // A frame for another host, seen by a promiscuous device.
  if (skb->pkt_type == PACKET_OTHERHOST) goto drop;

  IP_INC_STATS_BH(net, IPSTATS_MIB_INRECEIVES);

  skb = skb_share_check(skb, GFP_ATOMIC);
  if (!skb) {
    IP_INC_STATS_BH(net, IPSTATS_MIB_INDISCARDS);
    goto out;
  }

  if (!pskb_may_pull(skb, sizeof(struct iphdr))) goto inhdr_error;
  iph = ip_hdr(skb);
  // RFC 1122 3.2.1.2: a header whose version or length is wrong, or whose
  // checksum fails, is dropped silently.
  if (iph->ihl < 5 || iph->version != 4) goto inhdr_error;
  if (!pskb_may_pull(skb, iph->ihl * 4u)) goto inhdr_error;
  iph = ip_hdr(skb);
  if (ip_fast_csum(iph, iph->ihl)) goto inhdr_error;

  len = ntohs(iph->tot_len);
  if (skb->len < len) {
    IP_INC_STATS_BH(net, IPSTATS_MIB_INTRUNCATEDPKTS);
    goto drop;
  } else if (len < iph->ihl * 4u) {
    goto inhdr_error;
  }
  // Link-layer padding beyond the IPv4 length goes.
  if (pskb_trim_rcsum(skb, len)) {
    IP_INC_STATS_BH(net, IPSTATS_MIB_INDISCARDS);
    goto drop;
  }

  memset(IPCB(skb), 0, sizeof(struct inet_skb_parm));
  IPCB(skb)->iif = dev->ifindex;
  skb_orphan(skb);
  return ip_rcv_finish(skb);

inhdr_error:
  IP_INC_STATS_BH(net, IPSTATS_MIB_INHDRERRORS);
drop:
  kfree_skb(skb);
out:
  return NET_RX_DROP;
}

}  // extern "C"
