// IPv4 output: the header of a locally made packet, the route's output
// function, and the hand-over to the device with its link-layer header.
// Packets are not fragmented: a transport hands over no more than the
// route's device takes (its MTU), and a larger one is refused here.
#include "linux/errno.h"
#include "linux/export.h"
#include "linux/netdevice.h"
#include "net/ip.h"
#include "net/route.h"

namespace {

int ip_finish_output2(struct sk_buff *skb) {
  struct net_device *dev = skb_dst(skb)->dev;
  unsigned int hh_len = LL_RESERVED_SPACE(dev);

  // The transport reserved the link layer's room.
  if (skb_headroom(skb) < (int)hh_len) {
    kfree_skb(skb);
    return -ENOBUFS;
  }
  // The loopback and the host's other devices need no neighbour resolution
  // here: a frame to this host carries no addresses.
  if (dev_hard_header(skb, dev, ntohs(skb->protocol), NULL, NULL, skb->len) < 0) {
    kfree_skb(skb);
    return -EINVAL;
  }
  return dev_queue_xmit(skb);
}

int ip_finish_output(struct sk_buff *skb) {
  struct dst_entry *dst = skb_dst(skb);
  if (skb->len > dst->dev->mtu) {
    IP_INC_STATS(dev_net(dst->dev), IPSTATS_MIB_FRAGFAILS);
    kfree_skb(skb);
    return -EMSGSIZE;
  }
  return ip_finish_output2(skb);
}

void ip_select_ident(struct iphdr *iph, struct sock *sk) {
  if ((iph->frag_off & htons(IP_DF)) != htons(0)) {
    // Never fragmented: the identification only tells a connected peer's
    // datagrams apart.
    iph->id = (sk && inet_sk(sk)->daddr != htonl(INADDR_ANY)) ? htons(inet_sk(sk)->id++) : htons(0);
  } else {
    static u16 ip_fallback_id;
    iph->id = htons(__atomic_add_fetch(&ip_fallback_id, 1, __ATOMIC_RELAXED));
  }
}

}  // namespace

extern "C" {

EXPORT_SYMBOL(ip_local_out);
int ip_local_out(struct sk_buff *skb) {
  struct iphdr *iph = ip_hdr(skb);
  iph->tot_len = htons((u16)skb->len);
  iph->check = 0;
  iph->check = ip_fast_csum(iph, iph->ihl);
  return dst_output(skb);
}

EXPORT_SYMBOL(ip_output);
int ip_output(struct sk_buff *skb) {
  struct net_device *dev = skb_dst(skb)->dev;
  IP_INC_STATS(dev_net(dev), IPSTATS_MIB_OUTREQUESTS);
  skb->dev = dev;
  skb->protocol = htons(ETH_P_IP);
  return ip_finish_output(skb);
}

EXPORT_SYMBOL(ip_build_and_send_pkt);
int ip_build_and_send_pkt(struct sk_buff *skb, struct sock *sk, __be32 saddr, __be32 daddr, void *opt) {
  (void)opt;
  struct inet_sock *inet = inet_sk(sk);

  skb_push(skb, sizeof(struct iphdr));
  skb_reset_network_header(skb);
  struct iphdr *iph = ip_hdr(skb);
  iph->version = 4;
  iph->ihl = 5;
  iph->tos = inet->tos;
  // Path MTU discovery is wanted: nothing this host sends is fragmented.
  iph->frag_off = htons(IP_DF);
  iph->ttl = (u8)(inet->uc_ttl < 0 ? IPDEFTTL : inet->uc_ttl);
  iph->daddr = daddr;
  iph->saddr = saddr;
  iph->protocol = sk->sk_protocol;
  ip_select_ident(iph, sk);

  skb->priority = sk->sk_priority;
  skb->mark = sk->sk_mark;
  return ip_local_out(skb);
}

}  // extern "C"
