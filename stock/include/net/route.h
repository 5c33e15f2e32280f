#pragma once
// IPv4 routes. The host's routing is that of a board whose only IPv4 addresses
// are its loopbacks': 127.0.0.0/8 is local on each namespace's loopback device
// while that device is up, and nothing else is reachable.
#include "net/dst.h"
#include "net/flow.h"

struct net;
struct net_device;
struct sk_buff;

// Route types (rtnetlink's RTN_*).
enum {
  RTN_UNSPEC,
  RTN_UNICAST,
  RTN_LOCAL,
  RTN_BROADCAST,
  RTN_ANYCAST,
  RTN_MULTICAST,
  RTN_BLACKHOLE,
  RTN_UNREACHABLE,
  RTN_PROHIBIT,
  RTN_THROW,
  RTN_NAT,
  RTN_XRESOLVE,
};

#define RTCF_BROADCAST 0x10000000
#define RTCF_MULTICAST 0x20000000
#define RTCF_LOCAL 0x80000000

struct rtable {
  union {
    struct dst_entry dst;
  } u;
  struct flowi fl;  // the key the route was made for
  unsigned rt_flags;
  u16 rt_type;
  __be32 rt_dst;  // the destination address
  __be32 rt_src;  // the source address
  int rt_iif;
  __be32 rt_gateway;
  __be32 rt_spec_dst;  // the local address a reply comes from
};

static inline void ip_rt_put(struct rtable *rt) {
  if (rt) dst_release(&rt->u.dst);
}

#ifdef __cplusplus
extern "C" {
#endif
// An output route for the key (fl4_dst, fl4_src, oif) in the namespace:
// 0 with a referenced route in *rp, or -ENETUNREACH, -EINVAL, -ENOMEM.
int ip_route_output_key(struct net *net, struct rtable **rp, struct flowi *flp);
// The route of a received packet, attached to it: 0, or a negative error and
// the packet left without a route.
int ip_route_input(struct sk_buff *skb, __be32 daddr, __be32 saddr, u8 tos, struct net_device *dev);
// The class of an address in the namespace (RTN_LOCAL, RTN_BROADCAST,
// RTN_MULTICAST, RTN_UNICAST).
unsigned inet_addr_type(struct net *net, __be32 addr);
#ifdef __cplusplus
}
#endif
