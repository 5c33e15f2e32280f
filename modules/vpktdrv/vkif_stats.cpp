// The fix-up half's statistics: the 47-word block that both fix-up devices
// copy out (snapshot words refreshed just before), and its text report in
// /sys/dev/char/tbif/tbif_stats, computed from live values.
#include "linux/kobject.h"
#include "linux/string.h"
#include "linux/sysfs.h"
#include "vpkt_internal.h"

// Event counters accumulate in one global word array through tbif_count(), while pool, ring and
// coalescing levels are gathered on demand into a local snapshot. tbif_update_stats() writes such
// a snapshot into the array, so it has to run before the array is copied out. The text report
// takes its own snapshot and reads just the counters from the array, which it leaves unchanged.
// The sysfs file lives between tbif_sysfs_init() and tbif_sysfs_delete(), which share the kobject
// and a flag.
u32 tbif_stats[TBIF_STATS_WORDS];

void tbif_packet_to_nm_dropped(void) { tbif_count(TBIF_ST_NM_DROPS); }
void tbif_tebo_mgr_requested_drop(void) { tbif_count(TBIF_ST_MGR_DROPS); }

// Reads without the ring's lock, so the five words need not belong to one moment. tbif_ring_put()
// raises put_count before it moves wr: a put under way can show wr still at 5 with put_count
// already at 6.
static void tbif_ring_words(u32 *w, const struct tbif_ring *r) {
  w[0] = ACCESS_ONCE(r->wr);
  w[1] = ACCESS_ONCE(r->rd);
  w[2] = ACCESS_ONCE(r->size);
  w[3] = ACCESS_ONCE(r->put_count);
  w[4] = ACCESS_ONCE(r->get_count);
}

// The live values behind the snapshot words.
struct tbif_snapshot {
  // pyrend reaches the word array but is not printed in the text report.
  u32 free, dead, garnd, ptp, pyrend;
  // One row per ring, in the order set by tbif_snapshot_take(); columns are wr, rd, size,
  // put_count, get_count.
  u32 rings[4][5];
  u32 coalesce_free;
};

// The sources are read one after another, so a packet moving between them meanwhile may be counted
// twice or not at all.
static void tbif_snapshot_take(struct tbif_snapshot *s) {
  tbif_pool_counts(&s->free, &s->dead, &s->garnd, &s->ptp, &s->pyrend);
  // Both users of the snapshot rely on this order by index: change it here and tbif_update_stats()
  // and tbif_print() must follow.
  const struct tbif_ring *rings[4] = {&tbif_rx_to_tebo_mgr, &tbif_tx_to_tebo_mgr, &tbif_rx_from_tebo_mgr,
                                      &tbif_tx_from_tebo_mgr};
  for (int i = 0; i < 4; i++) tbif_ring_words(s->rings[i], rings[i]);
  s->coalesce_free = coalesce_free_count();
}

void tbif_update_stats(void) {
  struct tbif_snapshot s;
  tbif_snapshot_take(&s);
  tbif_stats[TBIF_ST_PARTICLE_SIZE] = TBIF_PARTICLE_SIZE;
  tbif_stats[TBIF_ST_PARTICLES] = TBIF_PARTICLE_COUNT;
  tbif_stats[TBIF_ST_FREE] = s.free;
  tbif_stats[TBIF_ST_DEAD] = s.dead;
  tbif_stats[TBIF_ST_GARND_Q] = s.garnd;
  tbif_stats[TBIF_ST_PTP_Q] = s.ptp;
  tbif_stats[TBIF_ST_PYREND_Q] = s.pyrend;
  // Each row is an array, so sizeof gives 20 bytes and the copy fills five consecutive words. The
  // fourth row, tbif_tx_from_tebo_mgr, appears in the text report alone.
  memcpy(&tbif_stats[TBIF_ST_RING_RX_TO], s.rings[0], sizeof s.rings[0]);
  memcpy(&tbif_stats[TBIF_ST_RING_TX_TO], s.rings[1], sizeof s.rings[1]);
  memcpy(&tbif_stats[TBIF_ST_RING_RX_FROM], s.rings[2], sizeof s.rings[2]);
  tbif_stats[TBIF_ST_MGR_CONNECTED] = tbif_is_open(2);
  tbif_stats[TBIF_ST_COAL_SIZE] = TBIF_COALESCE_MAX;
  tbif_stats[TBIF_ST_COAL_TOTAL] = TBIF_COALESCE_BUFFERS;
  tbif_stats[TBIF_ST_COAL_FREE] = s.coalesce_free;
}

// ---- text report ----

#define TBIF_OUT(...) (n < len ? n += scnprintf(buf + n, len - n, __VA_ARGS__) : n)

static size_t tbif_print(char *buf, size_t len) {
  struct tbif_snapshot s;
  tbif_snapshot_take(&s);
  const u32 *st = tbif_stats;
  // scnprintf() returns what it stored without the final NUL, so n stays below len and an overlong
  // report is cut short, not overrun.
  size_t n = 0;
  TBIF_OUT("TBIF Particle Pool stats:\n\tTBIF Particle size             = %d\n\tTotal number of TBIF particles = %d\n"
           "\tNumber of TBIF particle gets   = %d\n\tNumber of TBIF particle frees  = %d\n"
           "\tNumber of free TBIF particles  = %d\n\tNumber of dead TBIF particles  = %d\n\n"
           "TBIF DRAVI Queue:\n\tdravi GARND queue - size       = %d\n\tdravi PTP  queue - size       = %d\n\n",
           TBIF_PARTICLE_SIZE, TBIF_PARTICLE_COUNT, st[TBIF_ST_GETS], st[TBIF_ST_FREES], s.free, s.dead, s.garnd,
           s.ptp);
  const struct tbif_ring *rings[4] = {&tbif_rx_to_tebo_mgr, &tbif_tx_to_tebo_mgr, &tbif_rx_from_tebo_mgr,
                                      &tbif_tx_from_tebo_mgr};
  // Head is the next slot to fill and tail the oldest entry. With size 8, head 2 and tail 6, (2 -
  // 6) & 7 = 4 packets wait; equal values mean an empty ring. A ring not yet initialised has a
  // NULL name and prints an empty one.
  for (int i = 0; i < 4; i++)
    TBIF_OUT("TBIF Ring: %s\n\thead = %d\n\ttail = %d\n\tsize = %d\n\tput_count = %d\n\tget_count = %d\n\n",
             rings[i]->name ? rings[i]->name : "", s.rings[i][0], s.rings[i][1], s.rings[i][2], s.rings[i][3],
             s.rings[i][4]);
  TBIF_OUT("TBIF TX Stats:\n\ttbif packets from GARND    = %d\n\ttbif packets from PTP     = %d\n"
           "\ttbif packets from Linux   = %d\n\ttbif packets to Tebo      = %d\n\ttbif packets drop TBPD Err = %d\n"
           "\ttbif packets TX drops     = %d\n\nTBIF RX Stats:\n\ttbif packets from Tebo    = %d\n"
           "\ttbif packets to GARND      = %d\n\ttbif packets to PTP       = %d\n\ttbif packets to Linux     = %d\n"
           "\ttbif packets RX drops     = %d\n\nTBIF Misc Stats:\n\ttbif_packets_to_nm_drops  = %d\n"
           "\tTebo Mgr requested drops = %d\n\tTebo Mgr connected       = %d\n\n",
           st[TBIF_ST_FROM_GARND], st[TBIF_ST_FROM_PTP], st[TBIF_ST_FROM_LINUX], st[TBIF_ST_TO_ASIC],
           st[TBIF_ST_TBPD_ERR_DROPS], st[TBIF_ST_TX_DROPS], st[TBIF_ST_FROM_ASIC], st[TBIF_ST_TO_GARND],
           st[TBIF_ST_TO_PTP], st[TBIF_ST_TO_LINUX], st[TBIF_ST_RX_DROPS], st[TBIF_ST_NM_DROPS], st[TBIF_ST_MGR_DROPS],
           tbif_is_open(2));
  TBIF_OUT("TBIF Coalesce stats:\n\tCoalesce buffer size              = %d\n\tTotal number of coalesce buffers  = %d\n"
           "\tNumber of free coalesce buffers   = %d\n\tNumber of coalesce buff enqueues  = %d\n"
           "\tNumber of coalesce buff dequeues  = %d\n\tNumber of coalesce buff exhausted = %d\n\n",
           TBIF_COALESCE_MAX, TBIF_COALESCE_BUFFERS, s.coalesce_free, st[TBIF_ST_COAL_ENQ], st[TBIF_ST_COAL_DEQ],
           st[TBIF_ST_COAL_EXHAUSTED]);
  return n;
}

static ssize_t tbif_stats_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf) {
  // sysfs hands a show method a buffer of one page, which bounds the report.
  return (ssize_t)tbif_print(buf, PAGE_SIZE);
}

// Accepts and ignores a write: returning count reports all bytes as consumed, so the writer does
// not retry, and no counter is reset.
static ssize_t tbif_stats_store(struct kobject *kobj, struct kobj_attribute *attr, const char *buf, size_t count) {
  return (ssize_t)count;
}

static struct kobj_attribute tbif_stats_attr = __ATTR(tbif_stats, 0644, tbif_stats_show, tbif_stats_store);
static struct kobject *tbif_kobj;
// Tells tbif_sysfs_delete() whether the file exists, since the kobject can exist without it.
static bool tbif_stats_created;

int tbif_sysfs_init(void) {
  struct kobject *parent = tbif_char_kobj();
  // The parent is checked first because kobject_create_and_add() with a NULL parent would put the
  // directory at the top of /sys.
  tbif_kobj = parent ? kobject_create_and_add("tbif", parent) : NULL;
  if (!tbif_kobj) {
    printk(KERN_ALERT "TBPKT: Failed to create top kobject\n");
    return -ENOMEM;
  }
  int err = sysfs_create_file(tbif_kobj, &tbif_stats_attr.attr);
  if (err) {
    printk(KERN_ALERT "TBPKT: Failed to create tbif_stats attribute (%d)\n", err);
    // The kobject is kept here; tbif_sysfs_delete() releases it and skips the file, as the flag is
    // still false.
    return err;
  }
  tbif_stats_created = true;
  return 0;
}

void tbif_sysfs_delete(void) {
  // Makes a repeated call, or one after a failed kobject creation, do nothing.
  if (!tbif_kobj) return;
  if (tbif_stats_created) sysfs_remove_file(tbif_kobj, &tbif_stats_attr.attr);
  tbif_stats_created = false;
  // Drops the reference taken at creation, after the file is gone from the directory.
  kobject_put(tbif_kobj);
  tbif_kobj = NULL;
}
