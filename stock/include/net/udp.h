#pragma once
// UDP over IPv4: the table of bound sockets (one for every namespace, keyed
// by local port; a lookup compares the namespace), the socket and the
// protocol's operations.
#include "linux/list.h"
#include "linux/spinlock.h"
#include "linux/udp.h"
#include "net/inet_sock.h"

#define UDP_HTABLE_SIZE 128

struct udp_hslot {
  struct hlist_head head;
  spinlock_t lock;  // taken with bottom halves off: the receive softirq looks up here
};

struct udp_table {
  struct udp_hslot hash[UDP_HTABLE_SIZE];
};

struct udp_sock {
  struct inet_sock inet;  // first
};

static inline struct udp_sock *udp_sk(const struct sock *sk) { return (struct udp_sock *)sk; }
static inline struct udphdr *udp_hdr(const struct sk_buff *skb) {
  return (struct udphdr *)skb_transport_header(skb);
}
static inline unsigned int udp_hashfn(struct net *, unsigned num) { return num & (UDP_HTABLE_SIZE - 1); }

#define UDP_INC_STATS_BH(net, field) snmp_inc((net)->ipv4.udp_statistics, field)
#define UDP_INC_STATS_USER(net, field) snmp_inc((net)->ipv4.udp_statistics, field)

#ifdef __cplusplus
extern "C" {
#endif
extern struct udp_table udp_table;
extern struct proto udp_prot;
void udp_init(void);
int udp_rcv(struct sk_buff *skb);
// The socket bound to (daddr, dport) that best matches a datagram from
// (saddr, sport) received on device index dif in the namespace, referenced
// (sock_put), or NULL.
struct sock *udp4_lib_lookup(struct net *net, __be32 saddr, __be16 sport, __be32 daddr, __be16 dport, int dif);
unsigned int udp_poll(struct file *file, struct socket *sock, struct poll_table_struct *wait);
#ifdef __cplusplus
}
#endif
