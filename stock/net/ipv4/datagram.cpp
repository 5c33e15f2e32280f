// Connecting an IPv4 datagram socket: the route to the peer becomes the
// socket's cached route, and its source address the socket's own.
#include "linux/errno.h"
#include "linux/export.h"
#include "linux/jiffies.h"
#include "net/ip.h"
#include "net/route.h"
#include "net/sock.h"
#include "net/tcp_states.h"

extern "C" {

EXPORT_SYMBOL(ip4_datagram_connect);
int ip4_datagram_connect(struct sock *sk, struct sockaddr *uaddr, int addr_len) {
  struct inet_sock *inet = inet_sk(sk);
  struct sockaddr_in *usin = (struct sockaddr_in *)uaddr;

  if (addr_len < (int)sizeof(*usin)) return -EINVAL;
  if (usin->sin_family != AF_INET) return -EAFNOSUPPORT;

  sk_dst_reset(sk);

  struct flowi fl = {};
  fl.oif = sk->sk_bound_dev_if;
  fl.mark = sk->sk_mark;
  fl.fl4_dst = usin->sin_addr.s_addr;
  fl.fl4_src = inet->saddr;
  fl.fl4_tos = inet->tos;
  fl.proto = sk->sk_protocol;
  fl.fl_ip_sport = inet->sport;
  fl.fl_ip_dport = usin->sin_port;
  struct rtable *rt;
  // Not under the socket's lock: held, as SO_VRFID may move the socket.
  struct net *net = sock_net_get(sk);
  int err = ip_route_output_key(net, &rt, &fl);
  if (err == -ENETUNREACH) IP_INC_STATS_BH(net, IPSTATS_MIB_OUTNOROUTES);
  put_net(net);
  if (err) return err;
  if ((rt->rt_flags & RTCF_BROADCAST) && !sock_flag(sk, SOCK_BROADCAST)) {
    ip_rt_put(rt);
    return -EACCES;
  }
  if (inet->saddr == htonl(INADDR_ANY)) inet->saddr = rt->rt_src;  // update the source address
  if (inet->rcv_saddr == htonl(INADDR_ANY)) inet->rcv_saddr = rt->rt_src;
  inet->daddr = rt->rt_dst;
  inet->dport = usin->sin_port;
  sk->sk_state = TCP_ESTABLISHED;
  inet->id = (u16)jiffies;

  sk_dst_set(sk, &rt->u.dst);
  return 0;
}

}  // extern "C"
