#pragma once
// IPv4 input and output of the host stack.
#include "linux/ip.h"
#include "linux/skbuff.h"
#include "net/inet_sock.h"
#include "net/net_namespace.h"
#include "net/route.h"

struct net_device;
struct packet_type;

// What IPv4 keeps in a packet's control buffer while it holds the packet.
struct inet_skb_parm {
  int iif;
  u16 flags;
};
#define IPCB(skb) ((struct inet_skb_parm *)((skb)->cb))

#define IP_INC_STATS_BH(net, field) snmp_inc((net)->ipv4.ip_statistics, field)
#define IP_INC_STATS(net, field) snmp_inc((net)->ipv4.ip_statistics, field)

static inline struct iphdr *ip_hdr(const struct sk_buff *skb) { return (struct iphdr *)skb_network_header(skb); }
static inline unsigned int ip_hdrlen(const struct sk_buff *skb) { return ip_hdr(skb)->ihl * 4u; }
static inline struct rtable *skb_rtable(const struct sk_buff *skb) { return (struct rtable *)skb_dst(skb); }
// The interface a packet came in on (for a looped-back one, the one it left by).
static inline int inet_iif(const struct sk_buff *skb) { return skb_rtable(skb)->rt_iif; }

#ifdef __cplusplus
extern "C" {
#endif
// The IPv4 receive handler of the device layer (ETH_P_IP).
int ip_rcv(struct sk_buff *skb, struct net_device *dev, struct packet_type *pt, struct net_device *orig_dev);
int ip_local_deliver(struct sk_buff *skb);
int ip_output(struct sk_buff *skb);
// Sends a packet whose IPv4 header is built (length and checksum filled here).
int ip_local_out(struct sk_buff *skb);
// Pushes the IPv4 header in front of a transport packet of sk and sends it on
// the route the packet carries.
int ip_build_and_send_pkt(struct sk_buff *skb, struct sock *sk, __be32 saddr, __be32 daddr, void *opt);
// IPv4 socket options (none yet): -ENOPROTOOPT.
int ip_setsockopt(struct sock *sk, int level, int optname, char __user *optval, unsigned int optlen);
int ip_getsockopt(struct sock *sk, int level, int optname, char __user *optval, int __user *optlen);
#ifdef __cplusplus
}
#endif

// The link layer's room in front of a packet for the device (its header,
// rounded up as the header cache aligns it).
#ifndef LL_RESERVED_SPACE
#define HH_DATA_MOD 16
#define LL_RESERVED_SPACE(dev) \
  ((((dev)->hard_header_len + (dev)->needed_headroom) & ~(HH_DATA_MOD - 1)) + HH_DATA_MOD)
#endif
#ifndef net_xmit_errno
#define NET_XMIT_CN 0x02
#define net_xmit_errno(e) ((e) != NET_XMIT_CN ? -ENOBUFS : 0)
#endif

static inline int dst_output(struct sk_buff *skb) { return skb_dst(skb)->output(skb); }
static inline int dst_input(struct sk_buff *skb) { return skb_dst(skb)->input(skb); }
