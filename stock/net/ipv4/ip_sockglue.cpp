// IPv4 socket options (SOL_IP). The host stack offers none of them yet; the
// checks before the option itself are the stock ones, in their order.
#include "asm/uaccess.h"
#include "linux/errno.h"
#include "linux/export.h"
#include "net/ip.h"

extern "C" {

// Another level than IP's, like an option IP does not know: -ENOPROTOOPT.
EXPORT_SYMBOL(ip_setsockopt);
int ip_setsockopt(struct sock *sk, int level, int optname, char __user *optval, unsigned int optlen) {
  (void)sk, (void)level, (void)optname, (void)optval, (void)optlen;
  return -ENOPROTOOPT;
}

// Another level than IP's is not this protocol's to answer: -EOPNOTSUPP,
// before the length is looked at.
EXPORT_SYMBOL(ip_getsockopt);
int ip_getsockopt(struct sock *sk, int level, int optname, char __user *optval, int __user *optlen) {
  (void)sk, (void)optname, (void)optval;
  int len;
  if (level != SOL_IP) return -EOPNOTSUPP;
  if (get_user(len, optlen)) return -EFAULT;
  if (len < 0) return -EINVAL;
  return -ENOPROTOOPT;
}

}  // extern "C"
