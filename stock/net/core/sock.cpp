// struct sock: allocation with its namespace reference, the socket lock and
// its backlog, receive and send buffer accounting, time stamps and drop
// counts of received packets, and the socket-level options (SOL_SOCKET) with
// the board's numbering and its VRF options.
#include <atomic>
#include <climits>

#include "asm/uaccess.h"
#include "linux/capability.h"
#include "linux/errno.h"
#include "linux/export.h"
#include "linux/jiffies.h"
#include "linux/kernel.h"
#include "linux/module.h"
#include "linux/netdevice.h"
#include "linux/nsproxy.h"
#include "linux/sched.h"
#include "linux/slab.h"
#include "linux/string.h"
#include "net/net_namespace.h"
#include "net/sock.h"
#include "sim/sim.h"
#include "net/tcp_states.h"

// The two maximums cap what SO_SNDBUF and SO_RCVBUF may ask for, before doubling. The two defaults
// are copied undoubled into each sock by sock_init_data, so a later change reaches only socks set
// up after it.
u32 sysctl_wmem_max = SK_WMEM_MAX;
u32 sysctl_rmem_max = SK_RMEM_MAX;
u32 sysctl_wmem_default = SK_WMEM_MAX;
u32 sysctl_rmem_default = SK_RMEM_MAX;

// SO_TIMESTAMPING's flags.
enum {
  SOF_TIMESTAMPING_TX_HARDWARE = 1 << 0,
  SOF_TIMESTAMPING_TX_SOFTWARE = 1 << 1,
  SOF_TIMESTAMPING_RX_HARDWARE = 1 << 2,
  SOF_TIMESTAMPING_RX_SOFTWARE = 1 << 3,
  SOF_TIMESTAMPING_SOFTWARE = 1 << 4,
  SOF_TIMESTAMPING_SYS_HARDWARE = 1 << 5,
  SOF_TIMESTAMPING_RAW_HARDWARE = 1 << 6,
  // All seven flags: (64 - 1) | 64 = 127. SO_TIMESTAMPING refuses a value with any bit outside
  // this mask.
  SOF_TIMESTAMPING_MASK = (SOF_TIMESTAMPING_RAW_HARDWARE - 1) | SOF_TIMESTAMPING_RAW_HARDWARE
};

namespace {

// Counts from sk_alloc to __sk_free, so a closed socket whose sent buffers are not yet freed still
// counts.
std::atomic<unsigned long> g_socks_alive{0};

// Guards proto_list while proto_register and proto_unregister change it.
DEFINE_MUTEX(proto_list_mutex);
LIST_HEAD(proto_list);

// sk_sleep is NULL for a sock set up without a struct socket, hence the test before the queue is
// looked at. The callback lock keeps the pointer in place between that test and the wake-up.
void sock_def_wakeup(struct sock *sk) {
  read_lock(&sk->sk_callback_lock);
  if (sk->sk_sleep && waitqueue_active(sk->sk_sleep)) wake_up_interruptible_all(sk->sk_sleep);
  read_unlock(&sk->sk_callback_lock);
}

// Differs from the other default callbacks in waking at most one exclusive waiter rather than all
// of them.
void sock_def_error_report(struct sock *sk) {
  read_lock(&sk->sk_callback_lock);
  if (sk->sk_sleep && waitqueue_active(sk->sk_sleep)) wake_up_interruptible(sk->sk_sleep);
  read_unlock(&sk->sk_callback_lock);
}

void sock_def_readable(struct sock *sk, int len) {
  (void)len;
  read_lock(&sk->sk_callback_lock);
  if (sk->sk_sleep && waitqueue_active(sk->sk_sleep)) wake_up_interruptible_all(sk->sk_sleep);
  read_unlock(&sk->sk_callback_lock);
}

// The count includes the sock's own unit and bytes still in flight. With sk_sndbuf at 8000,
// sleepers are woken once the count is 4000 or less, which spares them a wake-up for each small
// buffer freed.
void sock_def_write_space(struct sock *sk) {
  read_lock(&sk->sk_callback_lock);
  // Wake writers only once half the send buffer is free again.
  if ((atomic_read(&sk->sk_wmem_alloc) << 1) <= sk->sk_sndbuf) {
    if (sk->sk_sleep && waitqueue_active(sk->sk_sleep)) wake_up_interruptible_all(sk->sk_sleep);
  }
  read_unlock(&sk->sk_callback_lock);
}

void sock_def_destruct(struct sock *sk) { kfree(sk->sk_protinfo); }

// Final teardown, reached from sk_free or sock_wfree, whichever takes sk_wmem_alloc to zero. It
// gives back what sk_alloc took: the namespace reference, the memory and the module reference.
// Option memory still charged is only reported.
void __sk_free(struct sock *sk) {
  if (sk->sk_destruct) sk->sk_destruct(sk);
  if (atomic_read(&sk->sk_omem_alloc))
    printk(KERN_DEBUG "%s: optmem leakage (%d bytes) detected.\n", __func__, atomic_read(&sk->sk_omem_alloc));
  // The socket held its namespace from sk_alloc (or from the SO_VRFID move) until now.
  put_net(sock_net(sk));
  // Read before kfree, since the pointer lives in the sock. sk_prot_creator is the protocol whose
  // module sk_alloc pinned, whatever sk_prot points at by now. The module is let go last, because
  // the destructor called above may be its code.
  struct module *owner = sk->sk_prot_creator->owner;
  kfree(sk);
  g_socks_alive.fetch_sub(1);
  module_put(owner);
}

// Turns a user timeval into jiffies at *timeo_p. On an error return the old timeout stays as it
// was.
int sock_set_timeout(long *timeo_p, char __user *optval, unsigned int optlen) {
  struct compat_timeval tv;
  if (optlen < sizeof tv) return -EINVAL;
  if (copy_from_user(&tv, optval, sizeof tv)) return -EFAULT;
  long sec = tv.tv_sec, usec = tv.tv_usec;
  if (usec < 0 || usec >= USEC_PER_SEC) return -EDOM;
  if (sec < 0) {
    // Negative seconds are accepted and stored as 0, which means do not wait at all. The message
    // count is shared by all sockets, not kept per process.
    static int warned;
    *timeo_p = 0;
    if (warned < 10 && printk_ratelimit()) {
      warned++;
      printk(KERN_INFO "sock_set_timeout: `%s' (pid %d) tries to set negative timeout\n", current->comm,
             task_pid_nr(current));
    }
    return 0;
  }
  *timeo_p = MAX_SCHEDULE_TIMEOUT;
  // A zero timeval means no limit, so the MAX_SCHEDULE_TIMEOUT just stored stands.
  if (sec == 0 && usec == 0) return 0;
  // Microseconds are rounded up to a whole tick, so that a short timeout does not become zero.
  // With HZ at 100 a tick is 10000 us, and 1 s 1 us gives 100 + (1 + 9999) / 10000 = 101. Seconds
  // too large to multiply by HZ leave the timeout unlimited.
  if (sec < (MAX_SCHEDULE_TIMEOUT / HZ - 1))
    *timeo_p = sec * HZ + (usec + (1000000 / HZ - 1)) / (1000000 / HZ);
  return 0;
}

// Remembers the last process name warned about, so a program repeating the call is reported once
// in a row. Two programs taking turns use up the five messages.
void sock_warn_obsolete_bsdism(const char *name) {
  static int warned;
  static char warncomm[TASK_COMM_LEN];
  if (strcmp(warncomm, current->comm) && warned < 5) {
    strcpy(warncomm, current->comm);
    printk(KERN_WARNING "process `%s' is using obsolete %s SO_BSDCOMPAT\n", warncomm, name);
    warned++;
  }
}

// Ties the socket to the named interface, or unties it (index 0) when the name is empty. It takes
// the socket lock itself, so it must be called without it: lock_sock is not recursive and would
// sleep for good.
int sock_bindtodevice(struct sock *sk, char __user *optval, int optlen) {
  if (!capable(CAP_NET_RAW)) return -EPERM;
  if (optlen < 0) return -EINVAL;
  // The name is at most IFNAMSIZ-1 bytes; whatever follows is ignored.
  if (optlen > IFNAMSIZ - 1) optlen = IFNAMSIZ - 1;
  char devname[IFNAMSIZ];
  // The zero fill ends the string, as the copy is always at least one byte shorter than the array.
  // A length of 0 copies nothing and leaves the empty name.
  memset(devname, 0, sizeof devname);
  if (copy_from_user(devname, optval, (unsigned long)optlen)) return -EFAULT;
  int index = 0;
  if (devname[0] != '\0') {
    // Only the index is carried out of the RCU section, so no device reference is needed;
    // afterwards dev is merely compared with null.
    rcu_read_lock();
    struct net_device *dev = dev_get_by_name_rcu(sock_net(sk), devname);
    if (dev) index = dev->ifindex;
    rcu_read_unlock();
    if (!dev) return -ENODEV;
  }
  lock_sock(sk);
  sk->sk_bound_dev_if = index;
  // The cached route may lead out of another interface, so it is dropped and the next send has to
  // look one up again.
  sk_dst_reset(sk);
  release_sock(sk);
  return 0;
}

// SO_VRFID: moves the socket into the namespace of VRF id `vrfid`. The socket
// holds the reference the lookup took and drops the one it held; its cached
// route belonged to the old namespace and is dropped with it. A namespace
// that user space made (id 255) is entered only with CAP_SYS_ADMIN.
int sock_set_vrfid(struct sock *sk, int vrfid) {
  // Called by sock_setsockopt with the socket lock held. That lock is an owner mark and not a held
  // spinlock, so synchronize_rcu below may sleep; packets arriving meanwhile go to the backlog.
  // Asking for the present id succeeds before any privilege check.
  struct net *old = sock_net(sk);
  if (old->vrfid == vrfid) return 0;
  if (vrfid == VRFID_NONE && !capable(CAP_SYS_ADMIN)) return -EPERM;
  struct net *net = get_net_ns_by_vrfid(vrfid);
  if (!net) return -EINVAL;
  sk_dst_reset(sk);
  sock_net_set(sk, net);
  // Readers that found the old namespace without a reference (the receive
  // softirq's socket look-up, RCU sections of process context) are done
  // with it after a grace period; only then may its last reference go.
  synchronize_rcu();
  put_net(old);
  return 0;
}

// SO_TASK_VRFID: moves the calling thread into the namespace of VRF id
// `vrfid`; the socket only carries the call. The same privilege rule as
// SO_VRFID.
int task_set_vrfid(int vrfid) {
  if (current->nsproxy->net_ns->vrfid == vrfid) return 0;
  if (vrfid == VRFID_NONE && !capable(CAP_SYS_ADMIN)) return -EPERM;
  struct net *net = get_net_ns_by_vrfid(vrfid);
  if (!net) return -EINVAL;
  struct nsproxy *new_nsp;
  // An nsproxy can be shared between tasks, so a private copy is altered and then switched in;
  // editing current->nsproxy in place would move the other tasks too.
  int err = clone_nsproxy_namespaces(0, &new_nsp, NULL);
  if (err) {
    put_net(net);
    return err;
  }
  // The copy came with its own reference on the old namespace, which is exchanged for the one the
  // lookup took. This cannot be the last reference, since the task's present nsproxy still holds
  // one until the switch.
  put_net(new_nsp->net_ns);
  new_nsp->net_ns = net;
  switch_task_namespaces(current, new_nsp);
  return 0;
}

}  // namespace

unsigned long sim_socks_alive(void) { return g_socks_alive.load(); }

// ---- protocols ----

EXPORT_SYMBOL(proto_register);
int proto_register(struct proto *prot, int alloc_slab) {
  (void)alloc_slab;  // every sock comes from kmalloc here
  mutex_lock(&proto_list_mutex);
  list_add(&prot->node, &proto_list);
  mutex_unlock(&proto_list_mutex);
  return 0;
}

// prot must be on the list, since list_del unlinks it through its neighbours.
EXPORT_SYMBOL(proto_unregister);
void proto_unregister(struct proto *prot) {
  mutex_lock(&proto_list_mutex);
  list_del(&prot->node);
  mutex_unlock(&proto_list_mutex);
}

// ---- allocation ----

EXPORT_SYMBOL(sk_alloc);
// Returns a sock holding one reference on the protocol's module and one on the namespace, or NULL
// with nothing held. Queues, callbacks and sk_refcnt are still unset: sock_init_data must follow
// before the sock is used.
struct sock *sk_alloc(struct net *net, int family, gfp_t priority, struct proto *prot) {
  if (!try_module_get(prot->owner)) return NULL;
  // obj_size is the size of the protocol's own structure, which begins with the sock. Zeroing
  // leaves the lock unowned, the backlog empty and sk_err clear.
  struct sock *sk = (struct sock *)kzalloc(prot->obj_size, priority);
  if (!sk) {
    module_put(prot->owner);
    return NULL;
  }
  g_socks_alive.fetch_add(1);
  sk->sk_family = (unsigned short)family;
  sk->sk_prot = sk->sk_prot_creator = prot;
  spin_lock_init(&sk->sk_lock.slock);
  init_waitqueue_head(&sk->sk_lock.wq);
  sock_net_set(sk, get_net(net));
  // One for the socket itself: sent buffers keep the sock until they are freed.
  atomic_set(&sk->sk_wmem_alloc, 1);
  return sk;
}

// Gives up the sock's own unit of sk_wmem_alloc. If sent buffers are still charged the count stays
// above zero, and the sock_wfree of the last of them does the freeing.
EXPORT_SYMBOL(sk_free);
void sk_free(struct sock *sk) {
  if (atomic_dec_and_test(&sk->sk_wmem_alloc)) __sk_free(sk);
}

// Second half of the set-up after sk_alloc. sock may be NULL for a sock that no struct socket
// stands for; then there is no wait queue and the default callbacks wake nobody.
EXPORT_SYMBOL(sock_init_data);
void sock_init_data(struct socket *sock, struct sock *sk) {
  skb_queue_head_init(&sk->sk_receive_queue);
  skb_queue_head_init(&sk->sk_write_queue);
  skb_queue_head_init(&sk->sk_error_queue);
  sk->sk_allocation = GFP_KERNEL;
  sk->sk_rcvbuf = (int)sysctl_rmem_default;
  sk->sk_sndbuf = (int)sysctl_wmem_default;
  sk->sk_state = TCP_CLOSE;
  sk->sk_socket = sock;
  sock_set_flag(sk, SOCK_ZAPPED);
  if (sock) {
    sk->sk_type = (unsigned short)sock->type;
    // Points into the struct socket, so the sock must be detached, as sk_common_release does with
    // sock_orphan, before that structure goes away.
    sk->sk_sleep = &sock->wait;
    sock->sk = sk;
  } else {
    sk->sk_sleep = NULL;
  }
  rwlock_init(&sk->sk_dst_lock);
  rwlock_init(&sk->sk_callback_lock);
  sk->sk_state_change = sock_def_wakeup;
  sk->sk_data_ready = sock_def_readable;
  sk->sk_write_space = sock_def_write_space;
  sk->sk_error_report = sock_def_error_report;
  sk->sk_destruct = sock_def_destruct;
  // No peer is known yet; SO_PEERCRED reports pid 0 and ids of -1 until these are filled in.
  sk->sk_peercred.pid = 0;
  sk->sk_peercred.uid = (u32)-1;
  sk->sk_peercred.gid = (u32)-1;
  sk->sk_rcvlowat = 1;
  sk->sk_rcvtimeo = MAX_SCHEDULE_TIMEOUT;
  sk->sk_sndtimeo = MAX_SCHEDULE_TIMEOUT;
  sk->sk_stamp = ktime_set(-1L, 0);
  // Counts users of the sock and is separate from sk_wmem_alloc, which counts unsent memory. The
  // first reference set here is the one sk_common_release drops.
  atomic_set(&sk->sk_refcnt, 1);
  atomic_set(&sk->sk_drops, 0);
}

// Closes a sock for good. After sock_orphan it is marked dead, so sock_queue_rcv_skb no longer
// calls sk_data_ready. sock_put drops the first reference, and sk must not be touched afterwards,
// though others may keep it alive.
EXPORT_SYMBOL(sk_common_release);
void sk_common_release(struct sock *sk) {
  if (sk->sk_prot->destroy) sk->sk_prot->destroy(sk);
  // Out of the protocol's tables first: no receive can find it after this.
  if (sk->sk_prot->unhash) sk->sk_prot->unhash(sk);
  sock_orphan(sk);
  sock_put(sk);
}

// ---- the socket lock ----

EXPORT_SYMBOL(lock_sock);
// Makes the caller the owner of the socket. The spinlock is held only to test and set the mark, so
// the owner may sleep; code in softirq context takes the spinlock, sees owned set and leaves its
// packet on the backlog.
void lock_sock(struct sock *sk) {
  might_sleep();
  spin_lock_bh(&sk->sk_lock.slock);
  while (sk->sk_lock.owned) {
    DEFINE_WAIT(wait);
    // Queued before the spinlock is dropped, so a release in between is not missed. Being woken
    // does not grant the lock: another task may take it first, hence the loop. Waiting exclusively
    // lets each release wake one waiter instead of all.
    prepare_to_wait_exclusive(&sk->sk_lock.wq, &wait, TASK_UNINTERRUPTIBLE);
    spin_unlock_bh(&sk->sk_lock.slock);
    schedule();
    spin_lock_bh(&sk->sk_lock.slock);
    finish_wait(&sk->sk_lock.wq, &wait);
  }
  sk->sk_lock.owned = 1;
  spin_unlock_bh(&sk->sk_lock.slock);
}

// Runs the packets left on the backlog, then gives up ownership. The mark stays set during the
// run, so new arrivals join the backlog behind the older ones and order is kept.
EXPORT_SYMBOL(release_sock);
void release_sock(struct sock *sk) {
  spin_lock_bh(&sk->sk_lock.slock);
  // Packets that arrived while the process owned the socket.
  while (sk->sk_backlog.tail) {
    // The whole list is detached in one step and worked through without the spinlock, so that
    // arrivals can be queued meanwhile. The outer loop looks again until a pass finds nothing new.
    struct sk_buff *skb = sk->sk_backlog.head;
    sk->sk_backlog.head = sk->sk_backlog.tail = NULL;
    bh_unlock_sock(sk);
    do {
      // Fetched before the packet is handed over, as the receiver may free it or link it into
      // another queue.
      struct sk_buff *next = skb->next;
      skb->next = NULL;
      sk_backlog_rcv(sk, skb);
      skb = next;
    } while (skb);
    bh_lock_sock(sk);
  }
  // Cleared before the wake-up and under the spinlock, so the woken waiter finds the socket free
  // or already taken by someone else.
  sk->sk_lock.owned = 0;
  if (waitqueue_active(&sk->sk_lock.wq)) wake_up(&sk->sk_lock.wq);
  spin_unlock_bh(&sk->sk_lock.slock);
}

// ---- buffers ----

EXPORT_SYMBOL(sock_rfree);
// Gives back the receive charge made by skb_set_owner_r. truesize must be the same as when it was
// charged, or the account drifts.
void sock_rfree(struct sk_buff *skb) { atomic_sub((int)skb->truesize, &skb->sk->sk_rmem_alloc); }

// Gives back a sent buffer's charge in two steps. Say sk_free has run and one buffer of truesize
// 500 is left: the count goes from 500 to 1, the callback runs on a sock that still exists, then 1
// goes to 0 and the sock is freed. Subtracting 500 at once would let another CPU free the sock
// during the callback.
EXPORT_SYMBOL(sock_wfree);
void sock_wfree(struct sk_buff *skb) {
  struct sock *sk = skb->sk;
  int len = (int)skb->truesize;
  // Keep the sock's own unit while the writers are woken.
  atomic_sub(len - 1, &sk->sk_wmem_alloc);
  sk->sk_write_space(sk);
  if (atomic_sub_return(1, &sk->sk_wmem_alloc) == 0) __sk_free(sk);
}

// Does not wait for room: NULL means either a full send buffer or a failed allocation. The test
// looks at what is already charged and not at size, so the last buffer may go past sk_sndbuf.
// force skips the test.
EXPORT_SYMBOL(sock_wmalloc);
struct sk_buff *sock_wmalloc(struct sock *sk, unsigned long size, int force, gfp_t priority) {
  if (force || atomic_read(&sk->sk_wmem_alloc) < sk->sk_sndbuf) {
    struct sk_buff *skb = alloc_skb((unsigned)size, priority);
    if (skb) {
      skb_set_owner_w(skb, sk);
      return skb;
    }
  }
  return NULL;
}

// Sleeps until there is room, an error, a shutdown, a signal or the timeout, and returns the
// jiffies left. It does not say which it was; sock_alloc_send_skb finds out by testing again.
static long sock_wait_for_wmem(struct sock *sk, long timeo) {
  DEFINE_WAIT(wait);
  clear_bit(SOCK_ASYNC_NOSPACE, &sk->sk_socket->flags);
  for (;;) {
    if (!timeo) break;
    if (signal_pending(current)) break;
    set_bit(SOCK_NOSPACE, &sk->sk_socket->flags);
    // The task is on the queue and marked as sleeping before the conditions are tested, so a
    // buffer freed between the test and schedule_timeout still wakes it.
    prepare_to_wait(sk->sk_sleep, &wait, TASK_INTERRUPTIBLE);
    if (atomic_read(&sk->sk_wmem_alloc) < sk->sk_sndbuf) break;
    if (sk->sk_shutdown & SEND_SHUTDOWN) break;
    if (sk->sk_err) break;
    timeo = schedule_timeout(timeo);
  }
  finish_wait(sk->sk_sleep, &wait);
  return timeo;
}

// Allocates a buffer charged to the socket, waiting for room if allowed. Errors and shutdown are
// tested before room on each pass, so they are noticed after a wait as well. *errcode is written
// only when NULL is returned.
EXPORT_SYMBOL(sock_alloc_send_skb);
struct sk_buff *sock_alloc_send_skb(struct sock *sk, unsigned long size, int noblock, int *errcode) {
  long timeo = sock_sndtimeo(sk, noblock);
  struct sk_buff *skb;
  int err;
  for (;;) {
    // sock_error also clears the pending error, so it is reported once.
    err = sock_error(sk);
    if (err != 0) goto failure;
    err = -EPIPE;
    if (sk->sk_shutdown & SEND_SHUTDOWN) goto failure;
    if (atomic_read(&sk->sk_wmem_alloc) < sk->sk_sndbuf) {
      skb = alloc_skb((unsigned)size, sk->sk_allocation);
      if (skb) break;
      err = -ENOBUFS;
      goto failure;
    }
    set_bit(SOCK_ASYNC_NOSPACE, &sk->sk_socket->flags);
    set_bit(SOCK_NOSPACE, &sk->sk_socket->flags);
    err = -EAGAIN;
    // Zero on the first pass for a non-blocking call, or later when the wait has used up its time;
    // both end in -EAGAIN.
    if (!timeo) goto failure;
    if (signal_pending(current)) goto interrupted;
    timeo = sock_wait_for_wmem(sk, timeo);
  }
  skb_set_owner_w(skb, sk);
  return skb;
interrupted:
  // Depends on the time left: a wait without limit gives -ERESTARTSYS so that the call can be
  // restarted, a limited one gives -EINTR.
  err = sock_intr_errno(timeo);
failure:
  *errcode = err;
  return NULL;
}

// Charges the packet to the receive buffer and queues it. With sk_rcvbuf 10000 and 9000 in use, a
// truesize of 999 fits and 1000 is dropped. On -ENOMEM the packet still belongs to the caller, who
// must free it.
EXPORT_SYMBOL(sock_queue_rcv_skb);
int sock_queue_rcv_skb(struct sock *sk, struct sk_buff *skb) {
  if (atomic_read(&sk->sk_rmem_alloc) + (int)skb->truesize >= sk->sk_rcvbuf) {
    atomic_inc(&sk->sk_drops);
    return -ENOMEM;
  }
  // A queued packet holds no reference on its device, so the pointer must not outlive the receive
  // path.
  skb->dev = NULL;
  skb_set_owner_r(skb, sk);
  // Read now, because once the packet is queued another thread may receive and free it.
  int skb_len = (int)skb->len;
  // Packets dropped so far, for SO_RXQ_OVFL.
  skb->dropcount = (u32)atomic_read(&sk->sk_drops);
  skb_queue_tail(&sk->sk_receive_queue, skb);
  if (!sock_flag(sk, SOCK_DEAD)) sk->sk_data_ready(sk, skb_len);
  return 0;
}

// ---- time stamps and drop counts of received packets ----

EXPORT_SYMBOL(sock_enable_timestamp);
void sock_enable_timestamp(struct sock *sk, int flag) {
  if (!sock_flag(sk, (enum sock_flags)flag)) sock_set_flag(sk, (enum sock_flags)flag);
}

// Adds up to two control messages: SCM_TIMESTAMP or SCM_TIMESTAMPNS, then SCM_TIMESTAMPING. A
// stamp made here is stored in the packet, so both carry the same time. Without SOCK_RCVTSTAMP an
// unstamped packet yields no message.
EXPORT_SYMBOL(__sock_recv_timestamp);
void __sock_recv_timestamp(struct msghdr *msg, struct sock *sk, struct sk_buff *skb) {
  int need_software_tstamp = sock_flag(sk, SOCK_RCVTSTAMP);
  // A packet not stamped on arrival is stamped now.
  if (need_software_tstamp && skb->tstamp.tv64 == 0) skb->tstamp = ktime_get_real();
  if (need_software_tstamp) {
    if (!sock_flag(sk, SOCK_RCVTSTAMPNS)) {
      struct timeval tv = ktime_to_timeval(skb->tstamp);
      struct compat_timeval utv;
      utv.tv_sec = tv.tv_sec;
      utv.tv_usec = tv.tv_usec;
      put_cmsg(msg, SOL_SOCKET, SCM_TIMESTAMP, sizeof utv, &utv);
    } else {
      struct timespec ts = ktime_to_timespec(skb->tstamp);
      struct compat_timespec uts;
      uts.tv_sec = ts.tv_sec;
      uts.tv_nsec = ts.tv_nsec;
      put_cmsg(msg, SOL_SOCKET, SCM_TIMESTAMPNS, sizeof uts, &uts);
    }
  }
  // SO_TIMESTAMPING: software, transformed hardware and raw hardware stamps;
  // there is no hardware stamping here.
  if (skb->tstamp.tv64 && sock_flag(sk, SOCK_TIMESTAMPING_SOFTWARE)) {
    struct compat_timespec ts[3];
    // Slots 1 and 2, for hardware stamps, go to the user as zeros.
    memset(ts, 0, sizeof ts);
    struct timespec sw = ktime_to_timespec(skb->tstamp);
    ts[0].tv_sec = sw.tv_sec;
    ts[0].tv_nsec = sw.tv_nsec;
    put_cmsg(msg, SOL_SOCKET, SCM_TIMESTAMPING, sizeof ts, ts);
  }
}

// Reports the running total noted when the packet was queued, not the drops since the last read. A
// total of zero sends no message.
EXPORT_SYMBOL(sock_recv_drops);
void sock_recv_drops(struct msghdr *msg, struct sock *sk, struct sk_buff *skb) {
  if (sock_flag(sk, SOCK_RXQ_OVFL) && skb && skb->dropcount) {
    compat_u32 drops = skb->dropcount;
    put_cmsg(msg, SOL_SOCKET, SO_RXQ_OVFL, sizeof drops, &drops);
  }
}

// ---- socket options ----

EXPORT_SYMBOL(sock_setsockopt);
int sock_setsockopt(struct socket *sock, int level, int optname, char __user *optval, unsigned int optlen) {
  (void)level;
  // An int is read up front for every option but SO_BINDTODEVICE, so the linger and timeout
  // options need that much readable too and then read optval again in full. From lock_sock on, a
  // case must break and not return, or the socket would stay locked.
  struct sock *sk = sock->sk;
  int val, valbool, ret = 0;
  struct linger ling;

  // Options that are not ints.
  if (optname == SO_BINDTODEVICE) return sock_bindtodevice(sk, optval, (int)optlen);
  if (optlen < sizeof(int)) return -EINVAL;
  if (get_user(val, (int __user *)optval)) return -EFAULT;
  valbool = val ? 1 : 0;

  lock_sock(sk);
  switch (optname) {
    case SO_DEBUG:
      if (val && !capable(CAP_NET_ADMIN)) ret = -EACCES;
      else sock_valbool_flag(sk, SOCK_DBG, valbool);
      break;
    case SO_REUSEADDR: sk->sk_reuse = (unsigned char)valbool; break;
    case SO_TYPE:
    case SO_PROTOCOL:
    case SO_DOMAIN:
    case SO_ERROR: ret = -ENOPROTOOPT; break;
    case SO_DONTROUTE: sock_valbool_flag(sk, SOCK_LOCALROUTE, valbool); break;
    case SO_BROADCAST: sock_valbool_flag(sk, SOCK_BROADCAST, valbool); break;
    // Compared as unsigned, so a negative request counts as huge and gets the maximum: -1 becomes
    // 4294967295 and is cut to sysctl_wmem_max.
    case SO_SNDBUF:
      // Half of the buffer is bookkeeping: the value asked for is doubled.
      if ((u32)val > sysctl_wmem_max) val = (int)sysctl_wmem_max;
    // SO_SNDBUFFORCE enters here, past the cap. The lock bit marks the size as chosen by the user,
    // so that automatic sizing leaves it alone.
    set_sndbuf:
      // A forced size is any int: a negative one is the least buffer, and
      // doubling stays within an int.
      if (val < 0) val = 0;
      if (val > INT_MAX / 2) val = INT_MAX / 2;
      sk->sk_userlocks |= SOCK_SNDBUF_LOCK;
      // A request of 50000 within the cap stores 100000, and SO_SNDBUF then reads back 100000.
      if ((val * 2) < SOCK_MIN_SNDBUF) sk->sk_sndbuf = SOCK_MIN_SNDBUF;
      else sk->sk_sndbuf = val * 2;
      // A larger buffer may already have enough room for writers that are asleep.
      sk->sk_write_space(sk);
      break;
    case SO_SNDBUFFORCE:
      if (!capable(CAP_NET_ADMIN)) {
        ret = -EPERM;
        break;
      }
      goto set_sndbuf;
    case SO_RCVBUF:
      if ((u32)val > sysctl_rmem_max) val = (int)sysctl_rmem_max;
    // SO_RCVBUFFORCE enters here, past the cap; the limits and doubling match the send side.
    set_rcvbuf:
      if (val < 0) val = 0;
      if (val > INT_MAX / 2) val = INT_MAX / 2;
      sk->sk_userlocks |= SOCK_RCVBUF_LOCK;
      if ((val * 2) < SOCK_MIN_RCVBUF) sk->sk_rcvbuf = SOCK_MIN_RCVBUF;
      else sk->sk_rcvbuf = val * 2;
      break;
    case SO_RCVBUFFORCE:
      if (!capable(CAP_NET_ADMIN)) {
        ret = -EPERM;
        break;
      }
      goto set_rcvbuf;
    case SO_KEEPALIVE: sock_valbool_flag(sk, SOCK_KEEPOPEN, valbool); break;
    case SO_OOBINLINE: sock_valbool_flag(sk, SOCK_URGINLINE, valbool); break;
    case SO_NO_CHECK: sk->sk_no_check = (unsigned char)valbool; break;
    case SO_PRIORITY:
      // Priorities 0 to 6 are open to everyone; others need CAP_NET_ADMIN.
      if ((val >= 0 && val <= 6) || capable(CAP_NET_ADMIN)) sk->sk_priority = (u32)val;
      else ret = -EPERM;
      break;
    case SO_LINGER:
      // The check at the top covered one int only, and struct linger has two.
      if (optlen < sizeof ling) {
        ret = -EINVAL;
        break;
      }
      if (copy_from_user(&ling, optval, sizeof ling)) {
        ret = -EFAULT;
        break;
      }
      if (!ling.l_onoff) {
        // sk_lingertime is kept, so SO_LINGER still reads back the old time with l_onoff 0.
        sock_reset_flag(sk, SOCK_LINGER);
      } else {
        // Taken as unsigned, so a negative time becomes a very long one: -1 is 4294967295 seconds.
        // The comparison keeps the product with HZ from overflowing.
        unsigned long linger = (unsigned int)(int)ling.l_linger;
        if (linger >= (unsigned long)MAX_SCHEDULE_TIMEOUT / HZ) sk->sk_lingertime = MAX_SCHEDULE_TIMEOUT;
        else sk->sk_lingertime = linger * HZ;
        sock_set_flag(sk, SOCK_LINGER);
      }
      break;
    // Accepted without effect apart from the warning; the call returns 0.
    case SO_BSDCOMPAT: sock_warn_obsolete_bsdism("setsockopt"); break;
    case SO_PASSCRED:
      if (valbool) set_bit(SOCK_PASSCRED, &sock->flags);
      else clear_bit(SOCK_PASSCRED, &sock->flags);
      break;
    case SO_TIMESTAMP:
    case SO_TIMESTAMPNS:
      if (valbool) {
        // Both options share SOCK_RCVTSTAMP, and SOCK_RCVTSTAMPNS picks the format, so the one set
        // last wins. Turning either off stops both.
        if (optname == SO_TIMESTAMP) sock_reset_flag(sk, SOCK_RCVTSTAMPNS);
        else sock_set_flag(sk, SOCK_RCVTSTAMPNS);
        sock_set_flag(sk, SOCK_RCVTSTAMP);
        sock_enable_timestamp(sk, SOCK_TIMESTAMP);
      } else {
        sock_reset_flag(sk, SOCK_RCVTSTAMP);
        sock_reset_flag(sk, SOCK_RCVTSTAMPNS);
      }
      break;
    case SO_TIMESTAMPING:
      // Checked before any flag changes. Each call replaces the whole set: 24 (8 + 16) turns on
      // RX_SOFTWARE and SOFTWARE and clears the other five.
      if (val & ~SOF_TIMESTAMPING_MASK) {
        ret = -EINVAL;
        break;
      }
      sock_valbool_flag(sk, SOCK_TIMESTAMPING_TX_HARDWARE, val & SOF_TIMESTAMPING_TX_HARDWARE);
      sock_valbool_flag(sk, SOCK_TIMESTAMPING_TX_SOFTWARE, val & SOF_TIMESTAMPING_TX_SOFTWARE);
      sock_valbool_flag(sk, SOCK_TIMESTAMPING_RX_HARDWARE, val & SOF_TIMESTAMPING_RX_HARDWARE);
      if (val & SOF_TIMESTAMPING_RX_SOFTWARE) sock_enable_timestamp(sk, SOCK_TIMESTAMPING_RX_SOFTWARE);
      else sock_reset_flag(sk, SOCK_TIMESTAMPING_RX_SOFTWARE);
      sock_valbool_flag(sk, SOCK_TIMESTAMPING_SOFTWARE, val & SOF_TIMESTAMPING_SOFTWARE);
      sock_valbool_flag(sk, SOCK_TIMESTAMPING_SYS_HARDWARE, val & SOF_TIMESTAMPING_SYS_HARDWARE);
      sock_valbool_flag(sk, SOCK_TIMESTAMPING_RAW_HARDWARE, val & SOF_TIMESTAMPING_RAW_HARDWARE);
      break;
    case SO_RCVLOWAT:
      // Keeps the mark at 1 or more: a negative value means as much as possible, and 0 becomes 1.
      if (val < 0) val = INT_MAX;
      sk->sk_rcvlowat = val ? val : 1;
      break;
    case SO_RCVTIMEO: ret = sock_set_timeout(&sk->sk_rcvtimeo, optval, optlen); break;
    case SO_SNDTIMEO: ret = sock_set_timeout(&sk->sk_sndtimeo, optval, optlen); break;
    case SO_PASSSEC:
      if (valbool) set_bit(SOCK_PASSSEC, &sock->flags);
      else clear_bit(SOCK_PASSSEC, &sock->flags);
      break;
    case SO_MARK:
      if (!capable(CAP_NET_ADMIN)) ret = -EPERM;
      else sk->sk_mark = (u32)val;
      break;
    case SO_RXQ_OVFL: sock_valbool_flag(sk, SOCK_RXQ_OVFL, valbool); break;
    case SO_VRFID: ret = sock_set_vrfid(sk, val); break;
    case SO_TASK_VRFID: ret = task_set_vrfid(val); break;
    // 37 carries nothing; SO_SNDLOWAT, the peer's credentials and name are
    // not settable; nothing above SO_RXQ_OVFL exists.
    default: ret = -ENOPROTOOPT; break;
  }
  release_sock(sk);
  return ret;
}

EXPORT_SYMBOL(sock_getsockopt);
int sock_getsockopt(struct socket *sock, int level, int optname, char __user *optval, int __user *optlen) {
  (void)level;
  // No socket lock is taken, so values are those of the moment. The user's length is the room
  // available: longer results are cut to it and the length copied is written back.
  struct sock *sk = sock->sk;
  union {
    compat_int_t val;
    struct linger ling;
    struct compat_timeval tm;
  } v;
  int lv = sizeof(int);
  int len;

  if (get_user(len, optlen)) return -EFAULT;
  if (len < 0) return -EINVAL;
  // Options that set nothing, such as SO_BSDCOMPAT, read as 0, and no leftover stack bytes reach
  // the user.
  memset(&v, 0, sizeof v);

  switch (optname) {
    case SO_DEBUG: v.val = sock_flag(sk, SOCK_DBG); break;
    case SO_DONTROUTE: v.val = sock_flag(sk, SOCK_LOCALROUTE); break;
    case SO_BROADCAST: v.val = !!sock_flag(sk, SOCK_BROADCAST); break;
    case SO_SNDBUF: v.val = sk->sk_sndbuf; break;
    case SO_RCVBUF: v.val = sk->sk_rcvbuf; break;
    case SO_REUSEADDR: v.val = sk->sk_reuse; break;
    case SO_KEEPALIVE: v.val = !!sock_flag(sk, SOCK_KEEPOPEN); break;
    case SO_TYPE: v.val = sk->sk_type; break;
    case SO_PROTOCOL: v.val = sk->sk_protocol; break;
    case SO_DOMAIN: v.val = sk->sk_family; break;
    case SO_ERROR:
      // Reading consumes the error. A pending 111 comes back from sock_error as -111 and is
      // returned as 111. Only if there is none is the soft error taken, swapped with 0 in one step
      // so that it is reported once.
      v.val = -sock_error(sk);
      if (v.val == 0) v.val = __atomic_exchange_n(&sk->sk_err_soft, 0, __ATOMIC_SEQ_CST);
      break;
    case SO_OOBINLINE: v.val = !!sock_flag(sk, SOCK_URGINLINE); break;
    case SO_NO_CHECK: v.val = sk->sk_no_check; break;
    case SO_PRIORITY: v.val = (int)sk->sk_priority; break;
    case SO_LINGER:
      lv = sizeof v.ling;
      v.ling.l_onoff = !!sock_flag(sk, SOCK_LINGER);
      v.ling.l_linger = (int)(sk->sk_lingertime / HZ);
      break;
    case SO_BSDCOMPAT: sock_warn_obsolete_bsdism("getsockopt"); break;
    case SO_TIMESTAMP: v.val = sock_flag(sk, SOCK_RCVTSTAMP) && !sock_flag(sk, SOCK_RCVTSTAMPNS); break;
    case SO_TIMESTAMPNS: v.val = sock_flag(sk, SOCK_RCVTSTAMPNS); break;
    case SO_TIMESTAMPING: {
      int f = 0;
      if (sock_flag(sk, SOCK_TIMESTAMPING_TX_HARDWARE)) f |= SOF_TIMESTAMPING_TX_HARDWARE;
      if (sock_flag(sk, SOCK_TIMESTAMPING_TX_SOFTWARE)) f |= SOF_TIMESTAMPING_TX_SOFTWARE;
      if (sock_flag(sk, SOCK_TIMESTAMPING_RX_HARDWARE)) f |= SOF_TIMESTAMPING_RX_HARDWARE;
      if (sock_flag(sk, SOCK_TIMESTAMPING_RX_SOFTWARE)) f |= SOF_TIMESTAMPING_RX_SOFTWARE;
      if (sock_flag(sk, SOCK_TIMESTAMPING_SOFTWARE)) f |= SOF_TIMESTAMPING_SOFTWARE;
      if (sock_flag(sk, SOCK_TIMESTAMPING_SYS_HARDWARE)) f |= SOF_TIMESTAMPING_SYS_HARDWARE;
      if (sock_flag(sk, SOCK_TIMESTAMPING_RAW_HARDWARE)) f |= SOF_TIMESTAMPING_RAW_HARDWARE;
      v.val = f;
      break;
    }
    case SO_RCVTIMEO:
    case SO_SNDTIMEO: {
      long t = optname == SO_RCVTIMEO ? sk->sk_rcvtimeo : sk->sk_sndtimeo;
      lv = sizeof v.tm;
      // No limit reads back as zero, the same form in which it is set.
      if (t == MAX_SCHEDULE_TIMEOUT) {
        v.tm.tv_sec = 0;
        v.tm.tv_usec = 0;
      } else {
        v.tm.tv_sec = t / HZ;
        // With HZ at 100, 150 jiffies give 1 s and 50 * 1000000 / 100 = 500000 us. A time that was
        // rounded up when set reads back rounded.
        v.tm.tv_usec = ((t % HZ) * 1000000) / HZ;
      }
      break;
    }
    case SO_RCVLOWAT: v.val = sk->sk_rcvlowat; break;
    case SO_SNDLOWAT: v.val = 1; break;
    case SO_PASSCRED: v.val = test_bit(SOCK_PASSCRED, &sock->flags) ? 1 : 0; break;
    case SO_PEERCRED: {
      struct compat_ucred cred;
      cred.pid = (pid_t)sk->sk_peercred.pid;
      cred.uid = (uid_t)sk->sk_peercred.uid;
      cred.gid = (gid_t)sk->sk_peercred.gid;
      // The credentials do not fit the shared union path, so this case cuts the length and copies
      // by itself, then joins at lenout.
      if ((size_t)len > sizeof cred) len = sizeof cred;
      if (copy_to_user(optval, &cred, (unsigned long)len)) return -EFAULT;
      goto lenout;
    }
    case SO_PEERNAME: {
      struct sockaddr_storage address;
      if (sock->ops->getname(sock, (struct sockaddr *)&address, &lv, 2)) return -ENOTCONN;
      // getname has put the address length in lv. A longer request is refused rather than cut,
      // since the bytes past lv were not filled in; a shorter one gets the start of the address.
      if (lv < len) return -EINVAL;
      if (copy_to_user(optval, &address, (unsigned long)len)) return -EFAULT;
      goto lenout;
    }
    case SO_ACCEPTCONN: v.val = sk->sk_state == TCP_LISTEN; break;
    case SO_PASSSEC: v.val = test_bit(SOCK_PASSSEC, &sock->flags) ? 1 : 0; break;
    case SO_MARK: v.val = (int)sk->sk_mark; break;
    case SO_RXQ_OVFL: v.val = !!sock_flag(sk, SOCK_RXQ_OVFL); break;
    case SO_VRFID:
      // The namespace is read without a reference. sock_set_vrfid waits for a grace period before
      // dropping the old one, so it lasts through this section.
      rcu_read_lock();
      v.val = sock_net(sk)->vrfid;
      rcu_read_unlock();
      break;
    // SO_TASK_VRFID is set only; 37 carries nothing; no security module
    // answers SO_PEERSEC.
    default: return -ENOPROTOOPT;
  }
  if (len > lv) len = lv;
  if (copy_to_user(optval, &v, (unsigned long)len)) return -EFAULT;
lenout:
  if (put_user(len, optlen)) return -EFAULT;
  return 0;
}

// This and the next two functions pass a socket call on to the protocol of the sock. The option
// calls answer -ENOPROTOOPT when the protocol has no handler.
EXPORT_SYMBOL(sock_common_getsockopt);
int sock_common_getsockopt(struct socket *sock, int level, int optname, char __user *optval, int __user *optlen) {
  struct sock *sk = sock->sk;
  if (!sk->sk_prot->getsockopt) return -ENOPROTOOPT;
  return sk->sk_prot->getsockopt(sk, level, optname, optval, optlen);
}

EXPORT_SYMBOL(sock_common_setsockopt);
int sock_common_setsockopt(struct socket *sock, int level, int optname, char __user *optval, unsigned int optlen) {
  struct sock *sk = sock->sk;
  if (!sk->sk_prot->setsockopt) return -ENOPROTOOPT;
  return sk->sk_prot->setsockopt(sk, level, optname, optval, optlen);
}

EXPORT_SYMBOL(sock_common_recvmsg);
int sock_common_recvmsg(struct kiocb *iocb, struct socket *sock, struct msghdr *msg, size_t size, int flags) {
  struct sock *sk = sock->sk;
  int addr_len = 0;
  // MSG_DONTWAIT is split off into the separate non-blocking argument. addr_len stays 0 unless the
  // protocol supplies a sender address, and reaches msg_namelen only on success.
  int err = sk->sk_prot->recvmsg(iocb, sk, msg, size, flags & MSG_DONTWAIT, flags & ~MSG_DONTWAIT, &addr_len);
  if (err >= 0) msg->msg_namelen = addr_len;
  return err;
}

// ---- the answers of a protocol without an operation ----

EXPORT_SYMBOL(sock_no_bind);
int sock_no_bind(struct socket *, struct sockaddr *, int) { return -EOPNOTSUPP; }
EXPORT_SYMBOL(sock_no_connect);
int sock_no_connect(struct socket *, struct sockaddr *, int, int) { return -EOPNOTSUPP; }
EXPORT_SYMBOL(sock_no_socketpair);
int sock_no_socketpair(struct socket *, struct socket *) { return -EOPNOTSUPP; }
EXPORT_SYMBOL(sock_no_accept);
int sock_no_accept(struct socket *, struct socket *, int) { return -EOPNOTSUPP; }
EXPORT_SYMBOL(sock_no_getname);
int sock_no_getname(struct socket *, struct sockaddr *, int *, int) { return -EOPNOTSUPP; }
EXPORT_SYMBOL(sock_no_poll);
// The result is a mask of events and not an error code, so 0, nothing ready, stands where the
// others return -EOPNOTSUPP.
unsigned int sock_no_poll(struct file *, struct socket *, struct poll_table_struct *) { return 0; }
EXPORT_SYMBOL(sock_no_ioctl);
int sock_no_ioctl(struct socket *, unsigned int, unsigned long) { return -EOPNOTSUPP; }
EXPORT_SYMBOL(sock_no_listen);
int sock_no_listen(struct socket *, int) { return -EOPNOTSUPP; }
EXPORT_SYMBOL(sock_no_shutdown);
int sock_no_shutdown(struct socket *, int) { return -EOPNOTSUPP; }
EXPORT_SYMBOL(sock_no_setsockopt);
int sock_no_setsockopt(struct socket *, int, int, char __user *, unsigned int) { return -EOPNOTSUPP; }
EXPORT_SYMBOL(sock_no_getsockopt);
int sock_no_getsockopt(struct socket *, int, int, char __user *, int __user *) { return -EOPNOTSUPP; }
EXPORT_SYMBOL(sock_no_sendmsg);
int sock_no_sendmsg(struct kiocb *, struct socket *, struct msghdr *, size_t) { return -EOPNOTSUPP; }
EXPORT_SYMBOL(sock_no_recvmsg);
int sock_no_recvmsg(struct kiocb *, struct socket *, struct msghdr *, size_t, int) { return -EOPNOTSUPP; }
