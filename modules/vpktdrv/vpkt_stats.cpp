// The commands of /dev/vpktdrv: statistics records (big endian, copied whole),
// trace flags, policer settings, scheduler quotas and clearing.
#include "asm/uaccess.h"
#include "linux/string.h"
#include "vpkt_internal.h"

// Answers each control command by passing one zeroed stack buffer through fixed stages. In
// tbpkt_stats_ioctl a first switch sets how many bytes go in and out, the input is copied in, a
// second switch runs the handler, and the result goes back to the same user address. The handlers
// place fields at fixed offsets, so offsets and sizes together form the layout user space depends
// on and must change together. Values come from hardware registers, from the software counters in
// g_tbpkt_asic, and from the scheduler and policer.
#define TBPKT_IOC_NOP1 0x20004C1E
#define TBPKT_IOC_NOP2 0x20004C1F
#define TBPKT_IOC_CLEAR 0x20004C20
#define TBPKT_IOC_VERSION 0x40084C21
#define TBPKT_IOC_RX_STATS 0x40044C22
#define TBPKT_IOC_REGS 0x40044C23
#define TBPKT_IOC_RX_INTR 0x40044C24
#define TBPKT_IOC_SUMMARY 0x40044C25
// Command numbers are compared whole; the record lengths come from the first switch in
// tbpkt_stats_ioctl, not from the number.
#define TBPKT_IOC_RX_RING 0xC0044C26
#define TBPKT_IOC_TX_STATS 0xC0044C27
#define TBPKT_IOC_TX_RING 0xC0044C28
#define TBPKT_IOC_TX_INTR 0xC0044C29
#define TBPKT_IOC_TRACE 0x80044C2A
#define TBPKT_IOC_POLICER 0x80044C2B
#define TBPKT_IOC_QUOTA 0x80044C2C
#define TBPKT_IOC_SCHED 0x40044C2D
#define TBPKT_IOC_PP_TABLE 0x40044C2E

// Must be at least the largest size set in tbpkt_stats_ioctl. The summary uses all 640 bytes, so a
// longer record needs a larger value here.
#define TBPKT_REC_MAX 640

static void put32(u8 *rec, u32 off, u32 v) {
  // Copying through memcpy lets a field sit at any offset, whatever its alignment.
  __be32 be = cpu_to_be32(v);
  memcpy(rec + off, &be, 4);
}

static void put64(u8 *rec, u32 off, u64 v) {
  // High word first, so the eight bytes form one big endian number: 0x100000002 is stored as 00 00
  // 00 01 00 00 00 02.
  put32(rec, off, (u32)(v >> 32));
  put32(rec, off + 4, (u32)v);
}

static u32 get32(const u8 *rec, u32 off) {
  __be32 be;
  memcpy(&be, rec + off, 4);
  return be32_to_cpu(be);
}

// Computes the mapped address cut to 32 bits; the register itself is not read.
static u32 reg_addr(int a, u32 off) { return (u32)(unsigned long)((char __iomem *)g_tbpkt_asic[a].regs + off); }

static void tbpkt_get_rx_stats(u8 *rec) {
  int a = rx_asic_num;
  put32(rec, 0, tbpkt_read(a, TBPKT_RX_CELLS_HI));
  put32(rec, 4, tbpkt_read(a, TBPKT_RX_CELLS_LO));
  put32(rec, 8, tbpkt_read(a, TBPKT_RX_PKTS_HI));
  put32(rec, 12, tbpkt_read(a, TBPKT_RX_PKTS_LO));
  // The fields end at byte 19 while 24 bytes are copied out, so the last four reach the caller as
  // zero.
  put32(rec, 16, tbpkt_rx_fifo_cnt);
}

static void tbpkt_get_asic_regs(u8 *rec) {
  int a = rx_asic_num;
  put32(rec, 0, tbpkt_read(a, TBPKT_RX_CTL));
  put32(rec, 4, tbpkt_read(a, TBPKT_RX_MTU));
  put32(rec, 8, tbpkt_read(a, TBPKT_RX_CELL_CREDIT));
  // One word per ASIC from byte 12. The 20 bytes copied out have room for two of them, at 12 and
  // 16.
  for (int i = 0; i < tbpkt_num_asics(); i++) put32(rec, 12 + 4 * (u32)i, tbpkt_read(i, TBPKT_TX_CTL));
}

static void tbpkt_get_rx_intr_info(u8 *rec) {
  int a = rx_asic_num;
  struct tbpkt_asic *as = &g_tbpkt_asic[a];
  put32(rec, 0, (u32)atomic_read(&active_interrupts[a]));
  put32(rec, 4, (u32)atomic_read(&active_rx_intr[a]));
  put64(rec, 8, as->st.rx_done_intr);
  put64(rec, 16, as->st.rx_error_intr);
  put32(rec, 24, tbpkt_read(a, VATEK_INTR_MASK));
  put32(rec, 28, tbpkt_read(a, VATEK_INTR_PENDING));
  put32(rec, 32, tbpkt_read(a, TBPKT_IND_MASK));
  put32(rec, 36, tbpkt_read(a, TBPKT_IND_STATUS));
  put32(rec, 40, tbpkt_read(a, TBPKT_RX_DONE));
  put32(rec, 44, tbpkt_read(a, TBPKT_RX_ERROR));
}

static void tbpkt_get_stats_summary(u8 *rec) {
  const struct tbpkt_asic_stats *rs = &g_tbpkt_asic[rx_asic_num].st;
  // Packets start at byte 0 and failures, the sum of three causes, at 0x100. With 8 bytes per
  // queue each block has room for 32 queues.
  for (u32 q = 0; q < TBPKT_RX_QUEUES; q++) {
    put64(rec, 8 * q, rs->rx_pkts[q]);
    put64(rec, 0x100 + 8 * q, rs->rx_single_fail[q] + rs->rx_multi_fail[q] + rs->rx_info_fail[q]);
  }
  for (int a = 0; a < tbpkt_num_asics(); a++) {
    const struct tbpkt_asic_stats *st = &g_tbpkt_asic[a].st;
    for (u32 q = 0; q < TBPKT_TX_QUEUES; q++) {
      // Each ASIC has 32 bytes, room for four queues, in both blocks: queue 2 of ASIC 1 has its
      // packets at 0x230 and its errors at 0x270. A third ASIC would run into the error block at
      // 0x240.
      put64(rec, 0x200 + 32 * (u32)a + 8 * q, st->tx_pkts[q]);
      put64(rec, 0x240 + 32 * (u32)a + 8 * q, st->tx_errors[q] + st->tx_full[q] + st->tx_busy[q] + st->tx_zero[q]);
    }
  }
}

// A ring's start, end, read and write registers (0x200 apart from the start
// register of queue 0) at bytes 56-71 of its record, their addresses at 72-87.
static void tbpkt_put_ring_regs(u8 *rec, int a, u32 start_reg, u32 q) {
  for (u32 i = 0; i < 4; i++) {
    // Each queue has a 4-byte register in each group: for queue 3 the read register (i = 2) lies
    // 0x40C above the start register, and its value goes to byte 64, its address to byte 80.
    u32 off = start_reg + 0x200 * i + 4 * q;
    put32(rec, 56 + 4 * i, tbpkt_read(a, off));
    put32(rec, 72 + 4 * i, reg_addr(a, off));
  }
}

static int tbpkt_get_rx_ring_stats(u8 *rec) {
  int a = rx_asic_num;
  // The caller picks the queue in byte 0, so it is checked before it indexes anything. Bytes the
  // handler does not fill, such as 0 to 7, return as the caller sent them.
  u32 q = rec[0];
  if (q >= TBPKT_RX_QUEUES || !tbpkt_state(TBPKT_ST(a, TBPKT_ST_RINGS))) return -EINVAL;
  const struct tbpkt_asic_stats *st = &g_tbpkt_asic[a].st;
  const struct tbpkt_ring *r = &g_tbpkt_asic[a].rx[q];
  put64(rec, 8, st->rx_pkts[q]);
  put64(rec, 16, st->rx_multi[q]);
  put64(rec, 24, st->rx_bytes[q]);
  put64(rec, 32, st->rx_single_fail[q]);
  put64(rec, 40, st->rx_multi_fail[q]);
  put64(rec, 48, st->rx_info_fail[q]);
  tbpkt_put_ring_regs(rec, a, TBPKT_RX_RING_START, q);
  put32(rec, 88, r->sw_rd_ptr);
  return 0;
}

// Turns the caller's byte 0 into an ASIC index, or -1 if there is no such ASIC; with two ASICs, 0
// and 1 pass and 2 gives -1.
static int tbpkt_asic_arg(u8 *rec) { return rec[0] < tbpkt_num_asics() ? rec[0] : -1; }

static int tbpkt_get_tx_stats(u8 *rec) {
  int a = tbpkt_asic_arg(rec);
  if (a < 0) return -EINVAL;
  put32(rec, 8, tbpkt_read(a, TBPKT_TX_CELLS_HI));
  put32(rec, 12, tbpkt_read(a, TBPKT_TX_CELLS_LO));
  put32(rec, 16, tbpkt_read(a, TBPKT_TX_PKTS_HI));
  put32(rec, 20, tbpkt_read(a, TBPKT_TX_PKTS_LO));
  return 0;
}

static int tbpkt_get_tx_ring_stats(u8 *rec) {
  int a = tbpkt_asic_arg(rec);
  u32 q = rec[1];
  // The ASIC test has to come first: with -1 the later state test would work on a wrong bit
  // number.
  if (a < 0 || q >= TBPKT_TX_QUEUES || !tbpkt_state(TBPKT_ST(a, TBPKT_ST_RINGS))) return -EINVAL;
  const struct tbpkt_asic_stats *st = &g_tbpkt_asic[a].st;
  const struct tbpkt_ring *r = &g_tbpkt_asic[a].tx[q];
  put64(rec, 8, st->tx_pkts[q]);
  put64(rec, 16, st->tx_bytes[q]);
  put64(rec, 24, st->tx_errors[q]);
  put64(rec, 32, st->tx_full[q]);
  put64(rec, 40, st->tx_busy[q]);
  put64(rec, 48, st->tx_zero[q]);
  tbpkt_put_ring_regs(rec, a, TBPKT_TX_RING_START, q);
  put32(rec, 88, r->done_ptr);
  return 0;
}

static int tbpkt_get_tx_intr_info(u8 *rec) {
  int a = tbpkt_asic_arg(rec);
  if (a < 0) return -EINVAL;
  const struct tbpkt_asic_stats *st = &g_tbpkt_asic[a].st;
  put32(rec, 4, (u32)atomic_read(&active_interrupts[a]));
  put32(rec, 8, (u32)atomic_read(&active_tx_intr[a]));
  // The 64-bit counters start at 16 to stay on an 8-byte boundary; bytes 12 to 15 are left as they
  // came in.
  put64(rec, 16, st->tx_done_intr);
  put64(rec, 24, st->tx_error_intr);
  put32(rec, 32, tbpkt_read(a, VATEK_INTR_MASK));
  put32(rec, 36, tbpkt_read(a, VATEK_INTR_PENDING));
  put32(rec, 40, tbpkt_read(a, TBPKT_IND_MASK));
  put32(rec, 44, tbpkt_read(a, TBPKT_IND_STATUS));
  put32(rec, 48, tbpkt_read(a, TBPKT_TX_STATUS));
  return 0;
}

static void tbpkt_get_sched_data(u8 *rec) {
  for (u32 g = 0; g < 3; g++) put64(rec, 8 * g, tbpkt_sched_get_grp_pkt_cnt((int)g));
  // Follows the three 8-byte group counts; bytes 28 to 31 of the 32 copied out stay zero.
  put32(rec, 24, tbpkt_sched_get_set_hog_cnt(0));
}

static void tbpkt_get_pp_info(u8 *rec) {
  for (u32 q = 0; q < TBPKT_RX_QUEUES; q++) {
    u32 rate, burst;
    tbpkt_pp_get((int)q, &rate, &burst);
    // Entries are 16 bytes long with the last four left zero, so queue 1 fills 16, 20 and 24. The
    // 512 bytes copied out hold 32 queues.
    put32(rec, 16 * q, q);
    put32(rec, 16 * q + 4, rate);
    put32(rec, 16 * q + 8, burst);
  }
}

static void tbpkt_debug_handle(const u8 *rec) {
  // Selectors 0 to 3 each set one flag, 4 sets all four, and any other value changes nothing.
  // Selector 2 with value 1, for example, turns on error tracing alone.
  u32 sel = get32(rec, 0);
  int v = (int)get32(rec, 4);
  if (sel == 0 || sel == 4) tbpkt_trace_rx = v;
  if (sel == 1 || sel == 4) tbpkt_trace_tx = v;
  if (sel == 2 || sel == 4) tbpkt_trace_err = v;
  if (sel == 3 || sel == 4) tbpkt_trace = v;
}

static void tbpkt_test_set_sched_quota(const u8 *rec) {
  TBPKT_TRACE(tbpkt_trace_rx, KERN_INFO "Test : exp %u hi %u lo %u\n", rec[0], rec[1], rec[2]);
  // The quotas are single bytes, so each lies between 0 and 255 and needs no byte order
  // conversion.
  for (int g = 0; g < 3; g++) tbpkt_sched_set_grp_pkt_quota(g, rec[g]);
}

void tbpkt_clear_all_stats(void) {
  for (int a = 0; a < tbpkt_num_asics(); a++) {
    struct tbpkt_asic_stats *st = &g_tbpkt_asic[a].st;
    // The interrupt counters are carried across the memset, so clearing resets the packet, byte
    // and failure counts but not these five.
    u64 rx_done = st->rx_done_intr, rx_err = st->rx_error_intr, tx_done = st->tx_done_intr,
        tx_err = st->tx_error_intr, tx_intr = st->tx_intr;
    memset(st, 0, sizeof *st);
    st->rx_done_intr = rx_done;
    st->rx_error_intr = rx_err;
    st->tx_done_intr = tx_done;
    st->tx_error_intr = tx_err;
    st->tx_intr = tx_intr;
    // The hardware counters are zeroed along with the software ones, so that both start again
    // together.
    tbpkt_write(a, TBPKT_RX_PKTS_LO, 0);
    tbpkt_write(a, TBPKT_RX_CELLS_LO, 0);
    tbpkt_write(a, TBPKT_TX_PKTS_LO, 0);
    tbpkt_write(a, TBPKT_TX_CELLS_LO, 0);
  }
}

// Commands that read the punting ASIC's registers need one.
static bool tbpkt_needs_asic(unsigned int cmd) {
  // The summary also uses the punting ASIC but is not listed, since it reads only counters in
  // memory.
  switch (cmd) {
    case TBPKT_IOC_RX_STATS:
    case TBPKT_IOC_REGS:
    case TBPKT_IOC_RX_INTR:
    case TBPKT_IOC_RX_RING:
      return true;
    default:
      return false;
  }
}

long tbpkt_stats_ioctl(unsigned int cmd, unsigned long arg) {
  void __user *uarg = (void __user *)arg;
  u8 rec[TBPKT_REC_MAX];
  // Without this, bytes that no handler fills would carry old stack contents to user space.
  memset(rec, 0, sizeof rec);
  // Zero means that no copy is made in that direction.
  u32 in = 0, out = 0;
  const char *copy_msg = NULL;
  switch (cmd) {
    case TBPKT_IOC_NOP1:
    case TBPKT_IOC_NOP2:
      return 0;
    case TBPKT_IOC_CLEAR:
      tbpkt_clear_all_stats();
      return 0;
    case TBPKT_IOC_VERSION:
      out = 8;
      break;
    case TBPKT_IOC_RX_STATS:
      out = 24;
      break;
    case TBPKT_IOC_REGS:
      out = 20;
      break;
    case TBPKT_IOC_RX_INTR:
      out = 48;
      break;
    case TBPKT_IOC_SUMMARY:
      out = 640;
      break;
    case TBPKT_IOC_RX_RING:
      in = out = 96;
      copy_msg = KERN_ALERT "Tx stats : copy failure\n";
      break;
    case TBPKT_IOC_TX_STATS:
      in = out = 24;
      copy_msg = KERN_ALERT "Tx stats : copy failure\n";
      break;
    case TBPKT_IOC_TX_RING:
      in = out = 96;
      copy_msg = KERN_ALERT "Tx ring stats : copy failure\n";
      break;
    case TBPKT_IOC_TX_INTR:
      in = out = 56;
      copy_msg = KERN_ALERT "Tx interrupts : copy failure\n";
      break;
    case TBPKT_IOC_TRACE:
      in = 8;
      copy_msg = KERN_ALERT "TBPD debug : copy failure\n";
      break;
    case TBPKT_IOC_POLICER:
      in = 16;
      copy_msg = KERN_ALERT "TBPD punt policer : copy failure\n";
      break;
    case TBPKT_IOC_QUOTA:
      in = 3;
      copy_msg = KERN_ALERT "TBPD debug : copy failure\n";
      break;
    case TBPKT_IOC_SCHED:
      out = 32;
      break;
    case TBPKT_IOC_PP_TABLE:
      out = 512;
      break;
    default:
      // Unknown commands end here, before any copy, so the default of the second switch has no
      // command left to handle.
      return -ENOTTY;
  }
  // copy_from_user returns the number of bytes it could not copy, so any nonzero result is a
  // failure. Every command that sets a size for input also sets copy_msg.
  if (in && copy_from_user(rec, uarg, in)) {
    printk("%s", copy_msg);
    return -EINVAL;
  }
  // Comes before the handlers because they read registers without testing the mapping themselves.
  // A bad input pointer is reported first, as -EINVAL.
  if (tbpkt_needs_asic(cmd) && !tbpkt_state(TBPKT_ST(rx_asic_num, TBPKT_ST_MAPPED))) return -ENODEV;
  int err = 0;
  switch (cmd) {
    case TBPKT_IOC_VERSION:
      // Bytes 0 to 3 stay zero, and the word after them is 1.
      put32(rec, 4, 1);
      break;
    case TBPKT_IOC_RX_STATS:
      tbpkt_get_rx_stats(rec);
      break;
    case TBPKT_IOC_REGS:
      tbpkt_get_asic_regs(rec);
      break;
    case TBPKT_IOC_RX_INTR:
      tbpkt_get_rx_intr_info(rec);
      break;
    case TBPKT_IOC_SUMMARY:
      tbpkt_get_stats_summary(rec);
      break;
    case TBPKT_IOC_RX_RING:
      err = tbpkt_get_rx_ring_stats(rec);
      break;
    case TBPKT_IOC_TX_STATS:
      err = tbpkt_get_tx_stats(rec);
      break;
    case TBPKT_IOC_TX_RING:
      err = tbpkt_get_tx_ring_stats(rec);
      break;
    case TBPKT_IOC_TX_INTR:
      err = tbpkt_get_tx_intr_info(rec);
      break;
    case TBPKT_IOC_TRACE:
      tbpkt_debug_handle(rec);
      break;
    case TBPKT_IOC_POLICER: {
      // Converts the four words to host order, since the policer is handed plain numbers and not
      // the record.
      u32 pp[4] = {get32(rec, 0), get32(rec, 4), get32(rec, 8), get32(rec, 12)};
      tbpkt_punt_policer_handle(pp);
      break;
    }
    case TBPKT_IOC_QUOTA:
      tbpkt_test_set_sched_quota(rec);
      break;
    case TBPKT_IOC_SCHED:
      tbpkt_get_sched_data(rec);
      break;
    case TBPKT_IOC_PP_TABLE:
      tbpkt_get_pp_info(rec);
      break;
    default:
      break;
  }
  // A rejected request returns before the copy, so the caller's record stays as it was.
  if (err) return err;
  // The result overwrites the request in place, so the caller's buffer must hold the full output
  // size even where less or nothing is read from it.
  if (out && copy_to_user(uarg, rec, out)) {
    if (cmd == TBPKT_IOC_VERSION) TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "WFM sent memsize is smaller than required\n");
    return -EINVAL;
  }
  return 0;
}
