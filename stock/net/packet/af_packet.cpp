// Packet sockets (AF_PACKET, SOCK_RAW and SOCK_DGRAM): a protocol handler on
// the stack's packet-type lists per socket, frames queued to the socket with
// their link-level address, frames sent straight to a device.
#include <cstddef>

#include "asm/byteorder.h"
#include "linux/capability.h"
#include "linux/errno.h"
#include "linux/export.h"
#include "linux/if_packet.h"
#include "linux/init.h"
#include "linux/kernel.h"
#include "linux/module.h"
#include "linux/netdevice.h"
#include "linux/notifier.h"
#include "linux/skbuff.h"
#include "linux/socket.h"
#include "linux/string.h"
#include "net/net_namespace.h"
#include "net/sock.h"

namespace {

// Gives a socket whole link-level frames to read and a way to send its own through a chosen
// device. packet_create sets up the hook, and packet_create, packet_do_bind or packet_notifier
// attaches it. From then on the stack calls packet_rcv, which finds the socket through the hook,
// fills in the sender's address and queues the frame for packet_recvmsg. The running flag, the
// protocol, the device index and the hook are shared state that must change together, because
// device events arrive independently of bind calls. Release works in a fixed order: off the
// namespace's list, off the hook, then purge the queue and drop the socket.
struct packet_sock {
  // struct sock must be the first member.
  struct sock sk;
  // Held by packet_do_bind and packet_notifier while they change running, num, ifindex and the
  // hook. packet_release does without it because it first leaves the list the notifier walks.
  spinlock_t bind_lock;
  // One socket reference goes with the flag: taken where it becomes 1, dropped where it becomes 0.
  unsigned int running : 1;  // prot_hook is attached
  // 0 stands for every device, and -1 is set once the bound device is unregistered.
  int ifindex;               // bound device
  // Kept when the device goes down, so that NETDEV_UP can attach the hook again.
  __be16 num;                // bound protocol
  // The namespace whose socket list holds this socket, referenced while it
  // does: SO_VRFID may move the socket, the list entry stays where it was.
  struct net *list_net;
  struct packet_type prot_hook;
};

struct packet_sock *pkt_sk(struct sock *sk) { return (struct packet_sock *)sk; }

// What a received frame carries in its control buffer while it is queued.
struct packet_skb_cb {
  unsigned int origlen;
  struct sockaddr_ll sll;
};
// A struct that outgrew cb would overwrite the sk_buff members behind it, so the build stops
// instead.
static_assert(sizeof(struct packet_skb_cb) <= sizeof(((struct sk_buff *)0)->cb), "fits the control buffer");
struct packet_skb_cb *PACKET_SKB_CB(struct sk_buff *skb) { return (struct packet_skb_cb *)skb->cb; }

// Room for the link-level header a device needs, rounded as the stack does.
unsigned LL_RESERVED_SPACE(const struct net_device *dev) {
  // Rounds down to a multiple of 16 and adds 16, so the result is above the sum: 14 gives 16, and
  // 16 gives 32.
  return ((dev->hard_header_len + dev->needed_headroom) & ~15u) + 16;
}
unsigned LL_ALLOCATED_SPACE(const struct net_device *dev) {
  return ((dev->hard_header_len + dev->needed_headroom + dev->needed_tailroom) & ~15u) + 16;
}

// Filled in by packet_init before it is registered.
struct proto packet_proto = {};

// Runs in the receive path, so it must not sleep. It owns one reference to skb and either queues
// the buffer or drops that reference, returning 0 in both cases.
int packet_rcv(struct sk_buff *skb, struct net_device *dev, struct packet_type *pt, struct net_device *orig_dev) {
  (void)orig_dev;
  struct sock *sk = (struct sock *)pt->af_packet_priv;
  // Other handlers may hold the same sk_buff, and the code below moves its data pointer. The saved
  // view lets them get it back unchanged.
  unsigned char *skb_head = skb->data;
  unsigned int skb_len = skb->len;
  struct packet_skb_cb *cb;

  if (skb->pkt_type == PACKET_LOOPBACK) goto drop;
  // The namespace is read for each frame, so a socket that was moved gets frames of its new
  // namespace only.
  if (!net_eq(dev_net(dev), sock_net(sk))) goto drop;
  skb->dev = dev;
  // On receive, data stands at the network header, so the push goes back over the link-level
  // header: 46 bytes of Ethernet payload become 60. An outgoing frame already starts at that
  // header, so a raw socket pushes 0 bytes and a datagram socket has to pull the header off.
  if (dev->header_ops) {
    // A raw socket sees the link-level header; a datagram socket does not.
    if (sk->sk_type != SOCK_DGRAM) skb_push(skb, (unsigned)(skb->data - skb_mac_header(skb)));
    else if (skb->pkt_type == PACKET_OUTGOING) skb_pull(skb, (unsigned)skb_network_offset(skb));
  }
  if (atomic_read(&sk->sk_rmem_alloc) + (int)skb->truesize >= sk->sk_rcvbuf) goto drop_n_acct;
  // The control buffer and the queue links belong to the sk_buff itself, so a shared one can't be
  // used. The clone keeps the adjusted view, and the original gets its old view back before this
  // reference to it is dropped.
  if (skb_shared(skb)) {
    struct sk_buff *nskb = skb_clone(skb, GFP_ATOMIC);
    if (!nskb) goto drop_n_acct;
    if (skb_head != skb->data) {
      skb->data = skb_head;
      skb->len = skb_len;
    }
    kfree_skb(skb);
    skb = nskb;
  }
  cb = PACKET_SKB_CB(skb);
  memset(cb, 0, sizeof *cb);
  cb->sll.sll_family = AF_PACKET;
  cb->sll.sll_hatype = dev->type;
  cb->sll.sll_protocol = skb->protocol;
  cb->sll.sll_pkttype = skb->pkt_type;
  cb->sll.sll_ifindex = dev->ifindex;
  // parse writes the sender's address and returns its length. Without it the length stays 0 from
  // the memset, and packet_recvmsg reports just the fixed part of the address.
  if (dev->header_ops && dev->header_ops->parse) cb->sll.sll_halen = (u8)dev->header_ops->parse(skb, cb->sll.sll_addr);
  cb->origlen = skb->len;

  // Charges the buffer to sk_rmem_alloc, which the check against sk_rcvbuf above reads. Freeing
  // the buffer takes the charge off again.
  skb_set_owner_r(skb, sk);
  // The queued frame holds no reference to the device, so the pointer must not outlive this call.
  // Readers get the index from sll_ifindex.
  skb->dev = NULL;
  spin_lock(&sk->sk_receive_queue.lock);
  skb->dropcount = (u32)atomic_read(&sk->sk_drops);
  __skb_queue_tail(&sk->sk_receive_queue, skb);
  spin_unlock(&sk->sk_receive_queue.lock);
  sk->sk_data_ready(sk, (int)skb->len);
  return 0;

drop_n_acct:
  atomic_inc(&sk->sk_drops);
  // The view matters only if someone else still holds the buffer. The jumps to drop come before
  // any change to it and need no repair.
  if (skb_head != skb->data && skb_shared(skb)) {
    skb->data = skb_head;
    skb->len = skb_len;
  }
drop:
  consume_skb(skb);
  return 0;
}

void packet_sock_destruct(struct sock *sk) {
  // Each queued buffer is charged to the socket, so a nonzero count here means one was not freed.
  WARN_ON(atomic_read(&sk->sk_rmem_alloc));
  if (!sock_flag(sk, SOCK_DEAD)) printk(KERN_ERR "Attempt to release alive packet socket: %p\n", (void *)sk);
}

int packet_release(struct socket *sock) {
  struct sock *sk = sock->sk;
  if (!sk) return 0;
  struct packet_sock *po = pkt_sk(sk);
  // Uses list_net, not sock_net: after a move the two differ, and the list lock must be the one of
  // the list the socket is on.
  struct net *net = po->list_net;
  local_bh_disable();
  write_lock(&net->packet.sklist_lock);
  hlist_del_init(&sk->sk_node);
  write_unlock(&net->packet.sklist_lock);
  local_bh_enable();
  po->list_net = NULL;
  put_net(net);

  // Off the packet-type lists (and out of every receive in progress) first.
  if (po->running) {
    po->running = 0;
    po->num = cpu_to_be16(0);
    // Waits for receives in progress, so packet_rcv can't add a frame after the purge below. The
    // reference dropped next is not the last one; that goes with the sock_put at the end.
    dev_remove_pack(&po->prot_hook);
    __sock_put(sk);
  }
  sock_orphan(sk);
  // A second release finds NULL and returns at once.
  sock->sk = NULL;
  skb_queue_purge(&sk->sk_receive_queue);
  sock_put(sk);
  return 0;
}

// The device of the socket's namespace with that index, held. The namespace
// is read inside a read-side section, which SO_VRFID waits out before it
// drops the namespace.
struct net_device *packet_dev_get(struct sock *sk, int ifindex) {
  rcu_read_lock();
  struct net_device *dev = dev_get_by_index_rcu(sock_net(sk), ifindex);
  if (dev) dev_hold(dev);
  rcu_read_unlock();
  return dev;
}

// Attaches the socket to the frames of `protocol` on `dev` (NULL: every device).
int packet_do_bind(struct sock *sk, struct net_device *dev, __be16 protocol) {
  struct packet_sock *po = pkt_sk(sk);
  lock_sock(sk);
  spin_lock(&po->bind_lock);
  if (po->running) {
    __sock_put(sk);
    po->running = 0;
    // With the protocol at 0, a NETDEV_UP that comes while the lock is dropped does not attach the
    // hook again.
    po->num = cpu_to_be16(0);
    // dev_remove_pack sleeps, which is not allowed under a spinlock.
    spin_unlock(&po->bind_lock);
    dev_remove_pack(&po->prot_hook);
    spin_lock(&po->bind_lock);
  }
  po->num = protocol;
  po->prot_hook.type = protocol;
  po->prot_hook.dev = dev;
  po->ifindex = dev ? dev->ifindex : 0;
  if (be16_to_cpu(protocol) != 0) {
    // Binding to a device that is down still succeeds: the socket gets ENETDOWN as a pending
    // error, and packet_notifier attaches the hook when the device comes up.
    if (!dev || (dev->flags & IFF_UP)) {
      dev_add_pack(&po->prot_hook);
      sock_hold(sk);
      po->running = 1;
    } else {
      sk->sk_err = ENETDOWN;
      if (!sock_flag(sk, SOCK_DEAD)) sk->sk_error_report(sk);
    }
  }
  spin_unlock(&po->bind_lock);
  release_sock(sk);
  return 0;
}

int packet_bind(struct socket *sock, struct sockaddr *uaddr, int addr_len) {
  struct sockaddr_ll *sll = (struct sockaddr_ll *)uaddr;
  struct sock *sk = sock->sk;
  if (addr_len < (int)sizeof(struct sockaddr_ll)) return -EINVAL;
  if (sll->sll_family != AF_PACKET) return -EINVAL;
  struct net_device *dev = NULL;
  if (sll->sll_ifindex) {
    dev = packet_dev_get(sk, sll->sll_ifindex);
    if (!dev) return -ENODEV;
  }
  // Protocol 0 in the address keeps the socket's present protocol, so a caller can change just the
  // device.
  int err = packet_do_bind(sk, dev, be16_to_cpu(sll->sll_protocol) ? sll->sll_protocol : pkt_sk(sk)->num);
  if (dev) dev_put(dev);
  return err;
}

int packet_getname(struct socket *sock, struct sockaddr *uaddr, int *uaddr_len, int peer) {
  struct sock *sk = sock->sk;
  struct packet_sock *po = pkt_sk(sk);
  struct sockaddr_ll *sll = (struct sockaddr_ll *)uaddr;
  if (peer) return -EOPNOTSUPP;
  memset(sll, 0, sizeof *sll);
  sll->sll_family = AF_PACKET;
  sll->sll_ifindex = po->ifindex;
  sll->sll_protocol = po->num;
  rcu_read_lock();
  // An unbound socket, or one whose device is gone, finds no device here. Its address length stays
  // 0 and the reported size is 12 bytes, against 18 for a 6-byte Ethernet address.
  struct net_device *dev = dev_get_by_index_rcu(sock_net(sk), po->ifindex);
  if (dev) {
    sll->sll_hatype = dev->type;
    sll->sll_halen = dev->addr_len;
    memcpy(sll->sll_addr, dev->dev_addr, dev->addr_len < 8 ? dev->addr_len : 8);
  }
  rcu_read_unlock();
  *uaddr_len = (int)(offsetof(struct sockaddr_ll, sll_addr) + sll->sll_halen);
  return 0;
}

int packet_sendmsg(struct kiocb *iocb, struct socket *sock, struct msghdr *msg, size_t len) {
  (void)iocb;
  struct sock *sk = sock->sk;
  struct sockaddr_ll *saddr = (struct sockaddr_ll *)msg->msg_name;
  struct net_device *dev;
  struct sk_buff *skb;
  __be16 proto;
  unsigned char *addr;
  int ifindex, err, reserve = 0;

  if (!saddr) {
    struct packet_sock *po = pkt_sk(sk);
    ifindex = po->ifindex;
    proto = po->num;
    addr = NULL;
  } else {
    if (msg->msg_namelen < (int)sizeof(struct sockaddr_ll)) return -EINVAL;
    // The first check makes sll_halen readable; this one covers hardware addresses longer than the
    // 8 bytes in the struct. A length of 20 needs 12 + 20 = 32 bytes.
    if (msg->msg_namelen < (int)(saddr->sll_halen + offsetof(struct sockaddr_ll, sll_addr))) return -EINVAL;
    ifindex = saddr->sll_ifindex;
    proto = saddr->sll_protocol;
    addr = saddr->sll_addr;
  }
  // A socket bound to no device has index 0 and must name one in the address, or it gets ENXIO.
  dev = packet_dev_get(sk, ifindex);
  if (!dev) return -ENXIO;
  // A raw sender supplies the link-level header itself, so it may exceed the MTU by that much:
  // 1500 + 14 = 1514 bytes on Ethernet.
  if (sock->type == SOCK_RAW) reserve = dev->hard_header_len;
  err = -ENETDOWN;
  if (!(dev->flags & IFF_UP)) goto out_unlock;
  err = -EMSGSIZE;
  if (len > dev->mtu + (size_t)reserve) goto out_unlock;
  skb = sock_alloc_send_skb(sk, len + LL_ALLOCATED_SPACE(dev), msg->msg_flags & MSG_DONTWAIT, &err);
  if (!skb) goto out_unlock;
  skb_reserve(skb, (int)LL_RESERVED_SPACE(dev));
  // Marked before dev_hard_header pushes its header in front, so for a datagram socket the mark
  // stays on the payload.
  skb_reset_network_header(skb);
  err = -EINVAL;
  if (sock->type == SOCK_DGRAM && dev_hard_header(skb, dev, be16_to_cpu(proto), addr, NULL, (unsigned)len) < 0)
    goto out_free;
  err = memcpy_fromiovec(skb_put(skb, (unsigned)len), msg->msg_iov, (int)len);
  if (err) goto out_free;
  skb->protocol = proto;
  skb->dev = dev;
  skb->priority = sk->sk_priority;
  skb->mark = sk->sk_mark;
  // Consumes the buffer whatever the result, so no path from here may go to out_free.
  err = dev_queue_xmit(skb);
  if (err > 0 && (err = (err == NET_XMIT_SUCCESS ? 0 : -ENOBUFS)) != 0) goto out_unlock;
  dev_put(dev);
  return (int)len;
out_free:
  kfree_skb(skb);
out_unlock:
  dev_put(dev);
  return err;
}

int packet_recvmsg(struct kiocb *iocb, struct socket *sock, struct msghdr *msg, size_t len, int flags) {
  (void)iocb;
  struct sock *sk = sock->sk;
  int copied, err;
  if (flags & ~(MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC | MSG_CMSG_COMPAT)) return -EINVAL;
  struct sk_buff *skb = skb_recv_datagram(sk, (unsigned)flags, flags & MSG_DONTWAIT, &err);
  if (!skb) return err;
  struct packet_skb_cb *cb = PACKET_SKB_CB(skb);
  // The size follows the sender's address length, so the copy below takes only the part of sll
  // that was filled in.
  if (msg->msg_name) msg->msg_namelen = (int)(cb->sll.sll_halen + offsetof(struct sockaddr_ll, sll_addr));
  copied = (int)skb->len;
  if (copied > (int)len) {
    copied = (int)len;
    msg->msg_flags |= MSG_TRUNC;
  }
  err = skb_copy_datagram_iovec(skb, 0, msg->msg_iov, copied);
  if (err) goto out_free;
  sock_recv_ts_and_drops(msg, sk, skb);
  if (msg->msg_name) memcpy(msg->msg_name, &cb->sll, (size_t)msg->msg_namelen);
  // With a 1514-byte frame and a 100-byte buffer this returns 100, or 1514 if the caller passed
  // MSG_TRUNC. msg_flags reports the cut either way.
  err = (flags & MSG_TRUNC) ? (int)skb->len : copied;
out_free:
  skb_free_datagram(sk, skb);
  return err;
}

int packet_ioctl(struct socket *sock, unsigned int cmd, unsigned long arg) { return -ENOIOCTLCMD; }

int packet_setsockopt(struct socket *sock, int level, int optname, char __user *optval, unsigned int optlen) {
  return -ENOPROTOOPT;  // no packet socket options here
}

int packet_getsockopt(struct socket *sock, int level, int optname, char __user *optval, int __user *optlen) {
  return -ENOPROTOOPT;
}

const struct proto_ops packet_ops = {
    .family = PF_PACKET,
    .owner = THIS_MODULE,
    .release = packet_release,
    .bind = packet_bind,
    .connect = sock_no_connect,
    .socketpair = sock_no_socketpair,
    .accept = sock_no_accept,
    .getname = packet_getname,
    .poll = datagram_poll,
    .ioctl = packet_ioctl,
    .listen = sock_no_listen,
    .shutdown = sock_no_shutdown,
    .setsockopt = packet_setsockopt,
    .getsockopt = packet_getsockopt,
    .sendmsg = packet_sendmsg,
    .recvmsg = packet_recvmsg,
};

int packet_create(struct net *net, struct socket *sock, int protocol, int kern) {
  (void)kern;
  if (!capable(CAP_NET_RAW)) return -EPERM;
  if (sock->type != SOCK_DGRAM && sock->type != SOCK_RAW) return -ESOCKTNOSUPPORT;
  // The protocol number arrives as the board's C library passes it: already
  // in network order, a 16-bit value.
  __be16 proto = cpu_to_be16((u16)protocol);
  sock->state = SS_UNCONNECTED;
  struct sock *sk = sk_alloc(net, PF_PACKET, GFP_KERNEL, &packet_proto);
  if (!sk) return -ENOBUFS;
  sock->ops = &packet_ops;
  sock_init_data(sock, sk);
  struct packet_sock *po = pkt_sk(sk);
  sk->sk_family = PF_PACKET;
  po->num = proto;
  sk->sk_destruct = packet_sock_destruct;
  spin_lock_init(&po->bind_lock);
  // The function and the socket pointer must be in place before dev_add_pack, since frames can
  // arrive as soon as the hook is attached.
  po->prot_hook.func = packet_rcv;
  po->prot_hook.af_packet_priv = sk;
  // With protocol 0 the socket receives nothing until a bind names a protocol.
  if (be16_to_cpu(proto)) {
    po->prot_hook.type = proto;
    dev_add_pack(&po->prot_hook);
    sock_hold(sk);
    po->running = 1;
  }
  // Pairs with the put_net in packet_release.
  po->list_net = get_net(net);
  local_bh_disable();
  write_lock(&net->packet.sklist_lock);
  hlist_add_head(&sk->sk_node, &net->packet.sklist);
  write_unlock(&net->packet.sklist_lock);
  local_bh_enable();
  return 0;
}

// A device going down or away unhooks the sockets bound to it; one coming
// up hooks them again.
int packet_notifier(struct notifier_block *self, unsigned long msg, void *data) {
  struct net_device *dev = (struct net_device *)data;
  struct net *net = dev_net(dev);
  struct hlist_node *node;
  read_lock(&net->packet.sklist_lock);
  for (node = net->packet.sklist.first; node; node = node->next) {
    struct sock *sk = hlist_entry(node, struct sock, sk_node);
    struct packet_sock *po = pkt_sk(sk);
    switch (msg) {
      case NETDEV_UNREGISTER:
      case NETDEV_DOWN:
        // A socket bound to every device has index 0, matches no device and keeps its hook.
        if (dev->ifindex == po->ifindex) {
          spin_lock(&po->bind_lock);
          if (po->running) {
            // The variant that does not wait for receives in progress, because waiting would sleep
            // and two locks are held here.
            __dev_remove_pack(&po->prot_hook);
            __sock_put(sk);
            po->running = 0;
            sk->sk_err = ENETDOWN;
            if (!sock_flag(sk, SOCK_DEAD)) sk->sk_error_report(sk);
          }
          // Stands outside the running check because an earlier NETDEV_DOWN has usually cleared
          // that flag. With index -1 no later NETDEV_UP matches the socket.
          if (msg == NETDEV_UNREGISTER) {
            po->ifindex = -1;
            po->prot_hook.dev = NULL;
          }
          spin_unlock(&po->bind_lock);
        }
        break;
      case NETDEV_UP:
        spin_lock(&po->bind_lock);
        // The running check keeps a hook from being added twice, which would corrupt the
        // packet-type list.
        if (dev->ifindex == po->ifindex && (u16)be16_to_cpu(po->num) && !po->running) {
          dev_add_pack(&po->prot_hook);
          sock_hold(sk);
          po->running = 1;
        }
        spin_unlock(&po->bind_lock);
        break;
    }
  }
  read_unlock(&net->packet.sklist_lock);
  return NOTIFY_DONE;
}

struct notifier_block packet_netdev_notifier = {.notifier_call = packet_notifier};

const struct net_proto_family packet_family_ops = {
    .family = PF_PACKET,
    .create = packet_create,
    .owner = THIS_MODULE,
};

int packet_net_init(struct net *net) {
  rwlock_init(&net->packet.sklist_lock);
  INIT_HLIST_HEAD(&net->packet.sklist);
  return 0;
}

// Nothing to free: a listed socket holds a reference to the namespace, so the list is empty by the
// time it goes away.
void packet_net_exit(struct net *net) { (void)net; }

struct pernet_operations packet_net_ops = {
    .init = packet_net_init,
    .exit = packet_net_exit,
};

int packet_init(void) {
  // sk_alloc allocates this many bytes, and pkt_sk relies on the whole packet_sock being there.
  packet_proto.obj_size = sizeof(struct packet_sock);
  strcpy(packet_proto.name, "PACKET");
  packet_proto.owner = THIS_MODULE;
  int rc = proto_register(&packet_proto, 0);
  if (rc != 0) return rc;
  sock_register(&packet_family_ops);
  register_pernet_subsys(&packet_net_ops);
  register_netdevice_notifier(&packet_netdev_notifier);
  return 0;
}

}  // namespace

module_init(packet_init);
