#pragma once
// What the two halves of the packet driver exchange: the particle in which
// every packet is held, the buffer operations of its owner, and the receive and
// transmit handler tables. The DMA half's tables are exported so that a
// consumer outside the module can pull and send packets as the fix-up half does.
#include "linux/types.h"

#define TBIF_PARTICLE_SIZE 512
#define TBIF_PARTICLE_COUNT 16384
#define TBIF_SOP 4
#define TBIF_EOP 2
#define TBPKT_HEADROOM 192
#define TBPKT_ASIC_HDR_LEN 48

struct tbif_buffer_ops {
  void *(*getbuf)(u32 size, u32 pool);
  void (*freebuf)(void *buf, u32 pool);
};

struct tbif_particle {
  u8 *data;
  const struct tbif_buffer_ops *ops;  // NULL: nobody is told when it is freed
  void *buffer;                       // as obtained from the owner
  u32 len;
  u32 flags;
  u32 refcount;
  u32 queue;
  u32 asic;
  struct tbif_particle *next;
};
static_assert(sizeof(void *) != 4 || sizeof(struct tbif_particle) == 36, "nine 32-bit fields on the board");

struct tbif_rx_handler_tbl {
  struct tbif_particle *(*rx_pull)(u32 *queue);                // DMA half
  void (*indication)(void);                                     // fix-up half
  void (*free_rx_buf)(struct tbif_particle *chain, u32 queue);  // fix-up half
  struct tbif_particle *(*get_rx_buf)(u32 count, u32 queue);   // fix-up half
  u32 headroom;                                                 // DMA half
};

struct tbif_tx_handler_tbl {
  int (*tx)(struct tbif_particle *p, u32 queue, u32 asic);     // DMA half
  void (*free_tx_buf)(struct tbif_particle *chain, u32 queue);  // fix-up half
  void *stats;                                                  // stays empty
  u32 headroom;                                                 // DMA half
};

#ifdef __cplusplus
extern "C" {
#endif
extern struct tbif_rx_handler_tbl tbpkt_rx_handler;
extern struct tbif_tx_handler_tbl tbpkt_tx_handler;
#ifdef __cplusplus
}
#endif
