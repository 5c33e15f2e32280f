// Datagram receive helpers shared by the datagram protocols: waiting for and
// taking a packet off the receive queue, copying it to the user's vector,
// and poll.
#include "linux/errno.h"
#include "linux/export.h"
#include "linux/kernel.h"
#include "linux/mm.h"
#include "linux/poll.h"
#include "linux/sched.h"
#include "linux/skbuff.h"
#include "net/sock.h"
#include "net/tcp_states.h"

// The peer hung up its sending side (POLLRDHUP of the board's poll).
#define POLLRDHUP 0x2000

namespace {

int connection_based(struct sock *sk) { return sk->sk_type == SOCK_SEQPACKET || sk->sk_type == SOCK_STREAM; }

// Waits for a packet: 0 to look again, 1 when there will be none (the
// receiving side is shut: *err is 0), or a -errno also left in *err.
int wait_for_packet(struct sock *sk, int *err, long *timeo_p) {
  int error;
  DEFINE_WAIT(wait);
  prepare_to_wait_exclusive(sk->sk_sleep, &wait, TASK_INTERRUPTIBLE);

  error = sock_error(sk);
  if (error) goto out_err;
  if (!skb_queue_empty(&sk->sk_receive_queue)) goto out;
  if (sk->sk_shutdown & RCV_SHUTDOWN) goto out_noerr;
  error = -ENOTCONN;
  if (connection_based(sk) && !(sk->sk_state == TCP_ESTABLISHED || sk->sk_state == TCP_LISTEN)) goto out_err;
  if (signal_pending(current)) goto interrupted;
  error = 0;
  *timeo_p = schedule_timeout(*timeo_p);
out:
  finish_wait(sk->sk_sleep, &wait);
  return error;
interrupted:
  error = sock_intr_errno(*timeo_p);
out_err:
  *err = error;
  goto out;
out_noerr:
  *err = 0;
  error = 1;
  goto out;
}

}  // namespace

// The next packet of the receive queue (left queued and referenced again
// with MSG_PEEK), waiting up to the socket's receive timeout unless noblock.
EXPORT_SYMBOL(skb_recv_datagram);
struct sk_buff *skb_recv_datagram(struct sock *sk, unsigned flags, int noblock, int *err) {
  long timeo = sock_rcvtimeo(sk, noblock || (flags & MSG_DONTWAIT));
  int error;
  do {
    error = sock_error(sk);
    if (error) goto no_packet;
    {
      unsigned long cpu_flags;
      spin_lock_irqsave(&sk->sk_receive_queue.lock, cpu_flags);
      struct sk_buff *skb = skb_peek(&sk->sk_receive_queue);
      if (skb) {
        if (flags & MSG_PEEK) {
          // Nothing is written into a peeked packet: other readers may be
          // reading it (no reader here wants the peeked mark).
          atomic_inc(&skb->users);
        } else {
          __skb_unlink(skb, &sk->sk_receive_queue);
        }
      }
      spin_unlock_irqrestore(&sk->sk_receive_queue.lock, cpu_flags);
      if (skb) return skb;
    }
    error = -EAGAIN;
    if (!timeo) goto no_packet;
  } while (!wait_for_packet(sk, err, &timeo));
  return NULL;
no_packet:
  *err = error;
  return NULL;
}

EXPORT_SYMBOL(skb_free_datagram);
void skb_free_datagram(struct sock *sk, struct sk_buff *skb) {
  (void)sk;
  consume_skb(skb);
}

// Drops a datagram the reader took and found bad. A peeked one is still
// queued, unless another reader took it meanwhile: unlink it only while it
// is at the head, and give back the reference the peek took. 0 when it was
// dropped here, -ENOENT when someone else had already taken it off.
EXPORT_SYMBOL(skb_kill_datagram);
int skb_kill_datagram(struct sock *sk, struct sk_buff *skb, unsigned int flags) {
  int err = 0;
  if (flags & MSG_PEEK) {
    unsigned long cpu_flags;
    err = -ENOENT;
    spin_lock_irqsave(&sk->sk_receive_queue.lock, cpu_flags);
    if (skb == skb_peek(&sk->sk_receive_queue)) {
      __skb_unlink(skb, &sk->sk_receive_queue);
      atomic_dec(&skb->users);
      err = 0;
    }
    spin_unlock_irqrestore(&sk->sk_receive_queue.lock, cpu_flags);
  }
  kfree_skb(skb);
  return err;
}

// Copies `len` bytes of the packet from `offset` on into the user's vector
// (linear part, page fragments, then the fragment list); 0 or -EFAULT.
EXPORT_SYMBOL(skb_copy_datagram_iovec);
int skb_copy_datagram_iovec(const struct sk_buff *skb, int offset, struct iovec *to, int len) {
  int start = (int)skb_headlen(skb);
  int copy = start - offset;
  if (copy > 0) {
    if (copy > len) copy = len;
    if (memcpy_toiovec(to, skb->data + offset, copy)) return -EFAULT;
    if ((len -= copy) == 0) return 0;
    offset += copy;
  }
  for (int i = 0; i < skb_shinfo(skb)->nr_frags; i++) {
    const skb_frag_t *frag = &skb_shinfo(skb)->frags[i];
    int end = start + (int)frag->size;
    if ((copy = end - offset) > 0) {
      if (copy > len) copy = len;
      const unsigned char *vaddr = (const unsigned char *)page_address(frag->page);
      if (memcpy_toiovec(to, vaddr + frag->page_offset + offset - start, copy)) return -EFAULT;
      if (!(len -= copy)) return 0;
      offset += copy;
    }
    start = end;
  }
  for (struct sk_buff *list = skb_shinfo(skb)->frag_list; list; list = list->next) {
    int end = start + (int)list->len;
    if ((copy = end - offset) > 0) {
      if (copy > len) copy = len;
      if (skb_copy_datagram_iovec(list, offset - start, to, copy)) return -EFAULT;
      if ((len -= copy) == 0) return 0;
      offset += copy;
    }
    start = end;
  }
  if (!len) return 0;
  return -EFAULT;
}

EXPORT_SYMBOL(datagram_poll);
unsigned int datagram_poll(struct file *file, struct socket *sock, struct poll_table_struct *wait) {
  struct sock *sk = sock->sk;
  poll_wait(file, sk->sk_sleep, wait);
  unsigned int mask = 0;
  if (sk->sk_err || !skb_queue_empty(&sk->sk_error_queue)) mask |= POLLERR;
  if (sk->sk_shutdown & RCV_SHUTDOWN) mask |= POLLRDHUP;
  if (sk->sk_shutdown == SHUTDOWN_MASK) mask |= POLLHUP;
  if (!skb_queue_empty(&sk->sk_receive_queue) || (sk->sk_shutdown & RCV_SHUTDOWN)) mask |= POLLIN | POLLRDNORM;
  if (connection_based(sk)) {
    if (sk->sk_state == TCP_CLOSE) mask |= POLLHUP;
    if (sk->sk_state == TCP_SYN_SENT) return mask;
  }
  if (sock_writeable(sk)) mask |= POLLOUT | POLLWRNORM | POLLWRBAND;
  else set_bit(SOCK_ASYNC_NOSPACE, &sk->sk_socket->flags);
  return mask;
}
