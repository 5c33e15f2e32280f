// The table of transport protocols that IPv4 local delivery hands packets to.
// Readers (the receive softirq) look a slot up in an RCU read-side section;
// a protocol that leaves waits for them to finish.
#include "linux/errno.h"
#include "linux/export.h"
#include "linux/netdevice.h"
#include "linux/rcupdate.h"
#include "linux/spinlock.h"
#include "net/protocol.h"

namespace {
DEFINE_SPINLOCK(inet_proto_lock);
}

extern "C" {

const struct net_protocol *inet_protos[MAX_INET_PROTOS];

EXPORT_SYMBOL(inet_add_protocol);
int inet_add_protocol(const struct net_protocol *prot, unsigned char protocol) {
  int ret = -1;
  spin_lock_bh(&inet_proto_lock);
  if (!inet_protos[protocol]) {
    rcu_assign_pointer(inet_protos[protocol], prot);
    ret = 0;
  }
  spin_unlock_bh(&inet_proto_lock);
  return ret;
}

EXPORT_SYMBOL(inet_del_protocol);
int inet_del_protocol(const struct net_protocol *prot, unsigned char protocol) {
  int ret = -1;
  spin_lock_bh(&inet_proto_lock);
  if (inet_protos[protocol] == prot) {
    rcu_assign_pointer(inet_protos[protocol], NULL);
    ret = 0;
  }
  spin_unlock_bh(&inet_proto_lock);
  synchronize_net();
  return ret;
}

}  // extern "C"
