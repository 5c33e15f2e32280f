// Ethernet: the device set-up shared by Ethernet drivers, the header
// operations, and the classification of a received frame.
#include "linux/export.h"
#include "linux/netdevice.h"
#include "linux/string.h"

namespace {

bool is_multicast_ether_addr(const u8 *addr) { return addr[0] & 0x01; }
bool is_broadcast_ether_addr(const u8 *a) { return (a[0] & a[1] & a[2] & a[3] & a[4] & a[5]) == 0xff; }
bool is_valid_ether_addr(const u8 *a) {
  static const u8 zero[ETH_ALEN] = {};
  return !is_multicast_ether_addr(a) && memcmp(a, zero, ETH_ALEN);
}

}  // namespace

extern "C" {

// Pushes the Ethernet header; a missing source is the device's address, a
// missing destination is filled in later (negative result, as stock).
EXPORT_SYMBOL(eth_header);
int eth_header(struct sk_buff *skb, struct net_device *dev, unsigned short type, const void *daddr,
               const void *saddr, unsigned len) {
  struct ethhdr *eth = (struct ethhdr *)skb_push(skb, ETH_HLEN);
  if (type != ETH_P_802_3)
    eth->h_proto = htons(type);
  else
    eth->h_proto = htons((u16)len);
  memcpy(eth->h_source, saddr ? saddr : dev->dev_addr, ETH_ALEN);
  if (dev->flags & (IFF_LOOPBACK | IFF_NOARP)) {
    memset(eth->h_dest, 0, ETH_ALEN);
    return ETH_HLEN;
  }
  if (daddr) {
    memcpy(eth->h_dest, daddr, ETH_ALEN);
    return ETH_HLEN;
  }
  return -ETH_HLEN;
}

EXPORT_SYMBOL(eth_header_parse);
int eth_header_parse(const struct sk_buff *skb, unsigned char *haddr) {
  const struct ethhdr *eth = (const struct ethhdr *)skb_mac_header(skb);
  memcpy(haddr, eth->h_source, ETH_ALEN);
  return ETH_ALEN;
}

EXPORT_SYMBOL(eth_header_ops);
const struct header_ops eth_header_ops = {
    .create = eth_header,
    .parse = eth_header_parse,
    .rebuild = NULL,
};

// Sets the packet type from the destination address, pulls the header and
// returns the protocol the frame carries.
EXPORT_SYMBOL(eth_type_trans);
__be16 eth_type_trans(struct sk_buff *skb, struct net_device *dev) {
  skb->dev = dev;
  skb_reset_mac_header(skb);
  skb_pull(skb, ETH_HLEN);
  const struct ethhdr *eth = (const struct ethhdr *)skb_mac_header(skb);
  if (is_multicast_ether_addr(eth->h_dest)) {
    skb->pkt_type = is_broadcast_ether_addr(eth->h_dest) ? PACKET_BROADCAST : PACKET_MULTICAST;
  } else if (!(dev->flags & IFF_LOOPBACK) && memcmp(eth->h_dest, dev->dev_addr, ETH_ALEN)) {
    skb->pkt_type = PACKET_OTHERHOST;
  }
  if (ntohs(eth->h_proto) >= ETH_P_802_3_MIN) return eth->h_proto;
  // A raw 802.3 frame (IPX) starts with 0xFFFF; anything else is 802.2 LLC.
  if (skb->len >= 2 && *(const unsigned short *)skb->data == 0xFFFF) return htons(ETH_P_802_3);
  return htons(ETH_P_802_2);
}

EXPORT_SYMBOL(eth_validate_addr);
int eth_validate_addr(struct net_device *dev) {
  return is_valid_ether_addr(dev->dev_addr) ? 0 : -EADDRNOTAVAIL;
}

EXPORT_SYMBOL(ether_setup);
void ether_setup(struct net_device *dev) {
  dev->header_ops = &eth_header_ops;
  dev->type = ARPHRD_ETHER;
  dev->hard_header_len = ETH_HLEN;
  dev->mtu = ETH_DATA_LEN;
  dev->addr_len = ETH_ALEN;
  dev->tx_queue_len = 1000;
  dev->flags = IFF_BROADCAST | IFF_MULTICAST;
  memset(dev->broadcast, 0xFF, ETH_ALEN);
}

EXPORT_SYMBOL(alloc_etherdev_mq);
struct net_device *alloc_etherdev_mq(int sizeof_priv, unsigned int queue_count) {
  return alloc_netdev_mq(sizeof_priv, "eth%d", ether_setup, queue_count);
}

}  // extern "C"
