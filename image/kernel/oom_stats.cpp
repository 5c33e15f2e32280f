// OOM statistics: every kill of the out-of-memory killer is recorded (the
// first 15), and at the first one the tasks with an address space are
// snapshotted and the 16 largest by resident size ranked. /proc/oom_stats
// shows both, so that user space can tell after the fact what filled memory.
#include "platform/oom_stats.h"

#include <cstdarg>

#include "kernel/process.h"
#include "linux/init.h"
#include "linux/kernel.h"
#include "linux/mm.h"
#include "linux/proc_fs.h"
#include "linux/sched.h"
#include "linux/spinlock.h"
#include "linux/string.h"

#define OOM_TABLE_SIZE 16
#define OOM_MAX_KILLS 15  // kills recorded; later ones are counted nowhere
#define OOM_RSS_TABLE_SIZE 256
#define OOM_RSS_MAX 255  // snapshot records filled at most
#define OOM_RSS_RANKS 16
#define OOM_LINE_MAX 80

struct oom_kill_record {
  int pid;
  char comm[TASK_COMM_LEN];
  u32 memory;  // resident KB
};
static_assert(sizeof(struct oom_kill_record) == 24, "a kill record is 24 bytes");

struct oom_rss_record {
  int pid;
  u32 uid;
  int tgid;
  u32 total_vm;  // pages
  u32 rss;       // resident pages, file-backed and anonymous
  int cpu;
  int oom_adj;
  char comm[TASK_COMM_LEN];
  int rank;  // -1 not ranked, else 1 to 16
};
static_assert(sizeof(struct oom_rss_record) == 48, "a snapshot record is 48 bytes");

static DEFINE_SPINLOCK(oom_stats_lock);
static int oom_index;
static struct oom_kill_record oom_table[OOM_TABLE_SIZE];
static int oom_rss_index;
static struct oom_rss_record oom_rss_table[OOM_RSS_TABLE_SIZE];
static int oom_rss_rank[OOM_RSS_RANKS];
// Ranks filled at the snapshot: fewer than 16 when fewer tasks had pages.
static int oom_rss_ranked;

// Fills the next snapshot record from t; false once the table is full.
// oom_stats_lock held.
static bool oom_snapshot_task(struct task_struct *t) {
  if (oom_rss_index >= OOM_RSS_MAX) return false;
  siglock_guard g(t);
  struct mm_struct *mm = t->mm;
  if (!mm) return true;
  struct oom_rss_record *r = &oom_rss_table[oom_rss_index++];
  r->pid = t->pid;
  r->uid = t->cred->uid;
  r->tgid = t->tgid;
  r->total_vm = (u32)READ_ONCE(mm->total_vm);  // changed under mmap_sem, not held here
  r->rss = (u32)get_mm_rss(mm);
  r->cpu = __atomic_load_n(&t->cpu, __ATOMIC_RELAXED);
  r->oom_adj = t->signal ? t->signal->oom_adj : 0;
  memcpy(r->comm, t->comm, TASK_COMM_LEN);
  r->comm[TASK_COMM_LEN - 1] = '\0';
  r->rank = -1;
  return oom_rss_index < OOM_RSS_MAX;
}

// Every thread of every process, in process-list order. tasklist_lock held
// (by the killer), oom_stats_lock held.
static void oom_snapshot(void) {
  for (pid_t next = 1;;) {
    struct task_struct *p = find_task_next_get(next);
    if (!p) return;
    next = p->pid + 1;
    bool full = false;
    if (p->group_leader == p && task_exit_state(p) != EXIT_DEAD) {
      full = !oom_snapshot_task(p);
      struct task_struct *t;
      list_for_each_entry(t, &p->thread_group, thread_group) {
        if (full) break;
        full = !oom_snapshot_task(t);
      }
    }
    put_task_struct(p);
    if (full) return;
  }
}

// The largest records by rss, rank 1 first; of equal ones the earliest.
// oom_stats_lock held.
static void oom_rank(void) {
  oom_rss_ranked = 0;
  for (int r = 1; r <= OOM_RSS_RANKS && r <= oom_rss_index; r++) {
    u32 max = 0;
    int best = -1;
    for (int i = 0; i < oom_rss_index; i++) {
      if (oom_rss_table[i].rank != -1) continue;
      if (oom_rss_table[i].rss > max) {
        max = oom_rss_table[i].rss;
        best = i;
      }
    }
    // No unranked record has pages left: the ranks stop here.
    if (best < 0) break;
    oom_rss_rank[r - 1] = best;
    oom_rss_table[best].rank = r;
    oom_rss_ranked = r;
  }
}

void oom_stats_record(struct task_struct *p) {
  unsigned long flags;
  spin_lock_irqsave(&oom_stats_lock, flags);
  // Without /proc/oom_stats (oom_index -1) there is nowhere to show a kill.
  if (oom_index < 0) goto out;
  if (oom_index == 0) {
    oom_snapshot();
    oom_rank();
  }
  if (oom_index < OOM_MAX_KILLS) {
    struct oom_kill_record *k = &oom_table[oom_index];
    siglock_guard g(p);
    k->pid = p->pid;
    memcpy(k->comm, p->comm, TASK_COMM_LEN);
    k->comm[TASK_COMM_LEN - 1] = '\0';
    k->memory = p->mm ? (u32)get_mm_rss(p->mm) * (PAGE_SIZE / 1024) : 0;
    oom_index++;
  }
out:
  spin_unlock_irqrestore(&oom_stats_lock, flags);
}

// One line of the file, cut at OOM_LINE_MAX bytes with its terminator.
static int __attribute__((format(printf, 2, 3))) oom_line(char *buf, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, OOM_LINE_MAX, fmt, ap);
  va_end(ap);
  return n < 0 ? 0 : n < OOM_LINE_MAX ? n : OOM_LINE_MAX - 1;
}

static int oom_stats_show(char *page, char **start, off_t off, int count, int *eof, void *data) {
  (void)start;
  (void)off;
  (void)count;
  (void)data;
  int len = 0;
  len += oom_line(page + len, "OOM events: %d\n", oom_index);
  len += oom_line(page + len, "  pid          name             memory\n");
  len += oom_line(page + len, "=========================================\n");
  if (oom_index > 0) {
    unsigned long flags;
    spin_lock_irqsave(&oom_stats_lock, flags);
    for (int i = 0; i < oom_index && i < OOM_TABLE_SIZE; i++)
      len += oom_line(page + len, " %5d   %16s      %8lu\n", oom_table[i].pid, oom_table[i].comm,
                      (unsigned long)oom_table[i].memory);
    len += oom_line(page + len, "=========================================\n");
    len += oom_line(page + len, "Top task sizes at 1st OOM event:\n");
    len += oom_line(page + len, "[ pid ]   uid  tgid total_vm      rss cpu oom_adj name\n");
    for (int r = 1; r <= oom_rss_ranked; r++) {
      int i = oom_rss_rank[r - 1];
      if (i > OOM_RSS_MAX || i > oom_rss_index - 1) break;
      const struct oom_rss_record *s = &oom_rss_table[i];
      len += oom_line(page + len, "[%5d] %5d %5d %8lu %8lu %3d     %3d %s\n", s->pid, s->uid, s->tgid,
                      (unsigned long)s->total_vm, (unsigned long)s->rss, s->cpu, s->oom_adj, s->comm);
    }
    spin_unlock_irqrestore(&oom_stats_lock, flags);
  }
  *eof = 1;
  return len;
}

static int __init proc_oom_init(void) {
  oom_rss_index = 0;
  struct proc_dir_entry *entry = create_proc_entry("oom_stats", 0, NULL);
  if (!entry) {
    printk(KERN_ERR "proc_oom_init: unable to create proc fs node\n");
    oom_index = -1;
    return -1;
  }
  entry->read_proc = oom_stats_show;
  oom_index = 0;
  return 0;
}
device_initcall(proc_oom_init);
