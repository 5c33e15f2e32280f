/*
 * Ties the driver together around one table of per-ASIC records, each with its register mapping,
 * descriptor block, rings and counters. Interrupt code collects causes in atomic pending words,
 * walks the receive rings and queues one record per packet; the receive handler pulls these
 * records and swaps the particles out, while the transmit handler fills rings that the interrupt
 * code later reaps. Ring positions are 32-bit bus addresses throughout, and the inline helpers
 * convert them and the big-endian descriptor words. A shared bit word records which start-up steps
 * are done, and code tests it before touching registers or rings that depend on them.
 */
#pragma once
// What the files of the packet driver share: the per-ASIC record with its
// rings, the packet-engine registers, the start-up state, the trace flags.
#include "asm/io.h"
#include "asm/page.h"
#include "linux/bitops.h"
#include "linux/cdev.h"
#include "linux/device.h"
#include "linux/kernel.h"
#include "linux/list.h"
#include "linux/spinlock.h"
#include "linux/types.h"
#include "vatek/vatek_pci.h"
#include "vpkt/vkif.h"
#include "vpkt_api.h"

#define TBPKT_MAX_ASICS 2
// Receive queues are tracked as bits of one u32 in the pending word and the group masks, so this
// cannot grow beyond 32 without widening those.
#define TBPKT_RX_QUEUES 32
#define TBPKT_TX_QUEUES 4
// The step between descriptors in every ring. Words 0 and 1 hold the buffer address and the flags
// with the length; the ASIC header starts at byte 8.
#define TBPKT_DESC_SIZE 64
#define TBPKT_RX_BUF_SIZE 320
#define TBPKT_REG_MAP_LEN 0x80000
#define TBPKT_NAME "vpktdrv"

// Packet-engine registers (BAR0 offsets); every write wants 10 microseconds.
#define TBPKT_IND_STATUS 0x100
#define TBPKT_IND_MASK 0x104
#define TBPKT_REG_10C 0x10C
#define TBPKT_TX_CTL 0x60100
#define TBPKT_TX_STATUS 0x60104
#define TBPKT_TX_CELLS_HI 0x60300
#define TBPKT_TX_CELLS_LO 0x60304
#define TBPKT_TX_PKTS_HI 0x60310
#define TBPKT_TX_PKTS_LO 0x60314
// Each ring register is an array indexed by queue, four bytes apart. tbpkt_ring_regs relies on the
// 0x200 spacing from start to end, read and write, here and in the receive set.
#define TBPKT_TX_RING_START 0x61000
#define TBPKT_TX_RING_END 0x61200
#define TBPKT_TX_RING_READ 0x61400
#define TBPKT_TX_RING_WRITE 0x61600
#define TBPKT_RX_CTL 0x70100
// Holds one bit per receive queue. The value read is written back to acknowledge exactly those
// bits, so a queue that completes in between is not lost.
#define TBPKT_RX_DONE 0x70104
#define TBPKT_RX_ERROR 0x70108
#define TBPKT_RX_MTU 0x70110
#define TBPKT_RX_CELL_CREDIT 0x70120
#define TBPKT_RX_CREDIT2 0x70124
#define TBPKT_RX_CELLS_HI 0x70300
#define TBPKT_RX_CELLS_LO 0x70304
#define TBPKT_RX_PKTS_HI 0x70310
#define TBPKT_RX_PKTS_LO 0x70314
#define TBPKT_RX_RING_START 0x71000
#define TBPKT_RX_RING_END 0x71200
#define TBPKT_RX_RING_READ 0x71400
#define TBPKT_RX_RING_WRITE 0x71600
#define TBPKT_RX_RING_BUFSIZE 0x71800

#define TBPKT_TX_CTL_TEST 0x4000
#define TBPKT_TX_CTL_RUN 0x31
#define TBPKT_RX_CTL_RUN 0x801
#define TBPKT_RX_MTU_VAL 0x618

// Interrupt causes of the pending words and the indication status register.
#define TBPKT_INT_RX_DONE 0x00010000u
#define TBPKT_INT_RX_ERROR 0x00020000u
#define TBPKT_INT_TX_ERROR 0x00080000u
#define TBPKT_INT_TX_DONE 0x02000000u
// The sum of the four causes above: 0x00010000 + 0x00020000 + 0x00080000 + 0x02000000. A cause
// added to the driver must be added here too, or the masking done with it will miss the new bit.
#define TBPKT_INT_ALL 0x020B0000u
#define TBPKT_INT_RXTX_DONE 0x02010000u

// Descriptor words.
#define TBPKT_DESC_SOP 0x80000000u
#define TBPKT_DESC_EOP 0x40000000u
#define TBPKT_DESC_REFUSE 0x04000000u
#define TBPKT_DESC_LEN_MASK 0xFFFFu
#define TBPKT_TX_CTRL 0xC0F00000u
#define TBPKT_TX_NO_INTR 0x02000000u

// Start-up state: common steps, then four per ASIC.
enum {
  TBPKT_ST_CHRDEV,
  TBPKT_ST_SYSCTL,
  TBPKT_ST_DEVICE,
  TBPKT_ST_POOL,
  TBPKT_ST_ASIC0,
};
enum { TBPKT_ST_HOOKED, TBPKT_ST_MAPPED, TBPKT_ST_SYSFS, TBPKT_ST_RINGS, TBPKT_ST_PER_ASIC };
// Gives each ASIC its own run of bits after the four common ones: the rings bit is 4 + 0 + 3 = 7
// for ASIC 0 and 4 + 4 + 3 = 11 for ASIC 1. All of them must fit in one unsigned long.
#define TBPKT_ST(asic, step) (TBPKT_ST_ASIC0 + (asic) * TBPKT_ST_PER_ASIC + (step))
extern unsigned long tbpkt_init_state;
static inline int tbpkt_state(int bit) { return test_bit(bit, &tbpkt_init_state); }

struct device;
struct kobject;

struct tbpkt_ring {
  // The ring covers start up to but not including end, and every position below is a descriptor
  // address in that range.
  u32 start;  // bus addresses
  u32 end;
  // On a transmit ring, the next slot to fill; the transmit handler moves it under the lock.
  u32 wr_pos;
  u32 buf_size;
  u32 __iomem *start_reg;
  u32 __iomem *end_reg;
  u32 __iomem *rd_reg;
  u32 __iomem *wr_reg;
  // Oldest transmit descriptor not yet reaped. The completion code moves it up to the hardware
  // read position after emptying the slots in between.
  u32 done_ptr;
  u32 count;
  // One particle per descriptor, at index (address - start) / 64. A receive slot is always filled
  // once set up; in a transmit slot NULL means free.
  struct tbif_particle **buf_tbl;
  // First and last descriptor of the packet being collected, both inclusive.
  u32 first;
  u32 last;
  // Last receive descriptor the scheduler has dealt with. It runs ahead of the read register,
  // which moves only when the receive handler has replaced the particles.
  u32 sw_rd_ptr;
  u32 sop_word;
  spinlock_t lock;
};

struct tbpkt_asic_stats {
  u64 rx_pkts[TBPKT_RX_QUEUES];
  u64 rx_bytes[TBPKT_RX_QUEUES];
  u64 rx_multi[TBPKT_RX_QUEUES];
  u64 rx_single_fail[TBPKT_RX_QUEUES];
  u64 rx_multi_fail[TBPKT_RX_QUEUES];
  u64 rx_errors[TBPKT_RX_QUEUES];
  u64 tx_pkts[TBPKT_TX_QUEUES];
  u64 tx_bytes[TBPKT_TX_QUEUES];
  u64 tx_errors[TBPKT_TX_QUEUES];
  u64 rx_done_intr;
  u64 rx_error_intr;
  u64 tx_done_intr;
  u64 tx_error_intr;
  u64 tx_intr;
  // Counts failures to get a particle, both while filling the rings and when replacing the
  // particle of a one-descriptor packet.
  u64 rx_nobuf[TBPKT_RX_QUEUES];
  u64 rx_info_fail[TBPKT_RX_QUEUES];
  u64 tx_busy[TBPKT_TX_QUEUES];
  u64 tx_full[TBPKT_TX_QUEUES];
  u64 tx_zero[TBPKT_TX_QUEUES];
  u64 tx_bad_queue;
};

struct tbpkt_asic {
  void __iomem *regs;
  // Kernel address of the descriptor block, 0 while there is none. desc_order must be kept with
  // it, as free_pages needs the same order.
  unsigned long desc_area;
  int desc_order;
  struct tbpkt_ring rx[TBPKT_RX_QUEUES];
  struct tbpkt_ring tx[TBPKT_TX_QUEUES];
  struct vatek_pci_dev *vdev;
  struct tbpkt_asic_stats st;
  u32 tx_count;
  struct kobject *kobj;
};

extern struct tbpkt_asic g_tbpkt_asic[TBPKT_MAX_ASICS];
// The one ASIC that gets receive rings; a receive cause on another ASIC is only acknowledged.
extern int rx_asic_num;
extern int tbpkt_trace, tbpkt_trace_rx, tbpkt_trace_tx, tbpkt_trace_err;
extern int tbpkt_rx_di, tbpkt_bmcast, tbpkt_tx_intr_disable_cnt;
extern u32 tbpkt_rx_fifo_cnt;
extern u64 tbpktdma_fifos_empty;
extern u32 resched_rx_cnt, resched_tx_cnt;
extern atomic_t active_interrupts[TBPKT_MAX_ASICS];
// One bit per receive queue with possible work. The policer timer sets them all, so a set bit is a
// hint to look and not proof of a packet.
extern atomic_t active_rx_intr[TBPKT_MAX_ASICS];
// Bits 0 to 3 report completions and bits 8 to 11 errors of transmit queues 0 to 3.
extern atomic_t active_tx_intr[TBPKT_MAX_ASICS];

// A message that prints only while its trace flag is on.
#define TBPKT_TRACE(flag, ...) \
  do {                         \
    if (flag) printk(__VA_ARGS__); \
  } while (0)

// ASICs present: vatek_pci's count, bounded by this driver's table.
static inline int tbpkt_num_asics(void) { return no_of_vateks < TBPKT_MAX_ASICS ? no_of_vateks : TBPKT_MAX_ASICS; }

static inline u32 tbpkt_read(int asic, u32 off) {
  return in_be32((u32 __iomem *)((char __iomem *)g_tbpkt_asic[asic].regs + off));
}
void tbpkt_write(int asic, u32 off, u32 val);
u64 tbpkt_read64(int asic, u32 hi, u32 lo);

// Descriptors are named by their bus addresses, as the ASIC's registers hold them.
static inline u32 tbpkt_desc_word(u32 desc, int word) { return be32_to_cpu(((__be32 *)bus_to_virt(desc))[word]); }
static inline void tbpkt_desc_set_word(u32 desc, int word, u32 v) { ((__be32 *)bus_to_virt(desc))[word] = cpu_to_be32(v); }
// end is exclusive, so the last descriptor leads back to start: with start 0x1000 and 32
// descriptors end is 0x1800, and 0x17C0 is followed by 0x1000.
static inline u32 tbpkt_next_desc(const struct tbpkt_ring *r, u32 d) {
  return d + TBPKT_DESC_SIZE >= r->end ? r->start : d + TBPKT_DESC_SIZE;
}

// vpkt_main.cpp: device nodes with a class of their own.
#define TBPKT_CDEV_HDR "TBPKT_CDEV"
struct tbpkt_cdev {
  char name[10];
  dev_t devt;
  const struct file_operations *fops;
  struct cdev cdev;
  struct dev_class *cls;
  struct device *dev;
  int created;
};
struct tbpkt_cdev *tbpkt_create_cdev(struct tbpkt_cdev *blk, const char *name, int major,
                                     const struct file_operations *fops);
int tbpkt_create_devicefs(struct tbpkt_cdev *blk);
void tbpkt_destroy_devicefs(struct tbpkt_cdev *blk);
struct tbpkt_cdev *tbpkt_get_cdev(void);
int tbpkt_get_dev_major_num(void);
int tbpkt_start_hooked_all(void);

// vpkt_dma.cpp
int tbpkt_setup_dma_mem(void);
int tbpkt_exit_dma_mem(void);
struct tbif_particle *tbpkt_pkt_rx_handler(u32 *queue);
int tbpkt_pkt_tx_handler(struct tbif_particle *p, u32 queue, u32 asic);
void tbpkt_init_rxtx_fn(void);

// vpkt_intr.cpp
int tbpkt_pool_n_cache_init(void);
void tbpkt_pool_n_cache_destroy(void);
void tbpkt_scheduler_init(void);
void tbpkt_punt_policer_init(void);
void tbpkt_punt_policer_handle(const u32 *rec);
void tbpkt_start(void);
void tbpkt_start_enable(void);
void tbpkt_intr_stop(void);
struct tbpkt_pktinfo *tbpkt_pull_pktinfo_fromfifo(void);
void tbpkt_free_fifo(struct tbpkt_pktinfo *info);
u32 tbpkt_sched_get_set_hog_cnt(int flag);
u64 tbpkt_sched_get_grp_pkt_cnt(int grp);
void tbpkt_sched_set_grp_pkt_quota(int grp, int quota);
void tbpkt_pp_get(int q, u32 *rate, u32 *burst);

// Describes one complete packet, which may wrap past the ring's end. The scheduler allocates it
// and queues it; whoever pulls it must give it back with tbpkt_free_fifo.
struct tbpkt_pktinfo {
  struct list_head link;
  // Stored as the ASIC number shifted left by four, so ASIC 1 appears as 0x10.
  u8 asic;  // high 4 bits
  u8 queue;
  u8 ndesc;
  u32 start_idx;
  u32 first;
  u32 last;
};

// vpkt_sys.cpp
int tbpkt_sysfs_init(struct device *dev);
int tbpkt_sysfs_delete(void);
int tbpkt_procsys_init(void);
void tbpkt_procsys_exit(void);

// vpkt_stats.cpp
long tbpkt_stats_ioctl(unsigned int cmd, unsigned long arg);
void tbpkt_clear_all_stats(void);

// vkif_pool.cpp (the fix-up half's particle pool and punt-module hand-over)
void tbif_init(void);
void tbif_exit(void);
void tbif_tbpkt_rxfn_init(struct tbif_rx_handler_tbl *tbl);
void tbif_tbpkt_txfn_init(struct tbif_tx_handler_tbl *tbl);
struct tbif_particle *tbif_getbuf(u32 queue, u32 headroom, const struct tbif_buffer_ops *ops);
void tbif_freebuf(struct tbif_particle *p);
void tbif_tbpkt_freebuf(struct tbif_particle *chain);
struct tbif_particle *tbif_get_rx_buf(u32 count, u32 queue);
void tbif_free_rx_buf(struct tbif_particle *chain, u32 queue);
void tbif_free_tx_buf(struct tbif_particle *chain, u32 queue);
void tbif_dravi_deliver(struct tbif_particle *chain, u32 instance);
u32 tbif_particle_index(const struct tbif_particle *p);
void tbif_pool_counts(u32 *free_cnt, u32 *dead_cnt, u32 *garnd, u32 *ptp, u32 *pyrend);
extern struct tbif_rx_handler_tbl tbif_rx_handler;
extern struct tbif_tx_handler_tbl tbif_tx_handler;

// vkif_stats.cpp: the fix-up half's statistics block (word indexes in
// vpkt/vkif.h), counted where the packet events happen.
extern u32 tbif_stats[];
// Relaxed order is enough for a plain event count: no increment is lost, but the counter must not
// be used to tell whether other data is ready.
static inline void tbif_count(int word) { __atomic_fetch_add(&tbif_stats[word], 1, __ATOMIC_RELAXED); }
void tbif_update_stats(void);
void tbif_packet_to_nm_dropped(void);
void tbif_tebo_mgr_requested_drop(void);
int tbif_sysfs_init(void);
void tbif_sysfs_delete(void);

// vkif_ring.cpp: the fix-up rings and the fix-up half's threads.
#define TBIF_RING_MAX 2048
struct tbif_ring_entry {
  struct tbif_particle *p;
  void (*dispatch)(struct tbif_particle *p, u32 dest);
  u32 source;
  u32 type;
};
// The entries are part of the structure, so size may not exceed TBIF_RING_MAX, and at tens of
// kilobytes a ring must not be placed on a kernel stack.
struct tbif_ring {
  struct tbif_ring_entry entries[TBIF_RING_MAX];
  const char *name;
  u32 wr;  // reported as head
  u32 rd;  // reported as tail
  u32 size;
  u32 put_count;
  u32 get_count;
  spinlock_t lock;
};
extern struct tbif_ring tbif_rx_to_tebo_mgr, tbif_rx_from_tebo_mgr, tbif_tx_to_tebo_mgr, tbif_tx_from_tebo_mgr;
void tbif_ring_init(struct tbif_ring *r, const char *name, u32 size);
int tbif_ring_put(struct tbif_particle *p, void (*dispatch)(struct tbif_particle *, u32), u32 source, u32 type,
                  struct tbif_ring *r);
int tbif_ring_get(struct tbif_ring_entry *out, struct tbif_ring *r);
int tbif_ring_peek(struct tbif_ring_entry *out, struct tbif_ring *r);
int tbif_ring_full(struct tbif_ring *r);
int tbif_ring_empty(struct tbif_ring *r);
void tbif_ring_purge(struct tbif_ring *r);
void init_rx_variables(void);
void tbif_start_threads(void);
void tbif_stop_threads(void);
void wakeup_tbif_thread(u32 index);
void wake_up_congested_thread(void);

// vkif_dev.cpp: /dev/vkif_rx and /dev/vkif_tx.
struct tbif_cdev;
int tbif_nm_init(struct tbif_ring *rx_to, struct tbif_ring *rx_from, struct tbif_ring *tx_to, struct tbif_ring *tx_from);
void tbif_nm_release(void);
u32 tbif_is_open(u32 index);
struct tbif_cdev *tbif_get_cdev(u32 index);
void wake_up_tebo_mgr(struct tbif_cdev *dev);
void post_fixup_callback(struct tbif_particle *p, u32 dest);
struct kobject *tbif_char_kobj(void);

// vpkt_coalesce.cpp (transmit coalescing into one buffer per packet)
#define TBIF_COALESCE_BUFFERS 8192
#define TBIF_COALESCE_MAX 9280
void init_coalesce_buffers(void);
void cleanup_coalesce_buffers(void);
int coalesce_tbif_particle(struct tbif_particle *chain, void (*completion)(struct tbif_particle *p));
void tbif_post_coalesce_callback(struct tbif_particle *p);
u8 tbif_get_dma_coalesce(void);
void tbif_set_dma_coalesce(u8 value);
u32 coalesce_free_count(void);
int tbif_procsys_init(void);
void tbif_procsys_exit(void);
