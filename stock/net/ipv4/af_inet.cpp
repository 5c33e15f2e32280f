// The IPv4 protocol family: socket creation by type and protocol, and the
// socket calls every IPv4 socket shares (bind, connect of a datagram socket,
// getname, sendmsg with the automatic bind, shutdown, release). The family
// registers at the fs initcall level, after the socket layer and the devices.
#include "linux/capability.h"
#include "linux/errno.h"
#include "linux/export.h"
#include "linux/init.h"
#include "linux/kernel.h"
#include "linux/netdevice.h"
#include "linux/string.h"
#include "net/inet_sock.h"
#include "net/ip.h"
#include "net/protocol.h"
#include "net/sock.h"
#include "net/tcp_states.h"
#include "net/udp.h"

// Ports below this need CAP_NET_BIND_SERVICE.
#define PROT_SOCK 1024

namespace {

// What a socket type and protocol create.
struct inet_protosw {
  unsigned short type;
  unsigned short protocol;  // IPPROTO_IP: any
  struct proto *prot;
  const struct proto_ops *ops;
};

int inet_autobind(struct sock *sk) {
  lock_sock(sk);
  struct inet_sock *inet = inet_sk(sk);
  if (!inet->num) {
    if (sk->sk_prot->get_port(sk, 0)) {
      release_sock(sk);
      return -EAGAIN;
    }
    inet->sport = htons(inet->num);
  }
  release_sock(sk);
  return 0;
}

void inet_sock_destruct(struct sock *sk) {
  __skb_queue_purge(&sk->sk_receive_queue);
  __skb_queue_purge(&sk->sk_error_queue);
  if (sk->sk_type == SOCK_STREAM && sk->sk_state != TCP_CLOSE) return;
  if (!sock_flag(sk, SOCK_DEAD)) return;
  WARN_ON(atomic_read(&sk->sk_rmem_alloc));
  WARN_ON(atomic_read(&sk->sk_wmem_alloc));
  dst_release(sk->sk_dst_cache);
  sk->sk_dst_cache = NULL;
}

const struct proto_ops inet_dgram_ops = {
    .family = PF_INET,
    .owner = NULL,
    .release = inet_release,
    .bind = inet_bind,
    .connect = inet_dgram_connect,
    .socketpair = sock_no_socketpair,
    .accept = sock_no_accept,
    .getname = inet_getname,
    .poll = udp_poll,
    .ioctl = inet_ioctl,
    .listen = sock_no_listen,
    .shutdown = inet_shutdown,
    .setsockopt = sock_common_setsockopt,
    .getsockopt = sock_common_getsockopt,
    .sendmsg = inet_sendmsg,
    .recvmsg = sock_common_recvmsg,
};

const struct inet_protosw inetsw_array[] = {
    {.type = SOCK_DGRAM, .protocol = IPPROTO_UDP, .prot = &udp_prot, .ops = &inet_dgram_ops},
};

int inet_create(struct net *net, struct socket *sock, int protocol, int kern) {
  (void)kern;
  sock->state = SS_UNCONNECTED;

  // The first entry of the socket's type whose protocol matches; a type with
  // no entry at all is not supported, one whose entries all differ in
  // protocol does not support that protocol.
  const struct inet_protosw *answer = NULL;
  int err = -ESOCKTNOSUPPORT;
  for (const struct inet_protosw &sw : inetsw_array) {
    if (sw.type != sock->type) continue;
    err = 0;
    if (protocol == sw.protocol) {
      answer = &sw;
      break;
    }
    if (protocol == IPPROTO_IP) {
      protocol = sw.protocol;
      answer = &sw;
      break;
    }
    err = -EPROTONOSUPPORT;
  }
  if (!answer) return err ? err : -EPROTONOSUPPORT;

  sock->ops = answer->ops;
  struct sock *sk = sk_alloc(net, PF_INET, GFP_KERNEL, answer->prot);
  if (!sk) return -ENOBUFS;

  struct inet_sock *inet = inet_sk(sk);
  sock_init_data(sock, sk);
  sk->sk_destruct = inet_sock_destruct;
  sk->sk_protocol = (unsigned char)protocol;
  sk->sk_backlog_rcv = sk->sk_prot->backlog_rcv;
  inet->uc_ttl = -1;
  inet->id = 0;

  if (sk->sk_prot->init) {
    err = sk->sk_prot->init(sk);
    if (err) {
      sk_common_release(sk);
      return err;
    }
  }
  return 0;
}

const struct net_proto_family inet_family_ops = {
    .family = PF_INET,
    .create = inet_create,
    .owner = NULL,
};

const struct net_protocol udp_protocol = {
    .handler = udp_rcv,
    .no_policy = 1,
    .netns_ok = 1,
};

struct packet_type ip_packet_type = {
    .type = htons(ETH_P_IP),
    .dev = NULL,
    .func = ip_rcv,
    .af_packet_priv = NULL,
    .list = {},
};

int inet_init(void) {
  int rc = proto_register(&udp_prot, 1);
  if (rc) return rc;
  rc = sock_register(&inet_family_ops);
  if (rc) {
    proto_unregister(&udp_prot);
    return rc;
  }
  if (inet_add_protocol(&udp_protocol, IPPROTO_UDP) < 0) printk(KERN_CRIT "inet_init: Cannot add UDP protocol\n");
  udp_init();
  dev_add_pack(&ip_packet_type);
  return 0;
}
fs_initcall(inet_init);

}  // namespace

extern "C" {

EXPORT_SYMBOL(inet_release);
int inet_release(struct socket *sock) {
  struct sock *sk = sock->sk;
  if (sk) {
    // The protocol's close ends the socket's life on the protocol side; the
    // socket layer's reference goes with sock->sk.
    sock->sk = NULL;
    sk->sk_prot->close(sk, 0);
  }
  return 0;
}

EXPORT_SYMBOL(inet_bind);
int inet_bind(struct socket *sock, struct sockaddr *uaddr, int addr_len) {
  struct sockaddr_in *addr = (struct sockaddr_in *)uaddr;
  struct sock *sk = sock->sk;
  struct inet_sock *inet = inet_sk(sk);

  if (addr_len < (int)sizeof(struct sockaddr_in)) return -EINVAL;

  // Checked before the socket is locked: the namespace is read within a
  // read-side section, which SO_VRFID waits out before it lets it go.
  rcu_read_lock();
  unsigned chk_addr_ret = inet_addr_type(sock_net(sk), addr->sin_addr.s_addr);
  rcu_read_unlock();
  // Only an address of this host, a broadcast or a multicast address, or any.
  if (addr->sin_addr.s_addr != htonl(INADDR_ANY) && chk_addr_ret != RTN_LOCAL && chk_addr_ret != RTN_MULTICAST &&
      chk_addr_ret != RTN_BROADCAST)
    return -EADDRNOTAVAIL;

  unsigned short snum = ntohs(addr->sin_port);
  if (snum && snum < PROT_SOCK && !capable(CAP_NET_BIND_SERVICE)) return -EACCES;

  int err = -EINVAL;
  lock_sock(sk);
  if (sk->sk_state != TCP_CLOSE || inet->num) goto out_release_sock;

  inet->rcv_saddr = inet->saddr = addr->sin_addr.s_addr;
  if (chk_addr_ret == RTN_MULTICAST || chk_addr_ret == RTN_BROADCAST) inet->saddr = htonl(INADDR_ANY);  // use the device's

  if (sk->sk_prot->get_port(sk, snum)) {
    inet->saddr = inet->rcv_saddr = htonl(INADDR_ANY);
    err = -EADDRINUSE;
    goto out_release_sock;
  }
  if (inet->rcv_saddr != htonl(INADDR_ANY)) sk->sk_userlocks |= SOCK_BINDADDR_LOCK;
  if (snum) sk->sk_userlocks |= SOCK_BINDPORT_LOCK;
  inet->sport = htons(inet->num);
  inet->daddr = htonl(INADDR_ANY);
  inet->dport = htons(0);
  sk_dst_reset(sk);
  err = 0;
out_release_sock:
  release_sock(sk);
  return err;
}

EXPORT_SYMBOL(inet_dgram_connect);
int inet_dgram_connect(struct socket *sock, struct sockaddr *uaddr, int addr_len, int flags) {
  struct sock *sk = sock->sk;
  if (addr_len < (int)sizeof(((struct sockaddr_in *)uaddr)->sin_family)) return -EINVAL;
  if (((struct sockaddr_in *)uaddr)->sin_family == AF_UNSPEC) return sk->sk_prot->disconnect(sk, flags);
  if (!inet_sk(sk)->num && inet_autobind(sk)) return -EAGAIN;
  return sk->sk_prot->connect(sk, uaddr, addr_len);
}

EXPORT_SYMBOL(inet_getname);
int inet_getname(struct socket *sock, struct sockaddr *uaddr, int *uaddr_len, int peer) {
  struct sock *sk = sock->sk;
  struct inet_sock *inet = inet_sk(sk);
  struct sockaddr_in *sin = (struct sockaddr_in *)uaddr;

  memset(sin, 0, sizeof *sin);
  sin->sin_family = AF_INET;
  if (peer) {
    if (inet->dport == htons(0)) return -ENOTCONN;
    sin->sin_port = inet->dport;
    sin->sin_addr.s_addr = inet->daddr;
  } else {
    __be32 addr = inet->rcv_saddr;
    if (addr == htonl(INADDR_ANY)) addr = inet->saddr;
    sin->sin_port = inet->sport;
    sin->sin_addr.s_addr = addr;
  }
  *uaddr_len = sizeof *sin;
  return 0;
}

EXPORT_SYMBOL(inet_sendmsg);
int inet_sendmsg(struct kiocb *iocb, struct socket *sock, struct msghdr *msg, size_t size) {
  struct sock *sk = sock->sk;
  // An unbound socket gets a port before its first datagram goes.
  if (!inet_sk(sk)->num && inet_autobind(sk)) return -EAGAIN;
  return sk->sk_prot->sendmsg(iocb, sk, msg, size);
}

EXPORT_SYMBOL(inet_shutdown);
int inet_shutdown(struct socket *sock, int how) {
  struct sock *sk = sock->sk;
  // SHUT_RD 0, SHUT_WR 1, SHUT_RDWR 2 become the masks RCV 1, SEND 2, both
  // 3; anything else is refused before the step, which INT_MAX would overflow.
  if (how < SHUT_RD || how > SHUT_RDWR) return -EINVAL;
  how++;

  lock_sock(sk);
  if (sock->state == SS_CONNECTING) sock->state = SS_DISCONNECTING;
  int err = 0;
  switch (sk->sk_state) {
    case TCP_CLOSE:
      err = -ENOTCONN;
      // Marked all the same, so that a poller of an unconnected socket sees it.
      [[fallthrough]];
    default:
      sk->sk_shutdown |= how;
      if (sk->sk_prot->shutdown) sk->sk_prot->shutdown(sk, how);
      break;
  }
  sk->sk_state_change(sk);
  release_sock(sk);
  return err;
}

EXPORT_SYMBOL(inet_ioctl);
int inet_ioctl(struct socket *sock, unsigned int cmd, unsigned long arg) {
  struct sock *sk = sock->sk;
  return sk->sk_prot->ioctl ? sk->sk_prot->ioctl(sk, (int)cmd, arg) : -ENOIOCTLCMD;
}

}  // extern "C"
