#pragma once
// The fix-up devices /dev/vkif_rx (punted packets) and /dev/vkif_tx (injected
// packets) as their user, the fix-up manager, sees them: the request record a
// read returns, the answer record a write takes, and the statistics commands.
// Records are big-endian; parts follow the 32-byte header back to back, so
// their fields are reached byte by byte (vkif_get16/32, vkif_put16/32).
#include "uapi/asm/compat.h"
#include "uapi/linux/types.h"

#define VKIF_RX_DEV "/dev/vkif_rx"
#define VKIF_TX_DEV "/dev/vkif_tx"

#define VKIF_IOC_CLEAR_STATS 0x20004C20u
#define VKIF_IOC_GET_STATS 0x40044C22u

#define VKIF_VERSION 1
#define VKIF_REQ_MAX 255     // a request never exceeds this
#define VKIF_ANSWER_MAX 1280 // nor may an answer (all four parts fit)
#define VKIF_HDR_LEN 32
#define VKIF_ASIC_HDR_LEN 48
#define VKIF_SAMPLE_MAX 64

// Parts present (request and answer).
#define VKIF_PART_ASIC_HDR 1  // request: the ASIC header; answer: a new one
#define VKIF_PART_QRX_HDR 2   // request only
#define VKIF_PART_PREPEND 2   // answer only: u32 L, L bytes
#define VKIF_PART_SAMPLE 4    // u16 n, n bytes
#define VKIF_PART_REWRITE 8   // answer only: u16 old, u16 new, new bytes

// Message sources (where a packet came from / goes to).
#define VKIF_SRC_GARND 0
#define VKIF_SRC_ASIC 1
#define VKIF_SRC_PTP 2
#define VKIF_SRC_LINUX 3
#define VKIF_SRC_PYREND 4

// The queue-and-source word of a request and the destination word of an answer.
#define VKIF_WORD_QUEUE(w) ((w) >> 27)
#define VKIF_WORD_ASIC(w) (((w) >> 25) & 3)
#define VKIF_WORD_SRC(w) (((w) >> 21) & 0xF)
#define VKIF_WORD_DROP 0x00100000u
#define VKIF_MAKE_WORD(queue, asic, src) \
  ((((u32)(queue) & 0x1F) << 27) | (((u32)(asic) & 3) << 25) | (((u32)(src) & 0xF) << 21))

// The QRX header of an injected packet: its lengths at these offsets.
#define VKIF_QRX_PACKET_LEN 6
#define VKIF_QRX_TOTAL_LEN 8

struct tbif_fixup_request_hdr {
  u8 version;
  u8 rsvd0;
  compat_u16 parts_size;  // bytes of parts after this header
  compat_u32 word;        // queue (31-27), message source (24-21)
  compat_u32 parts;
  compat_u32 rsvd1;
  compat_u32 handle;      // the packet's particle number in the pool
  compat_u32 pkt_len;
  compat_u32 seq;
  compat_u32 rsvd2;
};
static_assert(sizeof(struct tbif_fixup_request_hdr) == VKIF_HDR_LEN, "request header is 32 bytes");

struct tbif_fixup_answer_hdr {
  compat_u32 rsvd0;
  compat_u32 word;   // transmit queue, ASIC, destination, drop
  compat_u32 parts;
  compat_u32 rsvd1[5];
};
static_assert(sizeof(struct tbif_fixup_answer_hdr) == VKIF_HDR_LEN, "answer header is 32 bytes");

// The statistics block of both devices: 47 words.
#define TBIF_STATS_WORDS 47
struct tbif_stats_rec {
  compat_u32 w[TBIF_STATS_WORDS];
};
static_assert(sizeof(struct tbif_stats_rec) == 188, "statistics block is 188 bytes");

// Word index of each statistic in the block (byte offset / 4).
enum {
  TBIF_ST_PARTICLE_SIZE, TBIF_ST_PARTICLES, TBIF_ST_FREE, TBIF_ST_DEAD, TBIF_ST_DOUBLE_FREES, TBIF_ST_FREES,
  TBIF_ST_GETS, TBIF_ST_GARND_Q, TBIF_ST_PTP_Q, TBIF_ST_PYREND_Q,
  TBIF_ST_RING_RX_TO = 10, TBIF_ST_RING_TX_TO = 15, TBIF_ST_RING_RX_FROM = 20,  // head, tail, size, puts, gets
  TBIF_ST_TO_GARND = 25, TBIF_ST_TO_PTP, TBIF_ST_TO_PYREND, TBIF_ST_TO_LINUX, TBIF_ST_TO_ASIC, TBIF_ST_RX_DROPS,
  TBIF_ST_FROM_GARND, TBIF_ST_FROM_PTP, TBIF_ST_FROM_PYREND, TBIF_ST_FROM_LINUX, TBIF_ST_FROM_ASIC,
  TBIF_ST_TBPD_ERR_DROPS, TBIF_ST_TX_DROPS, TBIF_ST_NM_DROPS, TBIF_ST_MGR_DROPS, TBIF_ST_MGR_CONNECTED,
  TBIF_ST_COAL_SIZE, TBIF_ST_COAL_TOTAL, TBIF_ST_COAL_FREE, TBIF_ST_COAL_ENQ, TBIF_ST_COAL_DEQ, TBIF_ST_COAL_EXHAUSTED,
};
static_assert(TBIF_ST_COAL_EXHAUSTED == TBIF_STATS_WORDS - 1, "the last word is at 0xB8");

static inline u32 vkif_get32(const u8 *p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }
static inline u16 vkif_get16(const u8 *p) { return (u16)(p[0] << 8 | p[1]); }
static inline void vkif_put32(u8 *p, u32 v) {
  p[0] = (u8)(v >> 24);
  p[1] = (u8)(v >> 16);
  p[2] = (u8)(v >> 8);
  p[3] = (u8)v;
}
static inline void vkif_put16(u8 *p, u16 v) {
  p[0] = (u8)(v >> 8);
  p[1] = (u8)v;
}
