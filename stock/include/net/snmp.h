#pragma once
// The IPv4 and UDP counters of a namespace (the MIB rows the receive and send
// paths count in).
#include "linux/types.h"

enum {
  IPSTATS_MIB_NUM = 0,
  IPSTATS_MIB_INRECEIVES,
  IPSTATS_MIB_INHDRERRORS,
  IPSTATS_MIB_INTOOBIGERRORS,
  IPSTATS_MIB_INNOROUTES,
  IPSTATS_MIB_INADDRERRORS,
  IPSTATS_MIB_INUNKNOWNPROTOS,
  IPSTATS_MIB_INTRUNCATEDPKTS,
  IPSTATS_MIB_INDISCARDS,
  IPSTATS_MIB_INDELIVERS,
  IPSTATS_MIB_OUTFORWDATAGRAMS,
  IPSTATS_MIB_OUTREQUESTS,
  IPSTATS_MIB_OUTDISCARDS,
  IPSTATS_MIB_OUTNOROUTES,
  IPSTATS_MIB_REASMFAILS,
  IPSTATS_MIB_FRAGFAILS,
  __IPSTATS_MIB_MAX
};

enum {
  UDP_MIB_NUM = 0,
  UDP_MIB_INDATAGRAMS,
  UDP_MIB_NOPORTS,
  UDP_MIB_INERRORS,
  UDP_MIB_OUTDATAGRAMS,
  UDP_MIB_RCVBUFERRORS,
  UDP_MIB_SNDBUFERRORS,
  __UDP_MIB_MAX
};

// Counted from any context without a lock.
static inline void snmp_inc(unsigned long *mib, int field) {
  __atomic_add_fetch(&mib[field], 1, __ATOMIC_RELAXED);
}
static inline unsigned long snmp_read(const unsigned long *mib, int field) {
  return __atomic_load_n(&mib[field], __ATOMIC_RELAXED);
}
