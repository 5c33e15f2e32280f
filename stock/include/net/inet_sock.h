#pragma once
// The IPv4 part of a socket: its local and remote addresses and ports. The
// local port (num) is what the protocol's hash is keyed on.
#include "linux/in.h"
#include "net/sock.h"

struct inet_sock {
  struct sock sk;  // first: a struct sock * is a struct inet_sock *
  __be32 daddr;      // the connected peer's address, or 0
  __be32 rcv_saddr;  // the bound local address, or 0 (any)
  __be16 dport;      // the connected peer's port, or 0
  u16 num;           // the local port in host order, 0 while unbound
  __be32 saddr;      // the source address packets are sent from, or 0
  s16 uc_ttl;        // -1: the route's default
  __be16 sport;      // the local port in network order
  u16 id;            // the next IPv4 identification
  u8 tos;
};

static inline struct inet_sock *inet_sk(const struct sock *sk) { return (struct inet_sock *)sk; }

#ifdef __cplusplus
extern "C" {
#endif
// The socket calls of the IPv4 family (net/ipv4/af_inet.cpp).
int inet_release(struct socket *sock);
int inet_bind(struct socket *sock, struct sockaddr *uaddr, int addr_len);
int inet_dgram_connect(struct socket *sock, struct sockaddr *uaddr, int addr_len, int flags);
int inet_getname(struct socket *sock, struct sockaddr *uaddr, int *uaddr_len, int peer);
int inet_sendmsg(struct kiocb *iocb, struct socket *sock, struct msghdr *msg, size_t size);
int inet_shutdown(struct socket *sock, int how);
int inet_ioctl(struct socket *sock, unsigned int cmd, unsigned long arg);
// Connects a datagram socket: its route, source address and peer (net/ipv4/datagram.cpp).
int ip4_datagram_connect(struct sock *sk, struct sockaddr *uaddr, int addr_len);
#ifdef __cplusplus
}
#endif
