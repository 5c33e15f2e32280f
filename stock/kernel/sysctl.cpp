// The kernel's own sysctl tables (the kern and vm directories) and the
// binary sysctl system call, which finds an entry by its path of numbers and
// runs its strategy routine.
#include "asm/uaccess.h"
#include "linux/export.h"
#include "linux/fs.h"
#include "linux/kernel.h"
#include "linux/mm.h"
#include "linux/sched.h"
#include "linux/smp_lock.h"
#include "linux/string.h"
#include "linux/syscalls.h"
#include "linux/sysctl.h"
#include "linux/elfcore.h"
#include "platform/syspage.h"

namespace {

// The lowest and highest value proc_dointvec_minmax accepts for suid_dumpable, reached through
// extra1 and extra2 in fs_table.
int zero = 0, two = 2;

// The empty last entry ends the table: parse_table walks until both ctl_name and procname are
// unset, so without it the walk would run past the array.
struct ctl_table kern_table[] = {
    // The panic's restart after so many seconds (0: stay halted), and an
    // oops turned into a panic.
    {.ctl_name = CTL_UNNUMBERED, .procname = "panic", .data = &panic_timeout, .maxlen = sizeof(int), .mode = 0644,
     .child = NULL, .proc_handler = proc_dointvec, .strategy = NULL, .extra1 = NULL, .extra2 = NULL},
    {.ctl_name = CTL_UNNUMBERED, .procname = "panic_on_oops", .data = &panic_on_oops, .maxlen = sizeof(int),
     .mode = 0644, .child = NULL, .proc_handler = proc_dointvec, .strategy = NULL, .extra1 = NULL, .extra2 = NULL},
    {.ctl_name = KERN_CORE_USES_PID, .procname = "core_uses_pid", .data = &core_uses_pid, .maxlen = sizeof(int),
     .mode = 0644, .child = NULL, .proc_handler = proc_dointvec_coredump, .strategy = NULL, .extra1 = NULL, .extra2 = NULL},
    {.ctl_name = KERN_CORE_PATTERN, .procname = "core_pattern", .data = core_pattern, .maxlen = CORENAME_MAX_SIZE,
     .mode = 0644, .child = NULL, .proc_handler = proc_dostring_coredump, .strategy = NULL, .extra1 = NULL, .extra2 = NULL},
    {.ctl_name = CTL_UNNUMBERED, .procname = "randomize_va_space", .data = &randomize_va_space,
     .maxlen = sizeof(int), .mode = 0644, .child = NULL, .proc_handler = proc_dointvec, .strategy = NULL,
     .extra1 = NULL, .extra2 = NULL},
    // Core files: shared mappings whole, and gzip compression.
    {.ctl_name = CTL_UNNUMBERED, .procname = "core_dump_shm", .data = &core_dump_shm, .maxlen = sizeof(int),
     .mode = 0644, .child = NULL, .proc_handler = proc_dointvec_coredump, .strategy = NULL, .extra1 = NULL, .extra2 = NULL},
    {.ctl_name = CTL_UNNUMBERED, .procname = "core_dump_gzip", .data = &core_gzip, .maxlen = sizeof(int),
     .mode = 0644, .child = NULL, .proc_handler = proc_dointvec_coredump, .strategy = NULL, .extra1 = NULL, .extra2 = NULL},
    {},
};

struct ctl_table fs_table[] = {
    {.ctl_name = KERN_SETUID_DUMPABLE, .procname = "suid_dumpable", .data = &suid_dumpable, .maxlen = sizeof(int),
     .mode = 0644, .child = NULL, .proc_handler = proc_dointvec_minmax, .strategy = NULL, .extra1 = &zero,
     .extra2 = &two},
    {},
};

// Each entry here has its own strategy, so a binary call goes there first and reaches sysctl_data
// only if that returns 0. Mode 0444 on syspage_uaddr grants nobody a write.
struct ctl_table vm_table[] = {
    // The syspage (its page follows the tunables of the stock table, after
    // scan_unevictable_pages).
    {.ctl_name = VM_SYSPAGE_UADDR, .procname = "syspage_uaddr", .data = &syspage_uaddr, .maxlen = sizeof(u64),
     .mode = 0444, .child = NULL, .proc_handler = proc_dointvec_syspage_uaddr, .strategy = sysctl_syspage_uaddr,
     .extra1 = NULL, .extra2 = NULL},
    {.ctl_name = VM_SYSPAGE_TZ_STRING, .procname = "syspage_tz_string", .data = syspage_tz_string,
     .maxlen = SYSPAGE_TZ_LEN, .mode = 0644, .child = NULL, .proc_handler = proc_dostring_tz,
     .strategy = sysctl_string_tz, .extra1 = NULL, .extra2 = NULL},
    {.ctl_name = VM_SYSPAGE_LOG_LEVEL, .procname = "syspage_log_level", .data = &syspage_log_level,
     .maxlen = sizeof(int), .mode = 0644, .child = NULL, .proc_handler = proc_log_level,
     .strategy = sysctl_log_level, .extra1 = NULL, .extra2 = NULL},
    {.ctl_name = VM_SYSPAGE_CHASSIS_TYPE, .procname = "syspage_chassis_type", .data = &syspage_chassis_type,
     .maxlen = sizeof(int), .mode = 0644, .child = NULL, .proc_handler = proc_chassis_type,
     .strategy = sysctl_chassis_type, .extra1 = NULL, .extra2 = NULL},
    {},
};

// Directories carry no data or handler, only a child table. Their mode 0555 supplies the execute
// bit that parse_table asks for before it descends.
struct ctl_table root_table[] = {
    {.ctl_name = CTL_KERN, .procname = "kernel", .data = NULL, .maxlen = 0, .mode = 0555, .child = kern_table,
     .proc_handler = NULL, .strategy = NULL, .extra1 = NULL, .extra2 = NULL},
    {.ctl_name = CTL_VM, .procname = "vm", .data = NULL, .maxlen = 0, .mode = 0555, .child = vm_table,
     .proc_handler = NULL, .strategy = NULL, .extra1 = NULL, .extra2 = NULL},
    {.ctl_name = CTL_FS, .procname = "fs", .data = NULL, .maxlen = 0, .mode = 0555, .child = fs_table,
     .proc_handler = NULL, .strategy = NULL, .extra1 = NULL, .extra2 = NULL},
    {},
};

// Runs a leaf entry. A strategy answers negative for an error, positive when it has done all the
// work, and 0 to have sysctl_data do the copying; the caller sees only 0 or a negative error.
int do_sysctl_strategy(struct ctl_table *table, void __user *oldval, size_t __user *oldlenp, void __user *newval,
                       size_t newlen) {
  // Only the directions asked for are checked, and before the strategy runs, so a refused call has
  // copied nothing.
  int op = 0;
  if (oldval) op |= MAY_READ;
  if (newval) op |= MAY_WRITE;
  if (sysctl_perm(table, op)) return -EPERM;
  if (table->strategy) {
    int rc = table->strategy(table, oldval, oldlenp, newval, newlen);
    if (rc < 0) return rc;
    if (rc > 0) return 0;
  }
  // No strategy, or one that left the copying to us.
  if (table->data && table->maxlen) {
    // Success here is 1, which must not leak out as the system call's result, hence the plain 0
    // below.
    int rc = sysctl_data(table, oldval, oldlenp, newval, newlen);
    if (rc < 0) return rc;
  }
  return 0;
}

// Takes one number of the path per table level. For {CTL_KERN, KERN_CORE_USES_PID} the first pass
// matches "kernel" and moves to kern_table with nlen 1; the second matches core_uses_pid, a leaf,
// and runs it. Numbers left over after a leaf are not looked at.
int parse_table(const int __user *name, int nlen, void __user *oldval, size_t __user *oldlenp, void __user *newval,
                size_t newlen, struct ctl_table *table) {
  for (;;) {
    // The path ended on a directory, which has no value of its own.
    if (!nlen) return -ENOTDIR;
    int n;
    if (get_user(n, name)) return -EFAULT;
    struct ctl_table *t = table;
    for (; t->ctl_name || t->procname; t++) {
      // An entry without a number is reachable by name only; the first test keeps a 0 in the
      // caller's path from matching it.
      if (!t->ctl_name || n != t->ctl_name) continue;
      if (t->child) {
        if (sysctl_perm(t, MAY_EXEC)) return -EPERM;
        break;
      }
      return do_sysctl_strategy(t, oldval, oldlenp, newval, newlen);
    }
    // The loop above ends either at a matched directory or at the empty entry; the latter means no
    // match. do_sysctl takes -ENOTDIR as leave to try the next table.
    if (!t->ctl_name && !t->procname) return -ENOTDIR;
    name++;
    nlen--;
    table = t->child;
  }
}

int do_sysctl(const int __user *name, int nlen, void __user *oldval, size_t __user *oldlenp, void __user *newval,
              size_t newlen) {
  // Accepts 1 to CTL_MAXNAME - 1 numbers.
  if (nlen <= 0 || nlen >= CTL_MAXNAME) return -ENOTDIR;
  // The length is read only to fail early on a bad pointer; the routines that copy read it again.
  if (oldval) {
    size_t old_len;
    if (!oldlenp || sysctl_get_len(&old_len, oldlenp)) return -EFAULT;
  }
  int error = -ENOTDIR;
  // sysctl_head_next releases the header it is given and holds the one it returns, so a loop that
  // runs out owes nothing, while leaving early must release the current header.
  for (struct ctl_table_header *head = sysctl_head_next(NULL); head; head = sysctl_head_next(head)) {
    error = parse_table(name, nlen, oldval, oldlenp, newval, newlen, sysctl_head_table(head));
    // Success and real errors alike end the search; only "not found here" goes on.
    if (error != -ENOTDIR) {
      sysctl_head_finish(head);
      break;
    }
  }
  return error;
}

// The binary interface is deprecated: the first few callers are named in the log.
int deprecated_sysctl_warning(const struct __sysctl_args *args) {
  static int msg_count;
  int name[CTL_MAXNAME];
  int nlen = args->nlen;
  if (nlen < 0 || nlen > CTL_MAXNAME) return -ENOTDIR;
  const int __user *uname = (const int __user *)compat_ptr(args->name);
  for (int i = 0; i < nlen; i++)
    if (get_user(name[i], uname + i)) return -EFAULT;
  // A query for the kernel version is let through without using up one of the five messages.
  if (nlen == 2 && name[0] == CTL_KERN && name[1] == KERN_VERSION) return 0;
  // The counter is shared by all callers; the atomic add gives each its own number, so 1 to 5
  // print.
  if (__atomic_add_fetch(&msg_count, 1, __ATOMIC_RELAXED) <= 5) {
    // The longest number, "-2147483648.", takes 12 characters, so 16 for each leaves room and len
    // stays inside the line. The path {1, 4} reads "1.4.".
    char line[16 * CTL_MAXNAME];
    size_t len = 0;
    for (int i = 0; i < nlen; i++) len += snprintf(line + len, sizeof line - len, "%d.", name[i]);
    // Needed for an empty path, where the loop writes nothing.
    line[len] = 0;
    printk(KERN_INFO "warning: process `%s' used the deprecated sysctl system call with %s\n", current->comm, line);
  }
  return 0;
}

}  // namespace

extern "C" {

EXPORT_SYMBOL(sysctl_get_len);
// The caller's length is a 32-bit word whatever the pointer's type says; copying a wider size_t
// would take in its neighbour. On failure *len is left unset.
int sysctl_get_len(size_t *len, size_t __user *lenp) {
  compat_size_t v;
  if (copy_from_user(&v, lenp, sizeof v)) return -EFAULT;
  *len = v;
  return 0;
}

EXPORT_SYMBOL(sysctl_put_len);
int sysctl_put_len(size_t len, size_t __user *lenp) {
  compat_size_t v = len;
  return copy_to_user(lenp, &v, sizeof v) ? -EFAULT : 0;
}

// The entry's data as the board holds it: a string as its bytes, anything
// else as 32-bit words in the board's order (at most 16 of them).
namespace {
// Returns the bytes filled, which bounds the caller's copies: maxlen 4 gives one word and 4.
size_t board_words(struct ctl_table *table, u8 *buf, size_t room) {
  size_t n = (size_t)table->maxlen / 4;
  if (n > room / 4) n = room / 4;
  for (size_t i = 0; i < n; i++) {
    compat_u32 w = ((const u32 *)table->data)[i];
    memcpy(buf + 4 * i, &w, 4);
  }
  return 4 * n;
}
}  // namespace

EXPORT_SYMBOL(sysctl_data);
int sysctl_data(struct ctl_table *table, void __user *oldval, size_t __user *oldlenp, void __user *newval,
                size_t newlen) {
  if (!table->data || !table->maxlen) return -ENOTDIR;
  const bool bytes = table->proc_handler == proc_dostring;
  u8 buf[64];
  // The buffer starts with the current value, so a write of 2 bytes to an int replaces those two
  // and puts the others back unchanged.
  const size_t size = bytes ? (size_t)table->maxlen : board_words(table, buf, sizeof buf);
  // The old value goes out before the new one comes in, so one call can swap them.
  if (oldval && oldlenp) {
    size_t len;
    if (sysctl_get_len(&len, oldlenp)) return -EFAULT;
    if (len) {
      if (len > size) len = size;
      if (copy_to_user(oldval, bytes ? table->data : buf, len)) return -EFAULT;
      if (sysctl_put_len(len, oldlenp)) return -EFAULT;
    }
  }
  if (newval && newlen) {
    if (newlen > size) newlen = size;
    if (copy_from_user(bytes ? table->data : buf, newval, newlen)) return -EFAULT;
    if (!bytes)
      for (size_t i = 0; i < size / 4; i++) {
        compat_u32 w;
        memcpy(&w, buf + 4 * i, 4);
        ((u32 *)table->data)[i] = w;
      }
  }
  return 1;
}

// A string entry: the old value terminated within the caller's room, the new
// one terminated within the entry's.
EXPORT_SYMBOL(sysctl_string);
int sysctl_string(struct ctl_table *table, void __user *oldval, size_t __user *oldlenp, void __user *newval,
                  size_t newlen) {
  if (!table->data || !table->maxlen) return -ENOTDIR;
  if (oldval && oldlenp) {
    size_t bufsize;
    if (sysctl_get_len(&bufsize, oldlenp)) return -EFAULT;
    if (bufsize) {
      size_t len = strnlen((const char *)table->data, table->maxlen);
      // One byte is kept for the terminator: "core" with room for 3 copies 2 and reads "co"; with
      // room for 10 it copies all 4.
      size_t copied = len >= bufsize ? bufsize - 1 : len;
      if (copy_to_user(oldval, table->data, copied) || put_user((char)0, (char __user *)oldval + copied))
        return -EFAULT;
      // Reports the full length without the terminator, even when the copy was cut short: 4 in
      // both cases.
      if (sysctl_put_len(len, oldlenp)) return -EFAULT;
    }
  }
  if (newval && newlen) {
    size_t len = newlen;
    if (len > (size_t)table->maxlen) len = table->maxlen;
    if (copy_from_user(table->data, newval, len)) return -EFAULT;
    // A value that fills the entry loses its last byte to the terminator; a shorter one is
    // terminated right after its end.
    if (len == (size_t)table->maxlen) len--;
    ((char *)table->data)[len] = 0;
  }
  return 1;
}

// The kern and vm tables, at boot.
void sysctl_tables_init(void) { register_sysctl_table(root_table); }

long sys_sysctl(struct __sysctl_args __user *args) {
  struct __sysctl_args tmp;
  // The arguments are copied once, so the warning and the lookup work from the same pointers and
  // lengths.
  if (copy_from_user(&tmp, args, sizeof tmp)) return -EFAULT;
  int error = deprecated_sysctl_warning(&tmp);
  if (error) return error;
  // Held over the whole lookup and copy; the result goes through error so that the lock is dropped
  // on failure too.
  lock_kernel();
  error = do_sysctl((const int __user *)compat_ptr(tmp.name), tmp.nlen, compat_ptr(tmp.oldval),
                    (size_t __user *)compat_ptr(tmp.oldlenp), compat_ptr(tmp.newval), tmp.newlen);
  unlock_kernel();
  return error;
}

}  // extern "C"
