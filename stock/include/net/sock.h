#pragma once
// struct sock: the protocol side of a socket. Each holds a reference to its
// network namespace (sock_net) from sk_alloc until it is freed, its receive
// queue of sk_buffs charged against sk_rcvbuf, a cached route, and the
// socket-level options that sock_setsockopt/sock_getsockopt serve.
#include "linux/atomic.h"
#include "linux/ktime.h"
#include "linux/list.h"
#include "linux/net.h"
#include "linux/sched.h"
#include "linux/skbuff.h"
#include "linux/slab.h"
#include "linux/spinlock.h"
#include "linux/wait.h"
#include "net/dst.h"
#include "net/net_namespace.h"

struct proto;
struct sock;

// The socket lock: a spinlock for bottom halves, and ownership by a process
// (lock_sock) during which the bottom halves queue to the backlog instead.
typedef struct {
  spinlock_t slock;
  int owned;
  wait_queue_head_t wq;
} socket_lock_t;

struct sock_common {
  unsigned short skc_family;
  volatile unsigned char skc_state;
  unsigned char skc_reuse;
  int skc_bound_dev_if;
  struct hlist_node skc_node;
  struct hlist_node skc_bind_node;
  atomic_t skc_refcnt;
  unsigned int skc_hash;
  struct proto *skc_prot;
  struct net *skc_net;
};

struct sock {
  struct sock_common __sk_common;
#define sk_family __sk_common.skc_family
#define sk_state __sk_common.skc_state
#define sk_reuse __sk_common.skc_reuse
#define sk_bound_dev_if __sk_common.skc_bound_dev_if
#define sk_node __sk_common.skc_node
#define sk_bind_node __sk_common.skc_bind_node
#define sk_refcnt __sk_common.skc_refcnt
#define sk_hash __sk_common.skc_hash
#define sk_prot __sk_common.skc_prot
#define sk_net __sk_common.skc_net
  unsigned char sk_shutdown : 2, sk_no_check : 2, sk_userlocks : 4;
  unsigned char sk_protocol;
  unsigned short sk_type;
  int sk_rcvbuf;
  socket_lock_t sk_lock;
  // Packets that arrived while a process owned the socket; run at release_sock.
  struct {
    struct sk_buff *head;
    struct sk_buff *tail;
  } sk_backlog;
  wait_queue_head_t *sk_sleep;
  struct dst_entry *sk_dst_cache;
  rwlock_t sk_dst_lock;
  atomic_t sk_rmem_alloc;
  atomic_t sk_wmem_alloc;
  atomic_t sk_omem_alloc;
  int sk_sndbuf;
  struct sk_buff_head sk_receive_queue;
  struct sk_buff_head sk_write_queue;
  struct sk_buff_head sk_error_queue;
  int sk_wmem_queued;
  int sk_forward_alloc;
  gfp_t sk_allocation;
  unsigned long sk_flags;
  unsigned long sk_lingertime;
  struct proto *sk_prot_creator;
  rwlock_t sk_callback_lock;
  int sk_err;
  int sk_err_soft;
  atomic_t sk_drops;  // packets the receive queue had no room for
  unsigned short sk_ack_backlog;
  unsigned short sk_max_ack_backlog;
  u32 sk_priority;
  struct ucred sk_peercred;
  long sk_rcvtimeo;
  long sk_sndtimeo;
  int sk_rcvlowat;
  void *sk_protinfo;
  ktime_t sk_stamp;
  struct socket *sk_socket;
  void *sk_user_data;
  u32 sk_mark;
  void (*sk_state_change)(struct sock *sk);
  void (*sk_data_ready)(struct sock *sk, int bytes);
  void (*sk_write_space)(struct sock *sk);
  void (*sk_error_report)(struct sock *sk);
  int (*sk_backlog_rcv)(struct sock *sk, struct sk_buff *skb);
  void (*sk_destruct)(struct sock *sk);
};

// sk_flags
enum sock_flags {
  SOCK_DEAD,
  SOCK_DONE,
  SOCK_URGINLINE,
  SOCK_KEEPOPEN,
  SOCK_LINGER,
  SOCK_DESTROY,
  SOCK_BROADCAST,
  SOCK_TIMESTAMP,
  SOCK_ZAPPED,
  SOCK_USE_WRITE_QUEUE,
  SOCK_DBG,
  SOCK_RCVTSTAMP,
  SOCK_RCVTSTAMPNS,
  SOCK_LOCALROUTE,
  SOCK_QUEUE_SHRUNK,
  SOCK_TIMESTAMPING_TX_HARDWARE,
  SOCK_TIMESTAMPING_TX_SOFTWARE,
  SOCK_TIMESTAMPING_RX_HARDWARE,
  SOCK_TIMESTAMPING_RX_SOFTWARE,
  SOCK_TIMESTAMPING_SOFTWARE,
  SOCK_TIMESTAMPING_RAW_HARDWARE,
  SOCK_TIMESTAMPING_SYS_HARDWARE,
  SOCK_RXQ_OVFL,
};

// sk_userlocks
#define SOCK_SNDBUF_LOCK 1
#define SOCK_RCVBUF_LOCK 2
#define SOCK_BINDADDR_LOCK 4
#define SOCK_BINDPORT_LOCK 8

// sk_shutdown
#define RCV_SHUTDOWN 1
#define SEND_SHUTDOWN 2
#define SHUTDOWN_MASK 3

// Socket buffer defaults and floors (sysctl_[rw]mem_default in 2.6.32).
#define SK_WMEM_MAX 112640
#define SK_RMEM_MAX 112640
#define SOCK_MIN_SNDBUF 2048
#define SOCK_MIN_RCVBUF 256
extern u32 sysctl_wmem_max;
extern u32 sysctl_rmem_max;
extern u32 sysctl_wmem_default;
extern u32 sysctl_rmem_default;

// The protocol's operations under its sockets (sk->sk_prot).
struct proto {
  void (*close)(struct sock *sk, long timeout);
  int (*connect)(struct sock *sk, struct sockaddr *uaddr, int addr_len);
  int (*disconnect)(struct sock *sk, int flags);
  int (*ioctl)(struct sock *sk, int cmd, unsigned long arg);
  int (*init)(struct sock *sk);
  void (*destroy)(struct sock *sk);
  void (*shutdown)(struct sock *sk, int how);
  int (*setsockopt)(struct sock *sk, int level, int optname, char __user *optval, unsigned int optlen);
  int (*getsockopt)(struct sock *sk, int level, int optname, char __user *optval, int __user *option);
  int (*sendmsg)(struct kiocb *iocb, struct sock *sk, struct msghdr *msg, size_t len);
  int (*recvmsg)(struct kiocb *iocb, struct sock *sk, struct msghdr *msg, size_t len, int noblock, int flags,
                 int *addr_len);
  int (*bind)(struct sock *sk, struct sockaddr *uaddr, int addr_len);
  int (*backlog_rcv)(struct sock *sk, struct sk_buff *skb);
  void (*hash)(struct sock *sk);
  void (*unhash)(struct sock *sk);
  int (*get_port)(struct sock *sk, unsigned short snum);
  unsigned int obj_size;  // the protocol's sock, struct sock first
  struct module *owner;
  char name[32];
  struct list_head node;
};

#ifdef __cplusplus
extern "C" {
#endif
int proto_register(struct proto *prot, int alloc_slab);
void proto_unregister(struct proto *prot);

struct sock *sk_alloc(struct net *net, int family, gfp_t priority, struct proto *prot);
void sk_free(struct sock *sk);
void sock_init_data(struct socket *sock, struct sock *sk);
void sk_common_release(struct sock *sk);

void lock_sock(struct sock *sk);
void release_sock(struct sock *sk);

int sock_setsockopt(struct socket *sock, int level, int op, char __user *optval, unsigned int optlen);
int sock_getsockopt(struct socket *sock, int level, int op, char __user *optval, int __user *optlen);
int sock_common_getsockopt(struct socket *sock, int level, int optname, char __user *optval, int __user *optlen);
int sock_common_setsockopt(struct socket *sock, int level, int optname, char __user *optval, unsigned int optlen);
int sock_common_recvmsg(struct kiocb *iocb, struct socket *sock, struct msghdr *msg, size_t size, int flags);

// Receive side: charge the packet to the socket and queue it (0), or count
// it as dropped and return the error (-ENOMEM: no room; the caller frees it).
int sock_queue_rcv_skb(struct sock *sk, struct sk_buff *skb);
void sock_rfree(struct sk_buff *skb);
void sock_wfree(struct sk_buff *skb);
struct sk_buff *sock_alloc_send_skb(struct sock *sk, unsigned long size, int noblock, int *errcode);
struct sk_buff *sock_wmalloc(struct sock *sk, unsigned long size, int force, gfp_t priority);
// The time stamp control messages a received packet carries (SO_TIMESTAMP,
// SO_TIMESTAMPNS) and the drop count (SO_RXQ_OVFL).
void __sock_recv_timestamp(struct msghdr *msg, struct sock *sk, struct sk_buff *skb);
void sock_recv_drops(struct msghdr *msg, struct sock *sk, struct sk_buff *skb);
void sock_enable_timestamp(struct sock *sk, int flag);

// The datagram helpers (net/core/datagram.cpp).
struct sk_buff *skb_recv_datagram(struct sock *sk, unsigned flags, int noblock, int *err);
void skb_free_datagram(struct sock *sk, struct sk_buff *skb);
int skb_kill_datagram(struct sock *sk, struct sk_buff *skb, unsigned int flags);
int skb_copy_datagram_iovec(const struct sk_buff *from, int offset, struct iovec *to, int size);
unsigned int datagram_poll(struct file *file, struct socket *sock, struct poll_table_struct *wait);

// The cached route.
struct dst_entry *__sk_dst_check(struct sock *sk, u32 cookie);
#ifdef __cplusplus
}
#endif

// The socket's namespace. SO_VRFID changes it while the socket stays bound,
// connected and hashed where it was: a protocol whose lookup tables live in
// the namespace must not find the table it hashed a socket into through
// sock_net() later, but remember it (and hold it) itself, as the packet
// sockets' list entry does.
//
// The move publishes the new namespace, waits for a grace period and only
// then drops the socket's reference to the old one, which may be its last.
// So the namespace sock_net() gives may be used
//  - within an RCU read-side section (here any atomic context: a softirq,
//    a spinlock held, bottom halves off) until the section ends;
//  - by the socket's owner (lock_sock), as the move runs under it too;
//  - across sleeps only with a reference of the reader's own (sock_net_get,
//    dropped with put_net).
// Comparing the pointer needs none of these.
static inline struct net *sock_net(const struct sock *sk) { return rcu_dereference(sk->sk_net); }
static inline void sock_net_set(struct sock *sk, struct net *net) { rcu_assign_pointer(sk->sk_net, net); }
// The socket's namespace with a reference for the caller: a namespace seen
// inside the section still has the socket's reference, or the move that
// replaced it is waiting for the section to end before it drops it.
static inline struct net *sock_net_get(const struct sock *sk) {
  rcu_read_lock();
  struct net *net = get_net(sock_net(sk));
  rcu_read_unlock();
  return net;
}

static inline void sock_set_flag(struct sock *sk, enum sock_flags flag) { set_bit(flag, &sk->sk_flags); }
static inline void sock_reset_flag(struct sock *sk, enum sock_flags flag) { clear_bit(flag, &sk->sk_flags); }
static inline int sock_flag(const struct sock *sk, enum sock_flags flag) { return test_bit(flag, &sk->sk_flags); }
static inline void sock_valbool_flag(struct sock *sk, enum sock_flags bit, int valbool) {
  if (valbool) sock_set_flag(sk, bit);
  else sock_reset_flag(sk, bit);
}

static inline void sock_hold(struct sock *sk) { atomic_inc(&sk->sk_refcnt); }
// Drops a reference that is known not to be the last.
static inline void __sock_put(struct sock *sk) { atomic_dec(&sk->sk_refcnt); }
static inline void sock_put(struct sock *sk) {
  if (atomic_dec_and_test(&sk->sk_refcnt)) sk_free(sk);
}

#define sock_owned_by_user(sk) ((sk)->sk_lock.owned)
#define bh_lock_sock(__sk) spin_lock(&((__sk)->sk_lock.slock))
#define bh_unlock_sock(__sk) spin_unlock(&((__sk)->sk_lock.slock))

static inline void sk_add_backlog(struct sock *sk, struct sk_buff *skb) {
  if (!sk->sk_backlog.tail) {
    sk->sk_backlog.head = sk->sk_backlog.tail = skb;
  } else {
    sk->sk_backlog.tail->next = skb;
    sk->sk_backlog.tail = skb;
  }
  skb->next = NULL;
}

static inline int sk_backlog_rcv(struct sock *sk, struct sk_buff *skb) { return sk->sk_backlog_rcv(sk, skb); }

static inline long sock_rcvtimeo(const struct sock *sk, int noblock) { return noblock ? 0 : sk->sk_rcvtimeo; }
static inline long sock_sndtimeo(const struct sock *sk, int noblock) { return noblock ? 0 : sk->sk_sndtimeo; }
static inline int sock_rcvlowat(const struct sock *sk, int waitall, int len) {
  int v = waitall ? len : (sk->sk_rcvlowat < len ? sk->sk_rcvlowat : len);
  return v ? v : 1;
}
static inline int sock_error(struct sock *sk) {
  if (!sk->sk_err) return 0;
  int err = __atomic_exchange_n(&sk->sk_err, 0, __ATOMIC_SEQ_CST);
  return -err;
}
static inline int sock_intr_errno(long timeo) { return timeo == MAX_SCHEDULE_TIMEOUT ? -ERESTARTSYS : -EINTR; }

static inline void skb_set_owner_r(struct sk_buff *skb, struct sock *sk) {
  skb->sk = sk;
  skb->destructor = sock_rfree;
  atomic_add(skb->truesize, &sk->sk_rmem_alloc);
}
// A sent buffer keeps its sock (through sk_wmem_alloc) until it is freed.
static inline void skb_set_owner_w(struct sk_buff *skb, struct sock *sk) {
  skb->sk = sk;
  skb->destructor = sock_wfree;
  atomic_add(skb->truesize, &sk->sk_wmem_alloc);
}

static inline int sock_writeable(const struct sock *sk) {
  return atomic_read(&sk->sk_wmem_alloc) < (sk->sk_sndbuf >> 1);
}

// The cached route: reset drops it (SO_VRFID, a reconnect), set installs a
// referenced one in its place.
static inline struct dst_entry *__sk_dst_get(struct sock *sk) { return sk->sk_dst_cache; }
static inline struct dst_entry *sk_dst_get(struct sock *sk) {
  local_bh_disable();
  read_lock(&sk->sk_dst_lock);
  struct dst_entry *dst = sk->sk_dst_cache;
  if (dst) dst_hold(dst);
  read_unlock(&sk->sk_dst_lock);
  local_bh_enable();
  return dst;
}
static inline void __sk_dst_set(struct sock *sk, struct dst_entry *dst) {
  struct dst_entry *old_dst = sk->sk_dst_cache;
  sk->sk_dst_cache = dst;
  dst_release(old_dst);
}
static inline void sk_dst_set(struct sock *sk, struct dst_entry *dst) {
  local_bh_disable();
  write_lock(&sk->sk_dst_lock);
  __sk_dst_set(sk, dst);
  write_unlock(&sk->sk_dst_lock);
  local_bh_enable();
}
static inline void __sk_dst_reset(struct sock *sk) {
  struct dst_entry *old_dst = sk->sk_dst_cache;
  sk->sk_dst_cache = NULL;
  dst_release(old_dst);
}
static inline void sk_dst_reset(struct sock *sk) {
  local_bh_disable();
  write_lock(&sk->sk_dst_lock);
  __sk_dst_reset(sk);
  write_unlock(&sk->sk_dst_lock);
  local_bh_enable();
}

static inline void sock_orphan(struct sock *sk) {
  write_lock(&sk->sk_callback_lock);
  sock_set_flag(sk, SOCK_DEAD);
  sk->sk_socket = NULL;
  sk->sk_sleep = NULL;
  write_unlock(&sk->sk_callback_lock);
}
static inline void sock_graft(struct sock *sk, struct socket *parent) {
  write_lock(&sk->sk_callback_lock);
  sk->sk_sleep = &parent->wait;
  parent->sk = sk;
  sk->sk_socket = parent;
  write_unlock(&sk->sk_callback_lock);
}

static inline void sock_recv_timestamp(struct msghdr *msg, struct sock *sk, struct sk_buff *skb) {
  if (sock_flag(sk, SOCK_RCVTSTAMP) || sock_flag(sk, SOCK_TIMESTAMPING_RX_SOFTWARE) ||
      sock_flag(sk, SOCK_TIMESTAMPING_SOFTWARE))
    __sock_recv_timestamp(msg, sk, skb);
  else
    // Readers of one socket each note their datagram's stamp (several may
    // at once, as peeking readers do): the last one stands.
    WRITE_ONCE(sk->sk_stamp.tv64, skb->tstamp.tv64);
}
static inline void sock_recv_ts_and_drops(struct msghdr *msg, struct sock *sk, struct sk_buff *skb) {
  sock_recv_timestamp(msg, sk, skb);
  sock_recv_drops(msg, sk, skb);
}
