#pragma once
// The transport protocols that IPv4 delivers to, by protocol number.
#include "linux/types.h"

struct sk_buff;

#define MAX_INET_PROTOS 256

struct net_protocol {
  // Takes the packet (its data at the transport header); a negative result
  // is a protocol number to deliver it to instead.
  int (*handler)(struct sk_buff *skb);
  unsigned int no_policy : 1, netns_ok : 1;
};

#ifdef __cplusplus
extern "C" {
#endif
extern const struct net_protocol *inet_protos[MAX_INET_PROTOS];
int inet_add_protocol(const struct net_protocol *prot, unsigned char num);
int inet_del_protocol(const struct net_protocol *prot, unsigned char num);
#ifdef __cplusplus
}
#endif
