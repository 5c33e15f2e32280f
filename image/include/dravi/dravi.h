#pragma once
// The shared-memory punt module dravi as the packet driver meets it: the two
// slot tables each side fills in part, and the packet dravi hands in for
// injection. Instances: 0 garnd, 2 PTP, 4 pyrend.
#include "linux/types.h"

#define DRAVI_INST_GARND 0
#define DRAVI_INST_PTP 2
#define DRAVI_INST_PYREND 4
#define DRAVI_PAK_MAX_FRAGS 128
#define DRAVI_BUF_SIZE 512

struct dravi_pak_frag {
  void *data;
  u32 len;
  u32 rsvd;
};

struct dravi_pak {
  u32 count;
  u32 rsvd;
  struct dravi_pak_frag frag[];
};

// Receive table: slots 0 and 4 are the packet driver's, 1-3 dravi's.
typedef struct dravi_ht_rx_pkt_handler {
  u32 (*rx)(void **data, u32 *len, u32 *flags, u32 *count, u32 instance);
  void (*indication)(u32 instance);
  void (*freebuf)(void *buf, u32 pool);
  void *(*getbuf)(u32 size, u32 pool);
  void (*fb)(void);
  void *rsvd5;
} dravi_ht_rx_pkt_handler;

// Transmit table: slots 0 and 4 are the packet driver's, 2 dravi's.
typedef struct dravi_ht_tx_pkt_handler {
  int (*tx_pak)(struct dravi_pak *pak, u32 queue, u32 instance);
  void *rsvd1;
  void (*freebuf)(void *buf, u32 pool);
  void *rsvd3;
  int (*stat)(u32 *stats, u32 instance);
  void *rsvd5;
} dravi_ht_tx_pkt_handler;

static_assert(sizeof(dravi_ht_rx_pkt_handler) == 6 * sizeof(void *), "six slots");
static_assert(sizeof(dravi_ht_tx_pkt_handler) == 6 * sizeof(void *), "six slots");

#ifdef __cplusplus
extern "C" {
#endif
// dravi keeps the table and fills its own slots before returning; a table whose
// slot 0 is empty is forgotten (the packet driver is leaving).
int dravi_register_ht_rx_pkt_handler(dravi_ht_rx_pkt_handler *tbl);
int dravi_register_ht_tx_pkt_handler(dravi_ht_tx_pkt_handler *tbl);
#ifdef __cplusplus
}
#endif
