// The packet driver's sysfs tree under /sys/dev/char/tbpktdrv (the start
// switch, three tuning values, and per ASIC the ring and statistics reports,
// counter clearing and the diagnostic transmit and receive), and the trace
// sysctl /proc/sys/tbpktdrv/tbpkt_trace_enable.
#include "linux/kobject.h"
#include "linux/string.h"
#include "linux/sysctl.h"
#include "linux/sysfs.h"
#include "vpkt_internal.h"

// Reads become text built from device registers and driver counters, and writes become tuning
// changes, counter resets or calls into the driver. A per-ASIC file finds its ASIC by matching the
// kobject it belongs to, and a ring file takes its direction and queue from its own name, so one
// handler serves many files. The step table of an ASIC must be filled before its files are
// created, and removal walks the same table backwards. tbpkt_sysfs_init marks each finished ASIC
// directory with a bit in tbpkt_init_state, and tbpkt_sysfs_delete follows those bits. The sysctl
// has its own init and exit pair and shares just the trace flags with the rest.
int tbpkt_trace, tbpkt_trace_rx, tbpkt_trace_tx, tbpkt_trace_err;
// Starts at the top of its range: the sysfs file accepts 0 to 32.
int tbpkt_rx_di = 32;
// Set to 0 or 1 through sysfs; at 1 the diagnostic transmit goes to both ASICs.
int tbpkt_bmcast;
int tbpkt_tx_intr_disable_cnt = 8;

// ---- sysctl ----

static struct ctl_table_header *tbpkt_sysctl_hdr;

// Runs for reads and writes of the sysctl alike. The lines depend on the value after the access,
// so switching the trace off prints nothing, while a plain read with the trace on reports no
// change. Writing 1 over 0 prints old value 0 and new value 1, then the changed line.
static int tbpkt_trace_toggle(struct ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos) {
  // Must be saved before proc_dointvec, which overwrites tbpkt_trace on a write.
  int old = tbpkt_trace;
  proc_dointvec(table, write, buffer, lenp, ppos);
  if (tbpkt_trace) {
    printk(KERN_INFO "TBPKT: trace - value %d tbpkt_trace %d\n", old, tbpkt_trace);
    if (write && old != tbpkt_trace)
      printk(KERN_INFO "TBPKT: trace changed - value %d\n", tbpkt_trace);
    else
      printk(KERN_INFO "TBPKT: trace no change - value %d\n", tbpkt_trace);
  }
  return 0;
}

// The empty last entry ends the table; the sysctl core walks entries until it meets it.
static struct ctl_table tbpkt_ctl_table[] = {
    {
        .ctl_name = CTL_UNNUMBERED,
        .procname = "tbpkt_trace_enable",
        .data = &tbpkt_trace,
        .maxlen = sizeof(int),
        .mode = 0644,
        .proc_handler = tbpkt_trace_toggle,
    },
    {},
};
// The parent directory entry; its child pointer places the trace file beneath it.
static struct ctl_table tbpkt_sysctl_root[] = {
    {.ctl_name = CTL_UNNUMBERED, .procname = "tbpktdrv", .mode = 0555, .child = tbpkt_ctl_table},
    {},
};

// Gives 0 on success and -1 if the table could not be registered, in which case the header stays
// NULL.
int tbpkt_procsys_init(void) {
  tbpkt_sysctl_hdr = register_sysctl_table(tbpkt_sysctl_root);
  if (!tbpkt_sysctl_hdr) {
    TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "TBPKT: register_sysctl_table failed\n");
    return -1;
  }
  return 0;
}

void tbpkt_procsys_exit(void) {
  unregister_sysctl_table(tbpkt_sysctl_hdr);
  // Cleared so that no pointer to the released header remains.
  tbpkt_sysctl_hdr = NULL;
}

// ---- helpers ----

// A decimal int, compared as unsigned: negative values are out of range.
static unsigned int tbpkt_parse(const char *buf) { return (unsigned int)simple_strtol(buf, NULL, 10); }

// A tuning value: decimal 0 to max sets it, with its trace line; any other
// value is ignored. The write takes its whole count either way.
static ssize_t tbpkt_store_tuning(const char *buf, size_t count, unsigned int max, int *value, const char *msg) {
  // The unsigned compare rejects negative and too large input in one test: -1 becomes 4294967295,
  // above any max used here. Text that does not start with a number parses as 0, which is in range
  // and is stored.
  unsigned int v = tbpkt_parse(buf);
  if (v <= max) {
    *value = (int)v;
    // The message is used as the format string, so it must hold exactly one %d for the new value.
    TBPKT_TRACE(tbpkt_trace, msg, *value);
  }
  return (ssize_t)count;
}

// Maps the kobject a handler was called with back to its ASIC index by pointer comparison, or
// gives -1 if none matches. Handlers then return an empty report or accept the write without
// acting.
static int tbpkt_asic_of(struct kobject *kobj) {
  for (int a = 0; a < tbpkt_num_asics(); a++)
    if (g_tbpkt_asic[a].kobj == kobj) return a;
  return -1;
}

// Keeps the low 32 bits of the mapped address, so on a 64-bit kernel the reports show a shortened
// address that serves for comparison, not for access.
static u32 tbpkt_addr(const volatile void __iomem *p) { return (u32)(unsigned long)p; }

// Appends to the report and needs locals named buf and n in the calling function. scnprintf
// returns the characters really stored, without the final zero, so n stays below PAGE_SIZE. With a
// 4096-byte page and n at 4095 the remaining size is 1, nothing more is stored and n stops
// growing, so a long report is cut short instead of overrunning the page.
#define TBPKT_OUT(...) (n += scnprintf(buf + n, PAGE_SIZE - n, __VA_ARGS__))

// ---- top-level files ----

static ssize_t tbpkt_start_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf) {
  return sprintf(buf, tbpkt_start_hooked_all() ? "Tebo packet driver initialized\n"
                                               : "Tebo packet driver not initialized\n");
}

// The written text is not looked at: any write, even of 0, calls tbpkt_start.
static ssize_t tbpkt_start_store(struct kobject *kobj, struct kobj_attribute *attr, const char *buf, size_t count) {
  tbpkt_start();
  return (ssize_t)count;
}

static ssize_t tbpkt_set_rx_di_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf) {
  return sprintf(buf, "di is %d\n", tbpkt_rx_di);
}

// Accepts 0 to 32 and ignores anything else, still reporting the whole count as written.
static ssize_t tbpkt_set_rx_di_store(struct kobject *kobj, struct kobj_attribute *attr, const char *buf,
                                     size_t count) {
  return tbpkt_store_tuning(buf, count, 32, &tbpkt_rx_di, KERN_INFO "TBPKT: setting di to %d\n");
}

static ssize_t tbpkt_set_bmcast_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf) {
  return sprintf(buf, "bmcast is %d\n0: bmcast disabled\n1: bmcast enabled\n", tbpkt_bmcast);
}

// Accepts just 0 and 1; tbpkt_test_tx_store tests for exactly 1.
static ssize_t tbpkt_set_bmcast_store(struct kobject *kobj, struct kobj_attribute *attr, const char *buf,
                                      size_t count) {
  return tbpkt_store_tuning(buf, count, 1, &tbpkt_bmcast, KERN_INFO "TBPKT: setting bmcast to %d\n");
}

static ssize_t tbpkt_set_tx_intr_dis_cnt_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf) {
  return sprintf(buf,
                 "tx_intr_dis_cnt is %d\nStrictly for development purposes only! \nUsed to change the number of tx "
                 "desc which generate tx done interrupts. The default value is 2 i.e. every 2nd tx desc will "
                 "generate a tx done interrupt.\n Set to 0 to disable.\n",
                 tbpkt_tx_intr_disable_cnt);
}

// Accepts 0 to 10.
static ssize_t tbpkt_set_tx_intr_dis_cnt_store(struct kobject *kobj, struct kobj_attribute *attr, const char *buf,
                                               size_t count) {
  return tbpkt_store_tuning(buf, count, 10, &tbpkt_tx_intr_disable_cnt,
                            KERN_INFO "TBPKT: setting tx_intr_dis_cnt to %d\n");
}

// __ATTR turns its first argument into the file name, so renaming that argument renames the file
// users see. Mode 0644 lets everyone read and the owner write.
static struct kobj_attribute tbpkt_start_attr = __ATTR(tbpkt_start, 0644, tbpkt_start_show, tbpkt_start_store);
static struct kobj_attribute tbpkt_rx_di_attr =
    __ATTR(tbpkt_set_rx_di, 0644, tbpkt_set_rx_di_show, tbpkt_set_rx_di_store);
static struct kobj_attribute tbpkt_bmcast_attr =
    __ATTR(tbpkt_set_bmcast, 0644, tbpkt_set_bmcast_show, tbpkt_set_bmcast_store);
static struct kobj_attribute tbpkt_tx_intr_attr =
    __ATTR(tbpkt_set_tx_intr_dis_cnt, 0644, tbpkt_set_tx_intr_dis_cnt_show, tbpkt_set_tx_intr_dis_cnt_store);
// NULL while there is no top directory; tbpkt_sysfs_delete relies on that to know whether there is
// anything to remove.
static struct kobject *tbpktdrv_kobj;

// ---- per-ASIC reports ----

static ssize_t tbpkt_rx_ring_report(int a, u32 q, char *buf) {
  size_t n = 0;
  // Just the ASIC numbered rx_asic_num receives, so any other one answers with this line before a
  // receive register is read.
  if (a != rx_asic_num) return sprintf(buf, "This asic does not do Rx\n");
  struct tbpkt_asic *as = &g_tbpkt_asic[a];
  struct tbpkt_ring *r = &as->rx[q];
  char __iomem *regs = (char __iomem *)as->regs;
  TBPKT_OUT("RxPacketCount 0x%llx\n", tbpkt_read64(a, TBPKT_RX_PKTS_HI, TBPKT_RX_PKTS_LO));
  TBPKT_OUT("RxCellCount 0x%llx\n", tbpkt_read64(a, TBPKT_RX_CELLS_HI, TBPKT_RX_CELLS_LO));
  TBPKT_OUT("RxPacketStatus  0x%x reg 0x%x\n", tbpkt_read(a, TBPKT_RX_DONE), tbpkt_addr(regs + TBPKT_RX_DONE));
  // Each format takes two values, the register's content and then its address, in the order the
  // loop below passes them.
  static const struct {
    const char *fmt;
    u32 base;
  } rows[] = {
      {.fmt = "RxDescStart 0x%x reg 0x%x\n", .base = TBPKT_RX_RING_START},
      {.fmt = "RxDescRead  0x%x reg 0x%x\n", .base = TBPKT_RX_RING_READ},
      {.fmt = "RxDescWrite 0x%x reg 0x%x\n", .base = TBPKT_RX_RING_WRITE},
      {.fmt = "RxDescEnd   0x%x reg 0x%x\n", .base = TBPKT_RX_RING_END},
  };
  // A queue's registers lie 4 bytes apart from the base, so queue 3 reads base + 12.
  for (const auto &row : rows) TBPKT_OUT(row.fmt, tbpkt_read(a, row.base + 4 * q), tbpkt_addr(regs + row.base + 4 * q));
  // Prints the addresses held in the ring structure, which can be checked against the ones
  // computed from base and queue above, and then the driver's own read position.
  TBPKT_OUT("AsReg start 0x%x end 0x%x read 0x%x write 0x%x\nsw_rd_ptr   0x%x\n", tbpkt_addr(r->start_reg),
            tbpkt_addr(r->end_reg), tbpkt_addr(r->rd_reg), tbpkt_addr(r->wr_reg), r->sw_rd_ptr);
  // From here on the figures are the driver's software counters for this queue; the RxFifoFull
  // figure comes from rx_info_fail, not from a register.
  TBPKT_OUT("RxNoBuf     0x%016llx          RxFifoFull  0x%llx\n", as->st.rx_nobuf[q], as->st.rx_info_fail[q]);
  TBPKT_OUT("PktCount             0x%llx\nByteCount            0x%llx\nMultipeParticlePkt   0x%llx\n"
            "NosingleBuffer       0x%llx\nNomultiplebuffer     0x%llx\n",
            as->st.rx_pkts[q], as->st.rx_bytes[q], as->st.rx_multi[q], as->st.rx_single_fail[q],
            as->st.rx_multi_fail[q]);
  return (ssize_t)n;
}

// Built like the receive report but with no test of rx_asic_num, so it reads the transmit
// registers of whichever ASIC it is given.
static ssize_t tbpkt_tx_ring_report(int a, u32 q, char *buf) {
  size_t n = 0;
  struct tbpkt_asic *as = &g_tbpkt_asic[a];
  struct tbpkt_ring *r = &as->tx[q];
  char __iomem *regs = (char __iomem *)as->regs;
  TBPKT_OUT("TxPacketCount 0x%llx\n", tbpkt_read64(a, TBPKT_TX_PKTS_HI, TBPKT_TX_PKTS_LO));
  TBPKT_OUT("TxCellCount 0x%llx\n", tbpkt_read64(a, TBPKT_TX_CELLS_HI, TBPKT_TX_CELLS_LO));
  TBPKT_OUT("TxPacketStatus  0x%x reg 0x%x\n", tbpkt_read(a, TBPKT_TX_STATUS), tbpkt_addr(regs + TBPKT_TX_STATUS));
  static const struct {
    const char *fmt;
    u32 base;
  } rows[] = {
      {.fmt = "TxDescStart 0x%x reg 0x%x\n", .base = TBPKT_TX_RING_START},
      {.fmt = "TxDescRead  0x%x reg 0x%x\n", .base = TBPKT_TX_RING_READ},
      {.fmt = "TxDescWrite 0x%x reg 0x%x\n", .base = TBPKT_TX_RING_WRITE},
      {.fmt = "TxDescEnd   0x%x reg 0x%x\n", .base = TBPKT_TX_RING_END},
  };
  for (const auto &row : rows) TBPKT_OUT(row.fmt, tbpkt_read(a, row.base + 4 * q), tbpkt_addr(regs + row.base + 4 * q));
  // The sw_copy figure is done_ptr, the position kept in the ring structure, shown beside the
  // register addresses.
  TBPKT_OUT("AsReg start 0x%x end 0x%x read 0x%x write 0x%x sw_copy 0x%x\n", tbpkt_addr(r->start_reg),
            tbpkt_addr(r->end_reg), tbpkt_addr(r->rd_reg), tbpkt_addr(r->wr_reg), r->done_ptr);
  TBPKT_OUT("---- TxRing Packet Stats ----\n");
  TBPKT_OUT("PktTxCount        0x%016llx          ByteTxCount       0x%llx\n", as->st.tx_pkts[q], as->st.tx_bytes[q]);
  TBPKT_OUT("TxErrorCount      0x%016llx", as->st.tx_errors[q]);
  TBPKT_OUT("TxIdxInUse        0x%016llx          TxRingFull        0x%llx\n", as->st.tx_busy[q], as->st.tx_full[q]);
  return (ssize_t)n;
}

// Serves every ring file of every ASIC: the kobject gives the ASIC and the file name gives the
// rest. For tx_2 the first letter selects transmit and the text after the third character gives
// queue 2. The names made in tbpkt_asic_files_init must therefore keep this form.
static ssize_t tbpkt_ring_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf) {
  int a = tbpkt_asic_of(kobj);
  const char *name = attr->attr.name;
  bool tx = name[0] == 't';
  unsigned int q = (unsigned int)simple_strtoul(name + 3, NULL, 10);
  TBPKT_TRACE(tbpkt_trace, KERN_INFO "TBPKT: show asic0 file %s type %s qid %d\n", name, tx ? "tx" : "rx", q);
  // Guards the array indexing in both reports; the limit depends on the direction. Returning 0
  // makes the file read as empty.
  if (a < 0 || q >= (tx ? TBPKT_TX_QUEUES : TBPKT_RX_QUEUES)) return 0;
  return tx ? tbpkt_tx_ring_report(a, q, buf) : tbpkt_rx_ring_report(a, q, buf);
}

// Appends the interrupt lines shared by both statistics reports. TBPKT_OUT advances this
// function's own copy of n, so the caller must take the returned length or its next line would
// overwrite these.
static size_t tbpkt_intr_lines(int a, char *buf, size_t n) {
  TBPKT_OUT("IndicationMask    0x%08x            IndicationStatus  0x%08x\n", tbpkt_read(a, TBPKT_IND_MASK),
            tbpkt_read(a, TBPKT_IND_STATUS));
  TBPKT_OUT("InterruptMask     0x%08x            InterruptStatus   0x%08x\n", tbpkt_read(a, VATEK_INTR_MASK),
            tbpkt_read(a, VATEK_INTR_PENDING));
  return n;
}

static ssize_t tbpkt_rx_stat_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf) {
  int a = tbpkt_asic_of(kobj);
  size_t n = 0;
  if (a < 0) return 0;
  // Same rule as in the ring report: an ASIC that does not receive gives one line and no register
  // values.
  if (a != rx_asic_num) return sprintf(buf, "This asic does not do Rx\n");
  struct tbpkt_asic *as = &g_tbpkt_asic[a];
  TBPKT_OUT("RxPacketCellCount 0x%llx\n", tbpkt_read64(a, TBPKT_RX_CELLS_HI, TBPKT_RX_CELLS_LO));
  TBPKT_OUT("RxPacketControl   0x%x\n", tbpkt_read(a, TBPKT_RX_CTL));
  TBPKT_OUT("RxPacketCount     0x%llx\n", tbpkt_read64(a, TBPKT_RX_PKTS_HI, TBPKT_RX_PKTS_LO));
  TBPKT_OUT("RxPacketError     0x%x\n", tbpkt_read(a, TBPKT_RX_ERROR));
  TBPKT_OUT("RxPacketMtu       0x%x\n", tbpkt_read(a, TBPKT_RX_MTU));
  TBPKT_OUT("RxPacketStatus    0x%08x\n", tbpkt_read(a, TBPKT_RX_DONE));
  TBPKT_OUT("SupervisorCellCredit 0x%x\n", tbpkt_read(a, TBPKT_RX_CELL_CREDIT));
  n = tbpkt_intr_lines(a, buf, n);
  TBPKT_OUT("ActiveInterrupts  0x%08x            ActiveRxIntr      0x%08x\n", (u32)atomic_read(&active_interrupts[a]),
            (u32)atomic_read(&active_rx_intr[a]));
  TBPKT_OUT("RxXferComplete    0x%llx\n", as->st.rx_done_intr);
  TBPKT_OUT("RxXferError       0x%llx\n", as->st.rx_error_intr);
  // This figure and those below, down to the scheduler ones, are not indexed by ASIC: they are
  // kept for the driver as a whole.
  TBPKT_OUT("FifoInUse         0x%x\n", tbpkt_rx_fifo_cnt);
  TBPKT_OUT("FifoEmpty         0x%llx\n", tbpktdma_fifos_empty);
  TBPKT_OUT("RxReschedCnt      %u\n", resched_rx_cnt);
  // Scheduler groups 0, 1 and 2 are printed as expedite, high and low, so the labels depend on
  // that group order.
  TBPKT_OUT("Expedite pkts     %llu\n", tbpkt_sched_get_grp_pkt_cnt(0));
  TBPKT_OUT("High pkts         %llu\n", tbpkt_sched_get_grp_pkt_cnt(1));
  TBPKT_OUT("Low pkts          %llu\n", tbpkt_sched_get_grp_pkt_cnt(2));
  TBPKT_OUT("Scheduler hog     %u\n", tbpkt_sched_get_set_hog_cnt(0));
  return (ssize_t)n;
}

// Any write triggers it, whatever the text. It writes zero to the low registers of the packet and
// cell counters; the software counters per queue are reset through the separate clear file.
static ssize_t tbpkt_rx_stat_store(struct kobject *kobj, struct kobj_attribute *attr, const char *buf,
                                   size_t count) {
  int a = tbpkt_asic_of(kobj);
  if (a >= 0) {
    tbpkt_write(a, TBPKT_RX_PKTS_LO, 0);
    tbpkt_write(a, TBPKT_RX_CELLS_LO, 0);
  }
  return (ssize_t)count;
}

static ssize_t tbpkt_tx_stat_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf) {
  int a = tbpkt_asic_of(kobj);
  size_t n = 0;
  if (a < 0) return 0;
  struct tbpkt_asic *as = &g_tbpkt_asic[a];
  TBPKT_OUT("TxPacketCellCount 0x%llx\n", tbpkt_read64(a, TBPKT_TX_CELLS_HI, TBPKT_TX_CELLS_LO));
  TBPKT_OUT("TxPacketControl   0x%x\n", tbpkt_read(a, TBPKT_TX_CTL));
  TBPKT_OUT("TxPacketCount     0x%llx\n", tbpkt_read64(a, TBPKT_TX_PKTS_HI, TBPKT_TX_PKTS_LO));
  TBPKT_OUT("TxPacketStatus    0x%x\n", tbpkt_read(a, TBPKT_TX_STATUS));
  n = tbpkt_intr_lines(a, buf, n);
  TBPKT_OUT("ActiveInterrupts  0x%08x            ActiveTxIntr      0x%08x\n", (u32)atomic_read(&active_interrupts[a]),
            (u32)atomic_read(&active_tx_intr[a]));
  TBPKT_OUT("---- Interrupts ----\n");
  TBPKT_OUT("TxXferComplete    0x%llx\n", as->st.tx_done_intr);
  TBPKT_OUT("TxXferError       0x%llx\n", as->st.tx_error_intr);
  TBPKT_OUT("TxXferInterrupt   0x%llx\n", as->st.tx_intr);
  TBPKT_OUT("TxReschedCnt      %u\n", resched_tx_cnt);
  return (ssize_t)n;
}

// Like the receive version, it acts on any write and leaves the software counters alone, but it
// also writes the transmit status register.
static ssize_t tbpkt_tx_stat_store(struct kobject *kobj, struct kobj_attribute *attr, const char *buf,
                                   size_t count) {
  int a = tbpkt_asic_of(kobj);
  if (a >= 0) {
    tbpkt_write(a, TBPKT_TX_PKTS_LO, 0);
    tbpkt_write(a, TBPKT_TX_CELLS_LO, 0);
    // Writes back the status just read, so this step must come before the fixed value that
    // follows.
    tbpkt_write(a, TBPKT_TX_STATUS, tbpkt_read(a, TBPKT_TX_STATUS));
    tbpkt_write(a, TBPKT_TX_STATUS, 0xF0F);
  }
  return (ssize_t)count;
}

// The 32 in this text is written out, while the store compares with TBPKT_RX_QUEUES; a change of
// that constant needs a change here too.
static ssize_t tbpkt_clear_rx_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf) {
  return sprintf(buf,
                 "This file is used to clear rx queue counters\nWrite queue number to clear counter for the queue\n"
                 "Write number 32 to clear counter for all the queues\n");
}

// The caller must have checked that q is below TBPKT_RX_QUEUES. rx_nobuf and rx_info_fail are not
// reset, so those two figures in the ring report keep counting.
static void tbpkt_clear_rx_queue(struct tbpkt_asic_stats *st, unsigned int q) {
  st->rx_pkts[q] = st->rx_bytes[q] = st->rx_multi[q] = 0;
  st->rx_single_fail[q] = st->rx_multi_fail[q] = st->rx_errors[q] = 0;
}

static ssize_t tbpkt_clear_rx_store(struct kobject *kobj, struct kobj_attribute *attr, const char *buf,
                                    size_t count) {
  int a = tbpkt_asic_of(kobj);
  unsigned int q = tbpkt_parse(buf);
  if (a < 0) return (ssize_t)count;
  // The test is greater-than because a number equal to the queue count is valid and means all
  // queues. A negative number wraps to a huge one and is refused here.
  if (q > TBPKT_RX_QUEUES) {
    TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "TBPKT: invalid queue number\n");
    return (ssize_t)count;
  }
  TBPKT_TRACE(tbpkt_trace, KERN_INFO "TBPKT: clear rx stats for asic %d ", a);
  if (q == TBPKT_RX_QUEUES) {
    TBPKT_TRACE(tbpkt_trace, KERN_INFO "all queues\n");
    for (unsigned int i = 0; i < TBPKT_RX_QUEUES; i++) tbpkt_clear_rx_queue(&g_tbpkt_asic[a].st, i);
  } else {
    TBPKT_TRACE(tbpkt_trace, KERN_INFO "queue %d\n", q);
    tbpkt_clear_rx_queue(&g_tbpkt_asic[a].st, q);
  }
  // One counter serves all ASICs and queues, so clearing a single queue resets it for everyone.
  resched_rx_cnt = 0;
  return (ssize_t)count;
}

// As in the receive text, the 4 is a literal that has to match TBPKT_TX_QUEUES.
static ssize_t tbpkt_clear_tx_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf) {
  return sprintf(buf,
                 "This file is used to clear tx queue counters\nWrite queue number to clear counter for the queue\n"
                 "Write number 4 to clear counter for all the queues\n");
}

static ssize_t tbpkt_clear_tx_store(struct kobject *kobj, struct kobj_attribute *attr, const char *buf,
                                    size_t count) {
  int a = tbpkt_asic_of(kobj);
  unsigned int q = tbpkt_parse(buf);
  if (a < 0) return (ssize_t)count;
  if (q > TBPKT_TX_QUEUES) {
    TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "TBPKT: invalid queue number\n");
    return (ssize_t)count;
  }
  TBPKT_TRACE(tbpkt_trace, KERN_INFO "TBPKT: clear tx stats for asic %d ", a);
  struct tbpkt_asic_stats *st = &g_tbpkt_asic[a].st;
  // One loop covers both cases: with q at 2 just index 2 matches, and with q equal to the queue
  // count every index does. tx_busy and tx_full are left as they are.
  for (unsigned int i = 0; i < TBPKT_TX_QUEUES; i++)
    if (q == TBPKT_TX_QUEUES || q == i) st->tx_pkts[i] = st->tx_bytes[i] = st->tx_errors[i] = 0;
  if (q == TBPKT_TX_QUEUES)
    TBPKT_TRACE(tbpkt_trace, KERN_INFO "all queues\n");
  else
    TBPKT_TRACE(tbpkt_trace, KERN_INFO "queue %d\n", q);
  // Shared by all ASICs, like its receive counterpart.
  resched_tx_cnt = 0;
  return (ssize_t)count;
}

// Sends one test packet on the queue number written, using a buffer from the registered receive
// handler. The write reports its full count even when no packet was sent, so failure shows up just
// in the trace.
static ssize_t tbpkt_test_tx_store(struct kobject *kobj, struct kobj_attribute *attr, const char *buf,
                                   size_t count) {
  int a = tbpkt_asic_of(kobj);
  u32 q = tbpkt_parse(buf);
  if (a < 0) return (ssize_t)count;
  // The hook may be unset while no handler is registered; that case is treated like a failed
  // allocation.
  struct tbif_particle *p = tbpkt_rx_handler.get_rx_buf ? tbpkt_rx_handler.get_rx_buf(1, 1) : NULL;
  if (!p) {
    TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "TBPKT: Failed to get buffer for tx\n");
    return (ssize_t)count;
  }
  u32 asic = (u32)a;
  if (tbpkt_bmcast == 1) {
    TBPKT_TRACE(tbpkt_trace, KERN_INFO "TBPKT test, enabling broadcast of packet to both asic\n");
    // The value 2 is not an ASIC index here: it asks the transmit path for both ASICs, replacing
    // the one the file belongs to.
    asic = 2;
  }
  // The length is read before the handoff; p is not touched again after tbpkt_pkt_tx_handler has
  // it.
  TBPKT_TRACE(tbpkt_trace, KERN_INFO "Test tx pktlen %d\n", p->len);
  tbpkt_pkt_tx_handler(p, q, asic);
  TBPKT_TRACE(tbpkt_trace, KERN_INFO "TBPKT: packet queued for tx\n");
  return (ssize_t)count;
}

// Takes one packet from the receive path and gives its buffer back. The number written is checked
// and traced but not passed on: the receive handler picks the queue and reports it in got.
static ssize_t tbpkt_test_rx_store(struct kobject *kobj, struct kobj_attribute *attr, const char *buf,
                                   size_t count) {
  int a = tbpkt_asic_of(kobj);
  unsigned int q = tbpkt_parse(buf);
  if (a < 0) return (ssize_t)count;
  if (q > TBPKT_RX_QUEUES) {
    TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "tbpkt invalid qid for rx operation\n");
    return (ssize_t)count;
  }
  TBPKT_TRACE(tbpkt_trace, KERN_INFO "tbpkt %s asic %d q %d\n", attr->attr.name, a, q);
  u32 got = 0;
  struct tbif_particle *p = tbpkt_pkt_rx_handler(&got);
  if (!p) {
    TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "TBPKT: failed to rx a packet from asic id %d qid %d\n", a, q);
    return (ssize_t)count;
  }
  TBPKT_TRACE(tbpkt_trace, KERN_INFO "TBPKT: packet obtained from rx q %d\n", got);
  // The buffer goes back under the queue it came from, which is got and not the number written.
  if (tbpkt_rx_handler.free_rx_buf) tbpkt_rx_handler.free_rx_buf(p, got);
  return (ssize_t)count;
}

// ---- the tree ----

// One file of an ASIC's directory in creation order, with the message its
// failure gives (ASIC, then queue) and, for a transmit-ring file, its queue.
struct tbpkt_file_step {
  struct kobj_attribute *attr;
  // Printed with the ASIC and then q; a message with a single %d simply leaves q unused, as C
  // ignores surplus arguments.
  const char *msg;
  int q;
  // -1 for anything but a transmit ring; 0 is a real queue, so it could not mark the others.
  int tx_q;
};
// The 6 stands for the two statistics, two clear and two test files. It must equal the number of
// steps tbpkt_asic_files_init writes: more would run past the array, fewer would leave a step with
// a null attribute to be created.
#define TBPKT_ASIC_FILES (TBPKT_RX_QUEUES + TBPKT_TX_QUEUES + 6)

// Sysfs keeps pointers to the attributes and their names, not copies, so both must live as long as
// the files do. That is why each ASIC has its own static set.
struct tbpkt_asic_files {
  char rx_name[TBPKT_RX_QUEUES][8];
  char tx_name[TBPKT_TX_QUEUES][8];
  // Sized for the longest names with their final zero: clear_rx_asic0_stat needs 20 of its 24
  // bytes, rx_asic0_stat 14 of its 16.
  char rx_stat_name[16], tx_stat_name[16], clear_rx_name[24], clear_tx_name[24], test_tx_name[16],
      test_rx_name[16];
  struct kobj_attribute rx[TBPKT_RX_QUEUES];
  struct kobj_attribute tx[TBPKT_TX_QUEUES];
  struct kobj_attribute rx_stat, tx_stat, clear_rx, clear_tx, test_tx, test_rx;
  struct tbpkt_file_step steps[TBPKT_ASIC_FILES];
};
static struct tbpkt_asic_files tbpkt_files[TBPKT_MAX_ASICS];

// Builds an attribute that points at the given name, so the caller must pass storage that outlives
// the file. A NULL show or store means that direction is not offered.
static struct kobj_attribute tbpkt_file(const char *name, umode_t mode,
                                        ssize_t (*show)(struct kobject *, struct kobj_attribute *, char *),
                                        ssize_t (*store)(struct kobject *, struct kobj_attribute *, const char *,
                                                         size_t)) {
  struct kobj_attribute attr = {.attr = {.name = name, .mode = mode}, .show = show, .store = store};
  return attr;
}

// Fills the names, attributes and steps of one ASIC and creates nothing yet. Names are written
// before the attributes that point to them. The steps run receive rings, receive statistics,
// transmit rings, then the remaining five files, which adds up to TBPKT_ASIC_FILES.
static void tbpkt_asic_files_init(int a) {
  struct tbpkt_asic_files *f = &tbpkt_files[a];
  int n = 0;
  for (int q = 0; q < TBPKT_RX_QUEUES; q++) {
    snprintf(f->rx_name[q], sizeof f->rx_name[q], "rx_%d", q);
    f->rx[q] = tbpkt_file(f->rx_name[q], 0444, tbpkt_ring_show, NULL);
    f->steps[n++] = (struct tbpkt_file_step){
        .attr = &f->rx[q], .msg = KERN_ERR "TBPKT: Failed to create asic %d rx attribute %d\n", .q = q, .tx_q = -1};
  }
  snprintf(f->rx_stat_name, sizeof f->rx_stat_name, "rx_asic%d_stat", a);
  f->rx_stat = tbpkt_file(f->rx_stat_name, 0644, tbpkt_rx_stat_show, tbpkt_rx_stat_store);
  f->steps[n++] = (struct tbpkt_file_step){
      .attr = &f->rx_stat, .msg = KERN_ERR "TBPKT: Failed to create asic %d rx stat\n", .q = 0, .tx_q = -1};
  for (int q = 0; q < TBPKT_TX_QUEUES; q++) {
    snprintf(f->tx_name[q], sizeof f->tx_name[q], "tx_%d", q);
    f->tx[q] = tbpkt_file(f->tx_name[q], 0444, tbpkt_ring_show, NULL);
    f->steps[n++] = (struct tbpkt_file_step){
        .attr = &f->tx[q], .msg = KERN_ERR "TBPKT: Failed to create asic %d tx attribute %d\n", .q = q, .tx_q = q};
  }
  snprintf(f->tx_stat_name, sizeof f->tx_stat_name, "tx_asic%d_stat", a);
  snprintf(f->clear_rx_name, sizeof f->clear_rx_name, "clear_rx_asic%d_stat", a);
  snprintf(f->clear_tx_name, sizeof f->clear_tx_name, "clear_tx_asic%d_stat", a);
  snprintf(f->test_tx_name, sizeof f->test_tx_name, "test_tx_asic%d", a);
  snprintf(f->test_rx_name, sizeof f->test_rx_name, "test_rx_asic%d", a);
  f->tx_stat = tbpkt_file(f->tx_stat_name, 0644, tbpkt_tx_stat_show, tbpkt_tx_stat_store);
  f->clear_rx = tbpkt_file(f->clear_rx_name, 0644, tbpkt_clear_rx_show, tbpkt_clear_rx_store);
  f->clear_tx = tbpkt_file(f->clear_tx_name, 0644, tbpkt_clear_tx_show, tbpkt_clear_tx_store);
  // The two test files have no show function, so they act on writes and have nothing to report.
  f->test_tx = tbpkt_file(f->test_tx_name, 0644, NULL, tbpkt_test_tx_store);
  f->test_rx = tbpkt_file(f->test_rx_name, 0644, NULL, tbpkt_test_rx_store);
  const struct tbpkt_file_step rest[] = {
      {.attr = &f->tx_stat, .msg = KERN_ERR "TBPKT: Failed to create asic %d tx stat\n", .q = 0, .tx_q = -1},
      {.attr = &f->clear_rx, .msg = KERN_ERR "TBPKT: Failed to create asic %d clear rx stat\n", .q = 0, .tx_q = -1},
      {.attr = &f->clear_tx, .msg = KERN_ERR "TBPKT: Failed to create asic %d clear tx stat\n", .q = 0, .tx_q = -1},
      {.attr = &f->test_tx, .msg = KERN_ERR "TBPKT: Failed to create asic %d test tx\n", .q = 0, .tx_q = -1},
      {.attr = &f->test_rx, .msg = KERN_ERR "TBPKT: Failed to create asic %d test rx\n", .q = 0, .tx_q = -1},
  };
  for (const struct tbpkt_file_step &r : rest) f->steps[n++] = r;
}

// Removes the first n files of an ASIC's directory, last created first.
static void tbpkt_asic_files_remove(int a, int n) {
  // Needs the ASIC's kobject still in place. With n at 3 the loop removes steps 2, 1 and 0.
  struct tbpkt_asic_files *f = &tbpkt_files[a];
  while (n--) sysfs_remove_file(g_tbpkt_asic[a].kobj, &f->steps[n].attr->attr);
}

// Creates all the files or none: on an error those already made are removed and the error is
// returned. The directory itself stays, and the caller has to release it.
static int tbpkt_asic_sysfs_init(int a) {
  struct tbpkt_asic_files *f = &tbpkt_files[a];
  int err, i;
  for (i = 0; i < TBPKT_ASIC_FILES; i++) {
    const struct tbpkt_file_step *s = &f->steps[i];
    if (s->tx_q >= 0) TBPKT_TRACE(tbpkt_trace, KERN_INFO "for asic %d creating tx_%d\n", a, s->tx_q);
    err = sysfs_create_file(g_tbpkt_asic[a].kobj, &s->attr->attr);
    if (err) {
      TBPKT_TRACE(tbpkt_trace_err, s->msg, a, s->q);
      goto fail_file;
    }
  }
  return 0;

fail_file:
  // i is the step that failed, so passing it as the count removes just the steps before it: a
  // failure at step 5 removes 4 down to 0.
  tbpkt_asic_files_remove(a, i);
  return err;
}

// An ASIC's directory with all its files.
static void tbpkt_asic_sysfs_remove(int a) {
  // With the bit cleared, a later tbpkt_sysfs_delete passes over this ASIC, which keeps the
  // removal to once.
  clear_bit(TBPKT_ST(a, TBPKT_ST_SYSFS), &tbpkt_init_state);
  tbpkt_asic_files_remove(a, TBPKT_ASIC_FILES);
  // Drops the reference taken at creation. It comes after the files, since their removal still
  // uses the kobject.
  kobject_put(g_tbpkt_asic[a].kobj);
  g_tbpkt_asic[a].kobj = NULL;
}

// The top directory's files in creation order; the start switch's failure
// always prints.
static const struct {
  struct kobj_attribute *attr;
  const char *msg;
  // Selects a plain printk, which does not depend on the trace flags.
  bool always;
} tbpkt_top_files[] = {
    {.attr = &tbpkt_start_attr, .msg = KERN_ALERT "TBPKT: Failed to create tbpkt asic start attribute\n", .always = true},
    {.attr = &tbpkt_rx_di_attr, .msg = KERN_ERR "TBPKT: Failed to create tbpkt set rx di attribute\n", .always = false},
    {.attr = &tbpkt_bmcast_attr, .msg = KERN_ERR "TBPKT: Failed to create tbpkt bmcast attribute\n", .always = false},
    {.attr = &tbpkt_tx_intr_attr, .msg = KERN_ERR "TBPKT: Failed to create tbpkt set tx intr cnt attribute\n",
     .always = false},
};

// A missing directory does not fail the load; a missing file does, and then
// nothing of the tree is left.
int tbpkt_sysfs_init(struct device *dev) {
  // i and a live outside their loops because the failure labels use them to tell how far the
  // set-up got.
  int err, i, a;
  tbpktdrv_kobj = kobject_create_and_add("tbpktdrv", dev->class_->dev_kobj);
  if (!tbpktdrv_kobj) {
    printk(KERN_ALERT "TBPKT: Failed to create top kobject\n");
    return 0;
  }
  for (i = 0; i < (int)ARRAY_SIZE(tbpkt_top_files); i++) {
    err = sysfs_create_file(tbpktdrv_kobj, &tbpkt_top_files[i].attr->attr);
    if (err) {
      if (tbpkt_top_files[i].always)
        printk("%s", tbpkt_top_files[i].msg);
      else
        TBPKT_TRACE(tbpkt_trace_err, "%s", tbpkt_top_files[i].msg);
      goto fail_top;
    }
  }
  for (a = 0; a < tbpkt_num_asics(); a++) {
    char name[16];
    snprintf(name, sizeof name, "asic%d", a);
    g_tbpkt_asic[a].kobj = kobject_create_and_add(name, tbpktdrv_kobj);
    if (!g_tbpkt_asic[a].kobj) {
      TBPKT_TRACE(tbpkt_trace_err, KERN_ERR "TBPKT: Failed to create asic %d kobject\n", a);
      // What has been built so far stays usable. This ASIC has no bit set, so later removal skips
      // it, while the finished directories and the top one are still taken down.
      return 0;
    }
    // Must run before the files are created, since creation walks the table this fills.
    tbpkt_asic_files_init(a);
    err = tbpkt_asic_sysfs_init(a);
    if (err) goto fail_asic;
    // Set just after the whole directory exists, because tbpkt_asic_sysfs_remove removes the full
    // set of files without checking.
    set_bit(TBPKT_ST(a, TBPKT_ST_SYSFS), &tbpkt_init_state);
  }
  return 0;

fail_asic:
  // tbpkt_asic_sysfs_init has already removed this ASIC's files, so just the directory is left.
  // The loop after it takes down the complete ones: a failure at ASIC 1 removes ASIC 0.
  kobject_put(g_tbpkt_asic[a].kobj);
  g_tbpkt_asic[a].kobj = NULL;
  while (a--) tbpkt_asic_sysfs_remove(a);
// Reached by falling through as well as by a jump. After an ASIC failure i equals the table size
// and every top file goes; after a failure at top file 2 just files 1 and 0 do.
fail_top:
  while (i--) sysfs_remove_file(tbpktdrv_kobj, &tbpkt_top_files[i].attr->attr);
  kobject_put(tbpktdrv_kobj);
  tbpktdrv_kobj = NULL;
  return err;
}

// Removes what the start-up recorded: each ASIC directory once, then the top
// directory once.
int tbpkt_sysfs_delete(void) {
  // Goes over every possible ASIC and lets the state bits decide, so it does not depend on the
  // current ASIC count.
  for (int a = 0; a < TBPKT_MAX_ASICS; a++)
    if (tbpkt_state(TBPKT_ST(a, TBPKT_ST_SYSFS))) tbpkt_asic_sysfs_remove(a);
  // The pointer is cleared below, so a second call, or one after a failed init, does nothing here.
  if (tbpktdrv_kobj) {
    for (int i = (int)ARRAY_SIZE(tbpkt_top_files); i--;)
      sysfs_remove_file(tbpktdrv_kobj, &tbpkt_top_files[i].attr->attr);
    // Comes last, once the ASIC directories beneath it and its own files are gone.
    kobject_put(tbpktdrv_kobj);
    tbpktdrv_kobj = NULL;
  }
  return 0;
}
