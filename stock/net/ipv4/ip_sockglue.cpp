// IPv4 socket options (SOL_IP). The host stack offers none of them yet.
#include "linux/errno.h"
#include "linux/export.h"
#include "net/ip.h"

extern "C" {

EXPORT_SYMBOL(ip_setsockopt);
int ip_setsockopt(struct sock *sk, int level, int optname, char __user *optval, unsigned int optlen) {
  (void)sk, (void)optname, (void)optval, (void)optlen;
  (void)level;
  return -ENOPROTOOPT;
}

EXPORT_SYMBOL(ip_getsockopt);
int ip_getsockopt(struct sock *sk, int level, int optname, char __user *optval, int __user *optlen) {
  (void)sk, (void)level, (void)optname, (void)optval, (void)optlen;
  return -ENOPROTOOPT;
}

}  // extern "C"
