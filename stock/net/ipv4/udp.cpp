// UDP over IPv4. Bound sockets sit in one table for every namespace, keyed by
// local port, each slot under a spinlock taken with bottom halves off (the
// receive softirq looks sockets up there); a lookup compares the namespace,
// so every namespace has its own ports. A socket moved to another namespace
// (SO_VRFID) keeps its slot and is found from its new namespace.
#include "asm/uaccess.h"
#include "linux/errno.h"
#include "linux/export.h"
#include "linux/kernel.h"
#include "linux/netdevice.h"
#include "linux/poll.h"
#include "linux/string.h"
#include "linux/uio.h"
#include "net/ip.h"
#include "net/route.h"
#include "net/sock.h"
#include "net/tcp_states.h"
#include "net/udp.h"

// The checksum that stands for a computed 0 (0 means "none sent").
#define CSUM_MANGLED_0 ((__sum16)0xffff)
// sk_no_check: SO_NO_CHECK set, no checksum is sent.
#define UDP_CSUM_NOXMIT 1

// The ports an unbound socket gets one of (ip_local_port_range).
#define UDP_LOCAL_PORT_LOW 32768
#define UDP_LOCAL_PORT_HIGH 61000

struct udp_table udp_table;

namespace {

// Pseudo-random numbers for the start of a port search: a lock-free
// xorshift step; two callers that race may draw the same number, which only
// starts their searches at the same port.
u64 net_rand_state = 0x9e3779b97f4a7c15ull;
u32 net_random(void) {
  u64 x = __atomic_load_n(&net_rand_state, __ATOMIC_RELAXED);
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  __atomic_store_n(&net_rand_state, x, __ATOMIC_RELAXED);
  return (u32)(x >> 32);
}

struct udp_hslot *udp_hslot_of(struct net *net, unsigned num) { return &udp_table.hash[udp_hashfn(net, num)]; }

bool ipv4_rcv_saddr_equal(const struct sock *sk1, const struct sock *sk2) {
  __be32 a1 = inet_sk(sk1)->rcv_saddr, a2 = inet_sk(sk2)->rcv_saddr;
  return a1 == htonl(INADDR_ANY) || a2 == htonl(INADDR_ANY) || a1 == a2;
}

// Whether another socket of the namespace holds port num in a way that
// excludes sk (both without SO_REUSEADDR, on the same device or either on
// none, on overlapping addresses). Called with the slot locked.
bool udp_lib_lport_inuse(struct net *net, unsigned num, const struct udp_hslot *hslot, const struct sock *sk) {
  const struct hlist_node *node;
  for (node = hslot->head.first; node; node = node->next) {
    const struct sock *sk2 = hlist_entry(node, struct sock, sk_node);
    if (net_eq(sock_net(sk2), net) && sk2 != sk && sk2->sk_hash == num && (!sk2->sk_reuse || !sk->sk_reuse) &&
        (!sk2->sk_bound_dev_if || !sk->sk_bound_dev_if || sk2->sk_bound_dev_if == sk->sk_bound_dev_if) &&
        ipv4_rcv_saddr_equal(sk, sk2))
      return true;
  }
  return false;
}

// Binds sk to port snum, or to a free port of the local range when snum is 0
// (from a random start, so that ports are not predictable). 0 or 1 (in use,
// or no port free).
int udp_v4_get_port(struct sock *sk, unsigned short snum) {
  struct net *net = sock_net(sk);
  struct udp_hslot *hslot;
  if (!snum) {
    const unsigned low = UDP_LOCAL_PORT_LOW, remaining = UDP_LOCAL_PORT_HIGH - UDP_LOCAL_PORT_LOW + 1;
    const unsigned first = (unsigned)(((u64)net_random() * remaining) >> 32);
    for (unsigned i = 0; i < remaining; i++) {
      unsigned port = low + (first + i) % remaining;
      hslot = udp_hslot_of(net, port);
      spin_lock_bh(&hslot->lock);
      if (!udp_lib_lport_inuse(net, port, hslot, sk)) {
        snum = (unsigned short)port;
        goto found;
      }
      spin_unlock_bh(&hslot->lock);
    }
    return 1;
  }
  hslot = udp_hslot_of(net, snum);
  spin_lock_bh(&hslot->lock);
  if (udp_lib_lport_inuse(net, snum, hslot, sk)) {
    spin_unlock_bh(&hslot->lock);
    return 1;
  }
found:
  inet_sk(sk)->num = snum;
  sk->sk_hash = snum;
  if (hlist_unhashed(&sk->sk_node)) {
    // The table holds a reference while the socket is in it.
    hlist_add_head(&sk->sk_node, &hslot->head);
    sock_hold(sk);
  }
  spin_unlock_bh(&hslot->lock);
  return 0;
}

void udp_lib_hash(struct sock *) {
  // Sockets enter the table only through get_port.
  BUG();
}

void udp_lib_unhash(struct sock *sk) {
  if (hlist_unhashed(&sk->sk_node)) return;
  struct udp_hslot *hslot = udp_hslot_of(sock_net(sk), sk->sk_hash);
  spin_lock_bh(&hslot->lock);
  if (!hlist_unhashed(&sk->sk_node)) {
    hlist_del_init(&sk->sk_node);
    inet_sk(sk)->num = 0;
    __sock_put(sk);
  }
  spin_unlock_bh(&hslot->lock);
}

// How well sk matches a datagram; -1 not at all. A bound address, a peer
// and a device each count.
int compute_score(struct sock *sk, struct net *net, __be32 saddr, unsigned short hnum, __be16 sport, __be32 daddr,
                  __be16 dport, int dif) {
  (void)dport;
  if (!net_eq(sock_net(sk), net) || sk->sk_hash != hnum) return -1;
  struct inet_sock *inet = inet_sk(sk);
  int score = sk->sk_family == PF_INET ? 1 : 0;
  if (inet->rcv_saddr != htonl(INADDR_ANY)) {
    if (inet->rcv_saddr != daddr) return -1;
    score += 2;
  }
  if (inet->daddr != htonl(INADDR_ANY)) {
    if (inet->daddr != saddr) return -1;
    score += 2;
  }
  if (inet->dport != htons(0)) {
    if (inet->dport != sport) return -1;
    score += 2;
  }
  if (sk->sk_bound_dev_if) {
    if (sk->sk_bound_dev_if != dif) return -1;
    score += 2;
  }
  return score;
}

// The next socket from sk on that takes a broadcast to (loc_addr, loc_port)
// from (rmt_addr, rmt_port) on device dif.
struct sock *udp_v4_mcast_next(struct net *net, struct hlist_node *node, __be16 loc_port, __be32 loc_addr,
                               __be16 rmt_port, __be32 rmt_addr, int dif) {
  unsigned short hnum = ntohs(loc_port);
  for (; node; node = node->next) {
    struct sock *s = hlist_entry(node, struct sock, sk_node);
    struct inet_sock *inet = inet_sk(s);
    if (!net_eq(sock_net(s), net) || s->sk_hash != hnum || (inet->daddr != htonl(INADDR_ANY) && inet->daddr != rmt_addr) ||
        (inet->dport != rmt_port && inet->dport != htons(0)) ||
        (inet->rcv_saddr != htonl(INADDR_ANY) && inet->rcv_saddr != loc_addr) ||
        (s->sk_bound_dev_if && s->sk_bound_dev_if != dif))
      continue;
    return s;
  }
  return NULL;
}

// The checksum over the datagram from offset on, added to csum (the pseudo-header
// sum), folded: 0 when the datagram is intact.
__sum16 udp_checksum_complete_over(const struct sk_buff *skb, __wsum csum) {
  // Even-sized pieces keep the 16-bit words of the sum aligned.
  u8 buf[512];
  unsigned int len = skb->len, off = 0;
  while (off < len) {
    unsigned int n = len - off < sizeof buf ? len - off : (unsigned int)sizeof buf;
    if (skb_copy_bits(skb, (int)off, buf, (int)n)) return (__sum16)1;
    csum = csum_partial(buf, (int)n, csum);
    off += n;
  }
  return csum_fold(csum);
}

// Fails (nonzero) when the datagram's checksum is wrong; a datagram sent
// without one, or already checked, passes.
int udp_lib_checksum_complete(struct sk_buff *skb) {
  if (skb->ip_summed == CHECKSUM_UNNECESSARY) return 0;
  if (udp_checksum_complete_over(skb, skb->csum)) return 1;
  skb->ip_summed = CHECKSUM_UNNECESSARY;
  return 0;
}

// Prepares the checksum check of a received datagram (data at the UDP
// header): the pseudo-header's sum in skb->csum, or nothing to check.
void udp4_csum_init(struct sk_buff *skb, const struct udphdr *uh) {
  const struct iphdr *iph = ip_hdr(skb);
  if (uh->check == 0) {
    skb->ip_summed = CHECKSUM_UNNECESSARY;
  } else if (skb->ip_summed != CHECKSUM_UNNECESSARY) {
    skb->ip_summed = CHECKSUM_NONE;
    skb->csum = csum_tcpudp_nofold(iph->saddr, iph->daddr, (unsigned short)skb->len, IPPROTO_UDP, 0);
  }
}

// Queues a datagram on its socket (the socket's lock held, not by a
// process). 0, or -1 with the datagram freed.
int __udp_queue_rcv_skb(struct sock *sk, struct sk_buff *skb) {
  // Nothing read from a queued datagram needs its route: dropped here, so
  // that no receive queue holds a device (and with it a namespace) alive.
  skb_dst_drop(skb);
  int rc = sock_queue_rcv_skb(sk, skb);
  if (rc < 0) {
    // A full receive queue is counted in the socket's drops there.
    if (rc == -ENOMEM) UDP_INC_STATS_BH(sock_net(sk), UDP_MIB_RCVBUFERRORS);
    UDP_INC_STATS_BH(sock_net(sk), UDP_MIB_INERRORS);
    kfree_skb(skb);
    return -1;
  }
  return 0;
}

// Delivers a datagram to its socket: at once, or through the backlog while a
// process holds the socket. Returns 0 or -1 (dropped).
int udp_queue_rcv_skb(struct sock *sk, struct sk_buff *skb) {
  int rc = 0;
  bh_lock_sock(sk);
  if (!sock_owned_by_user(sk))
    rc = __udp_queue_rcv_skb(sk, skb);
  else
    sk_add_backlog(sk, skb);
  bh_unlock_sock(sk);
  return rc;
}

// A broadcast goes to every socket of the port that takes it, a clone each.
int __udp4_lib_mcast_deliver(struct net *net, struct sk_buff *skb, struct udphdr *uh, __be32 saddr,
                             __be32 daddr) {
  struct udp_hslot *hslot = udp_hslot_of(net, ntohs(uh->dest));
  int dif = skb->dev->ifindex;
  spin_lock(&hslot->lock);
  struct sock *sk = udp_v4_mcast_next(net, hslot->head.first, uh->dest, daddr, uh->source, saddr, dif);
  if (sk) {
    struct sock *sknext;
    do {
      struct sk_buff *skb1 = skb;
      sknext = udp_v4_mcast_next(net, sk->sk_node.next, uh->dest, daddr, uh->source, saddr, dif);
      if (sknext) skb1 = skb_clone(skb, GFP_ATOMIC);
      if (skb1) udp_queue_rcv_skb(sk, skb1);
      sk = sknext;
    } while (sknext);
  } else {
    consume_skb(skb);
  }
  spin_unlock(&hslot->lock);
  return 0;
}

int udp_sendmsg(struct kiocb *iocb, struct sock *sk, struct msghdr *msg, size_t len) {
  (void)iocb;
  struct inet_sock *inet = inet_sk(sk);
  struct net *net;
  __be32 daddr, saddr;
  __be16 dport;
  struct rtable *rt = NULL;
  struct sk_buff *skb;
  struct udphdr *uh;
  int err, connected = 0;
  unsigned int hh_len, ulen = (unsigned int)len + sizeof(struct udphdr);

  if (len > 0xFFFF) return -EMSGSIZE;
  if (msg->msg_flags & MSG_OOB) return -EOPNOTSUPP;  // no out-of-band data on UDP

  if (msg->msg_name) {
    struct sockaddr_in *usin = (struct sockaddr_in *)msg->msg_name;
    if (msg->msg_namelen < (int)sizeof(*usin)) return -EINVAL;
    if (usin->sin_family != AF_INET && usin->sin_family != AF_UNSPEC) return -EAFNOSUPPORT;
    daddr = usin->sin_addr.s_addr;
    dport = usin->sin_port;
    if (dport == htons(0)) return -EINVAL;
  } else {
    if (sk->sk_state != TCP_ESTABLISHED) return -EDESTADDRREQ;
    daddr = inet->daddr;
    dport = inet->dport;
    // The cached route serves the connected peer.
    connected = 1;
  }

  // Held to the end: SO_VRFID may move the socket meanwhile, and drop the
  // last reference to the namespace the datagram goes out in.
  net = sock_net_get(sk);
  if (connected) rt = (struct rtable *)sk_dst_get(sk);
  if (!rt) {
    struct flowi fl = {};
    fl.oif = sk->sk_bound_dev_if;
    fl.mark = sk->sk_mark;
    fl.fl4_dst = daddr;
    fl.fl4_src = inet->saddr;
    fl.fl4_tos = inet->tos;
    fl.proto = sk->sk_protocol;
    fl.fl_ip_sport = inet->sport;
    fl.fl_ip_dport = dport;
    err = ip_route_output_key(net, &rt, &fl);
    if (err) {
      if (err == -ENETUNREACH) IP_INC_STATS_BH(net, IPSTATS_MIB_OUTNOROUTES);
      goto out;
    }
    err = -EACCES;
    if ((rt->rt_flags & RTCF_BROADCAST) && !sock_flag(sk, SOCK_BROADCAST)) goto out;
    if (connected) sk_dst_set(sk, dst_clone(&rt->u.dst));
  }
  saddr = rt->rt_src;
  daddr = rt->rt_dst;

  // Nothing is fragmented: the datagram must fit the device.
  err = -EMSGSIZE;
  if (ulen + sizeof(struct iphdr) > rt->u.dst.dev->mtu) goto out;
  err = 0;
  if (msg->msg_flags & MSG_PROBE) goto out;

  hh_len = LL_RESERVED_SPACE(rt->u.dst.dev);
  skb = sock_alloc_send_skb(sk, hh_len + sizeof(struct iphdr) + ulen, msg->msg_flags & MSG_DONTWAIT, &err);
  if (!skb) goto out;
  skb_reserve(skb, (int)(hh_len + sizeof(struct iphdr) + sizeof(struct udphdr)));
  // An empty datagram has nothing to copy (and its vector may have no element).
  err = len ? memcpy_fromiovecend(skb_put(skb, (unsigned int)len), msg->msg_iov, 0, (int)len) : 0;
  if (err) {
    kfree_skb(skb);
    goto out;
  }

  uh = (struct udphdr *)skb_push(skb, sizeof(struct udphdr));
  skb_reset_transport_header(skb);
  uh->source = inet->sport;
  uh->dest = dport;
  uh->len = htons((u16)ulen);
  uh->check = 0;
  if (sk->sk_no_check != UDP_CSUM_NOXMIT) {
    uh->check = csum_tcpudp_magic(saddr, daddr, (unsigned short)ulen, IPPROTO_UDP, csum_partial(uh, (int)ulen, 0));
    if (uh->check == 0) uh->check = CSUM_MANGLED_0;
  }
  skb->ip_summed = CHECKSUM_NONE;
  skb_dst_set(skb, dst_clone(&rt->u.dst));

  err = ip_build_and_send_pkt(skb, sk, saddr, daddr, NULL);
  if (err > 0) err = net_xmit_errno(err);
  if (err == -ENOBUFS) {
    // A full device queue loses the datagram as a network would.
    UDP_INC_STATS_USER(net, UDP_MIB_SNDBUFERRORS);
    err = 0;
  }
  if (!err) UDP_INC_STATS_USER(net, UDP_MIB_OUTDATAGRAMS);

out:
  ip_rt_put(rt);
  if (err && (err == -ENOBUFS || (sk->sk_socket && test_bit(SOCK_NOSPACE, &sk->sk_socket->flags))))
    UDP_INC_STATS_USER(net, UDP_MIB_SNDBUFERRORS);
  put_net(net);
  return err ? err : (int)len;
}

int udp_recvmsg(struct kiocb *iocb, struct sock *sk, struct msghdr *msg, size_t len, int noblock, int flags,
                int *addr_len) {
  (void)iocb;
  struct sockaddr_in *sin = (struct sockaddr_in *)msg->msg_name;
  struct sk_buff *skb;
  unsigned int ulen, copied;
  int err;

  if (addr_len) *addr_len = sizeof(*sin);
  // No errors are queued on UDP sockets of this host.
  if (flags & MSG_ERRQUEUE) return -EAGAIN;

try_again:
  skb = skb_recv_datagram(sk, (unsigned)flags, noblock, &err);
  if (!skb) return err;

  ulen = skb->len - sizeof(struct udphdr);
  copied = (unsigned int)len;
  if (copied > ulen)
    copied = ulen;
  else if (copied < ulen)
    msg->msg_flags |= MSG_TRUNC;

  // Checked, not marked as checked: a queued datagram can be in several
  // readers' hands at once (peeks, and the read that takes it meanwhile).
  if (skb->ip_summed != CHECKSUM_UNNECESSARY && udp_checksum_complete_over(skb, skb->csum)) goto csum_copy_err;

  err = skb_copy_datagram_iovec(skb, sizeof(struct udphdr), msg->msg_iov, (int)copied);
  if (err) goto out_free;

  if (!(flags & MSG_PEEK)) {
    rcu_read_lock();
    UDP_INC_STATS_USER(sock_net(sk), UDP_MIB_INDATAGRAMS);
    rcu_read_unlock();
  }
  sock_recv_ts_and_drops(msg, sk, skb);

  if (sin) {
    memset(sin, 0, sizeof *sin);
    sin->sin_family = AF_INET;
    sin->sin_port = udp_hdr(skb)->source;
    sin->sin_addr.s_addr = ip_hdr(skb)->saddr;
  }
  err = (int)copied;
  if (flags & MSG_TRUNC) err = (int)ulen;

out_free:
  lock_sock(sk);
  skb_free_datagram(sk, skb);
  release_sock(sk);
  return err;

csum_copy_err:
  // A damaged datagram is dropped (off the queue too, if only peeked at)
  // and counted by the reader that dropped it; then the next one is read.
  lock_sock(sk);
  if (!skb_kill_datagram(sk, skb, (unsigned)flags)) UDP_INC_STATS_USER(sock_net(sk), UDP_MIB_INERRORS);
  release_sock(sk);
  if (noblock) return -EAGAIN;
  goto try_again;
}

int udp_disconnect(struct sock *sk, int flags) {
  (void)flags;
  struct inet_sock *inet = inet_sk(sk);
  sk->sk_state = TCP_CLOSE;
  inet->daddr = htonl(INADDR_ANY);
  inet->dport = htons(0);
  sk->sk_bound_dev_if = 0;
  if (!(sk->sk_userlocks & SOCK_BINDADDR_LOCK)) inet->saddr = inet->rcv_saddr = htonl(INADDR_ANY);
  if (!(sk->sk_userlocks & SOCK_BINDPORT_LOCK)) {
    sk->sk_prot->unhash(sk);
    inet->sport = htons(0);
  }
  sk_dst_reset(sk);
  return 0;
}

void udp_lib_close(struct sock *sk, long timeout) {
  (void)timeout;
  sk_common_release(sk);
}

// No UDP-level options (corking, encapsulation) on this host: the value and
// length are checked as for one, then the option is unknown.
int udp_setsockopt(struct sock *sk, int level, int optname, char __user *optval, unsigned int optlen) {
  int val;
  if (level != SOL_UDP) return ip_setsockopt(sk, level, optname, optval, optlen);
  if (optlen < sizeof(int)) return -EINVAL;
  if (get_user(val, (int __user *)optval)) return -EFAULT;
  return -ENOPROTOOPT;
}

int udp_getsockopt(struct sock *sk, int level, int optname, char __user *optval, int __user *optlen) {
  int len;
  if (level != SOL_UDP) return ip_getsockopt(sk, level, optname, optval, optlen);
  if (get_user(len, optlen)) return -EFAULT;
  return -ENOPROTOOPT;
}

}  // namespace

struct proto udp_prot = {
    .close = udp_lib_close,
    .connect = ip4_datagram_connect,
    .disconnect = udp_disconnect,
    .ioctl = NULL,
    .init = NULL,
    .destroy = NULL,
    .shutdown = NULL,
    .setsockopt = udp_setsockopt,
    .getsockopt = udp_getsockopt,
    .sendmsg = udp_sendmsg,
    .recvmsg = udp_recvmsg,
    .bind = NULL,
    .backlog_rcv = __udp_queue_rcv_skb,
    .hash = udp_lib_hash,
    .unhash = udp_lib_unhash,
    .get_port = udp_v4_get_port,
    .obj_size = sizeof(struct udp_sock),
    .owner = NULL,
    .name = "UDP",
    .node = {},
};

extern "C" {

void udp_init(void) {
  for (struct udp_hslot &h : udp_table.hash) {
    INIT_HLIST_HEAD(&h.head);
    spin_lock_init(&h.lock);
  }
}

EXPORT_SYMBOL(udp4_lib_lookup);
struct sock *udp4_lib_lookup(struct net *net, __be32 saddr, __be16 sport, __be32 daddr, __be16 dport, int dif) {
  unsigned short hnum = ntohs(dport);
  struct udp_hslot *hslot = udp_hslot_of(net, hnum);
  struct sock *result = NULL;
  int badness = -1;

  spin_lock_bh(&hslot->lock);
  for (struct hlist_node *node = hslot->head.first; node; node = node->next) {
    struct sock *sk = hlist_entry(node, struct sock, sk_node);
    int score = compute_score(sk, net, saddr, hnum, sport, daddr, dport, dif);
    if (score > badness) {
      result = sk;
      badness = score;
    }
  }
  if (result) sock_hold(result);
  spin_unlock_bh(&hslot->lock);
  return result;
}

EXPORT_SYMBOL(udp_rcv);
int udp_rcv(struct sk_buff *skb) {
  struct net *net = dev_net(skb->dev);
  struct rtable *rt = skb_rtable(skb);
  struct udphdr *uh;
  unsigned short ulen;
  __be32 saddr, daddr;

  // Validate the packet.
  if (!pskb_may_pull(skb, sizeof(struct udphdr))) goto drop;  // no space for the header
  uh = udp_hdr(skb);
  ulen = ntohs(uh->len);
  if (ulen > skb->len || ulen < sizeof(*uh) || pskb_trim_rcsum(skb, ulen)) goto short_packet;
  uh = udp_hdr(skb);
  saddr = ip_hdr(skb)->saddr;
  daddr = ip_hdr(skb)->daddr;
  udp4_csum_init(skb, uh);

  if (rt->rt_flags & (RTCF_BROADCAST | RTCF_MULTICAST)) return __udp4_lib_mcast_deliver(net, skb, uh, saddr, daddr);

  {
    struct sock *sk = udp4_lib_lookup(net, saddr, uh->source, daddr, uh->dest, inet_iif(skb));
    if (sk) {
      udp_queue_rcv_skb(sk, skb);
      sock_put(sk);
      return 0;
    }
  }

  // No socket for the port: a damaged datagram is an error, an intact one
  // counts as to a closed port.
  if (udp_lib_checksum_complete(skb)) goto csum_error;
  UDP_INC_STATS_BH(net, UDP_MIB_NOPORTS);
  kfree_skb(skb);
  return 0;

short_packet:
  printk(KERN_DEBUG "UDP: short packet: From %08x:%u %d/%u to %08x:%u\n", be32_to_cpu(ip_hdr(skb)->saddr),
         ntohs(uh->source), ulen, skb->len, be32_to_cpu(ip_hdr(skb)->daddr), ntohs(uh->dest));
  goto drop;

csum_error:
  printk(KERN_DEBUG "UDP: bad checksum. From %08x:%u to %08x:%u ulen %d\n", be32_to_cpu(saddr), ntohs(uh->source),
         be32_to_cpu(daddr), ntohs(uh->dest), ulen);
drop:
  UDP_INC_STATS_BH(net, UDP_MIB_INERRORS);
  kfree_skb(skb);
  return 0;
}

EXPORT_SYMBOL(udp_poll);
unsigned int udp_poll(struct file *file, struct socket *sock, struct poll_table_struct *wait) {
  return datagram_poll(file, sock, wait);
}

}  // extern "C"
