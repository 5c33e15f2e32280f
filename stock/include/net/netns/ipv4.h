#pragma once
// IPv4 state of one namespace: its IP and UDP counters.
#include "net/snmp.h"

struct netns_ipv4 {
  unsigned long ip_statistics[__IPSTATS_MIB_MAX];
  unsigned long udp_statistics[__UDP_MIB_MAX];
};
