/*
 * Groups the addresses, ports and interfaces that ip_route_output_key takes as its key and struct
 * rtable keeps in fl.
 */
#pragma once
// The key of a route lookup.
#include "linux/types.h"

struct flowi {
  int oif;
  int iif;
  u32 mark;
  union {
    struct {
      __be32 daddr;
      __be32 saddr;
      u8 tos;
      u8 scope;
    } ip4_u;
  } nl_u;
// These expand to member paths, so flp->fl4_dst reads flp->nl_u.ip4_u.daddr; the names cannot
// serve as ordinary identifiers.
#define fl4_dst nl_u.ip4_u.daddr
#define fl4_src nl_u.ip4_u.saddr
#define fl4_tos nl_u.ip4_u.tos
#define fl4_scope nl_u.ip4_u.scope
  u8 proto;
  u8 flags;
  union {
    struct {
      __be16 sport;
      __be16 dport;
    } ports;
  } uli_u;
#define fl_ip_sport uli_u.ports.sport
#define fl_ip_dport uli_u.ports.dport
};
