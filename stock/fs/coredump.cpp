// Core dumps. A thread that takes a signal whose default action dumps core
// first stops every other thread of its process: each gets SIGKILL and parks
// in exit (exit_mm) with its registers final, so that the dump sees the
// memory and every thread's registers at rest. The executable format's core
// writer then runs, and the parked threads go on to their end.

#include <stdio.h>

#include "fs/internal.h"
#include "kernel/host/host.h"
#include "kernel/process.h"
#include "linux/binfmts.h"
#include "linux/completion.h"
#include "linux/elfcore.h"
#include "linux/fs_struct.h"
#include "linux/export.h"
#include "linux/kernel.h"
#include "linux/mm.h"
#include "linux/mutex.h"
#include "linux/resource.h"
#include "linux/sched.h"
#include "linux/time.h"
#include "uapi/asm/fcntl.h"

namespace {

#define CORE_TEMP_SUFFIX ".TEMP_IN_PROGRESS"

// Appends the printf-style piece to the name when all of it fits: false
// when it does not (the name is left as it was).
__attribute__((format(printf, 3, 4))) bool name_append(char **out, char *end, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int rc = vsnprintf(*out, end - *out + 1, fmt, ap);
  va_end(ap);
  if (rc < 0 || rc > end - *out) {
    **out = 0;
    return false;
  }
  *out += rc;
  return true;
}

// Expands core_pattern into corename (CORENAME_MAX_SIZE characters and the
// NUL) by the stock specifiers; returns whether it names a pipe. A file's
// name gets ".<pid>" when the pattern has no %p and core_uses_pid is set,
// then the gz suffix when core files are compressed; a pipe's command line
// gets neither.
int format_corename(char *corename, long signr) {
  const struct cred *cred = current->cred;
  char pattern[CORENAME_MAX_SIZE];
  mutex_lock(&core_pattern_mutex);
  memcpy(pattern, core_pattern, sizeof pattern);
  mutex_unlock(&core_pattern_mutex);
  pattern[CORENAME_MAX_SIZE - 1] = 0;
  const char *pat_ptr = pattern;
  int ispipe = (*pat_ptr == '|');
  char *out_ptr = corename;
  char *const out_end = corename + CORENAME_MAX_SIZE;
  int pid_in_pattern = 0;
  while (*pat_ptr) {
    if (*pat_ptr != '%') {
      if (out_ptr == out_end) goto out;
      *out_ptr++ = *pat_ptr++;
      continue;
    }
    switch (*++pat_ptr) {
      case 0: goto out;
      case '%':
        if (out_ptr == out_end) goto out;
        *out_ptr++ = '%';
        break;
      case 'p':
        pid_in_pattern = 1;
        if (!name_append(&out_ptr, out_end, "%d", current->tgid)) goto out;
        break;
      case 'u':
        if (!name_append(&out_ptr, out_end, "%d", (int)cred->uid)) goto out;
        break;
      case 'g':
        if (!name_append(&out_ptr, out_end, "%d", (int)cred->gid)) goto out;
        break;
      case 's':
        if (!name_append(&out_ptr, out_end, "%ld", signr)) goto out;
        break;
      case 't': {
        struct timeval tv;
        do_gettimeofday(&tv);
        if (!name_append(&out_ptr, out_end, "%lu", (unsigned long)tv.tv_sec)) goto out;
        break;
      }
      case 'h':
        // The board keeps no host name of its own: the kernel's default.
        if (!name_append(&out_ptr, out_end, "%s", "(none)")) goto out;
        break;
      case 'e':
        if (!name_append(&out_ptr, out_end, "%s", current->comm)) goto out;
        break;
      case 'c': {
        unsigned long limit;
        {
          siglock_guard g(current);
          limit = current->signal->rlim[RLIMIT_CORE].rlim_cur;
        }
        if (!name_append(&out_ptr, out_end, "%lu", limit)) goto out;
        break;
      }
      default: break;
    }
    ++pat_ptr;
  }
  if (!ispipe && !pid_in_pattern && READ_ONCE(core_uses_pid) &&
      !name_append(&out_ptr, out_end, ".%d", current->tgid))
    goto out;
  if (!ispipe && READ_ONCE(core_gzip)) name_append(&out_ptr, out_end, ".%s", "gz");
out:
  *out_ptr = 0;
  return ispipe;
}

// The stock checks on an opened core file: one link, a regular file owned
// by the dumping file-system uid, with a write operation. Then it is
// truncated. 0, or the reason it may not be written.
int core_file_checks(struct file *file) {
  struct kstat st;
  int err = (int)vfs_fstat(file, &st);
  if (err) return err;
  if (st.nlink > 1) return -EMLINK;
  if (!S_ISREG(st.mode)) return -EINVAL;
  if (st.uid != current->cred->fsuid) return -EPERM;
  if (!file->f_op || !file->f_op->write) return -EINVAL;
  vnode *n = vnode_of_file(file);
  if (n->kind == VN_HOST) {
    err = host_file_truncate(n->host_fd, 0);
    if (err) return err;
  }
  file->f_pos = 0;
  return 0;
}

// The executable formats the kernel knows. Every program here is of the same
// format; the first on the list (the ELF format, unless one was inserted
// before it) writes the cores.
DEFINE_RWLOCK(binfmt_lock);
LIST_HEAD(formats);

struct linux_binfmt *core_binfmt(void) {
  read_lock(&binfmt_lock);
  struct linux_binfmt *fmt = list_empty(&formats) ? NULL : list_first_entry(&formats, struct linux_binfmt, lh);
  read_unlock(&binfmt_lock);
  return fmt;
}

// Every other thread that still has the address space gets SIGKILL; returns
// how many. siglock held.
int zap_process(struct task_struct *start) {
  struct task_struct *leader = start->group_leader, *t = leader;
  int nr = 0;
  start->signal->flags = SIGNAL_GROUP_EXIT;
  start->signal->group_stop_count = 0;
  do {
    if (t != current && t->mm) {
      t->pending.signal.sig |= sigmask_k(SIGKILL);
      recalc_sigpending_tsk(t);
      signal_wake_up(t, 1);
      nr++;
    }
    t = list_entry(t->thread_group.next, struct task_struct, thread_group);
  } while (t != leader);
  return nr;
}

// -EAGAIN when a group exit or an exec is under way already (its threads
// cannot be stopped for a dump), else the number of threads to wait for.
int zap_threads(struct task_struct *tsk, struct mm_struct *mm, struct core_state *core_state, int exit_code) {
  siglock_guard g(tsk);
  if (signal_group_exit(tsk->signal)) return -EAGAIN;
  tsk->signal->group_exit_code = exit_code;
  int nr = zap_process(tsk);
  // Set with the count, under the lock exit_mm reads it with.
  atomic_set(&core_state->nr_threads, nr);
  mm->core_state = core_state;
  return nr;
}

int coredump_wait(int exit_code, struct core_state *core_state) {
  struct task_struct *tsk = current;
  init_completion(&core_state->startup);
  core_state->dumper.task = tsk;
  core_state->dumper.next = NULL;
  int core_waiters = zap_threads(tsk, tsk->mm, core_state, exit_code);
  if (core_waiters > 0) wait_for_completion(&core_state->startup);
  return core_waiters;
}

// The parked threads go on to their end.
void coredump_finish(struct mm_struct *mm) {
  struct core_thread *curr, *next;
  next = __atomic_load_n(&mm->core_state->dumper.next, __ATOMIC_SEQ_CST);
  while ((curr = next) != NULL) {
    next = curr->next;
    struct task_struct *task = curr->task;
    // Once task is cleared the thread may leave and its record with it.
    get_task_struct(task);
    __atomic_store_n(&curr->task, (struct task_struct *)NULL, __ATOMIC_SEQ_CST);
    wake_up_process(task);
    put_task_struct(task);
  }
  siglock_guard g(current);
  mm->core_state = NULL;
}

}  // namespace

extern "C" {

EXPORT_SYMBOL(register_binfmt);
int register_binfmt(struct linux_binfmt *fmt) {
  if (!fmt) return -EINVAL;
  write_lock(&binfmt_lock);
  list_add_tail(&fmt->lh, &formats);
  write_unlock(&binfmt_lock);
  return 0;
}

// A format that goes before the others (stock's insert_binfmt).
EXPORT_SYMBOL(insert_binfmt);
int insert_binfmt(struct linux_binfmt *fmt) {
  if (!fmt) return -EINVAL;
  write_lock(&binfmt_lock);
  list_add(&fmt->lh, &formats);
  write_unlock(&binfmt_lock);
  return 0;
}

EXPORT_SYMBOL(unregister_binfmt);
void unregister_binfmt(struct linux_binfmt *fmt) {
  write_lock(&binfmt_lock);
  list_del_init(&fmt->lh);
  write_unlock(&binfmt_lock);
}

// A thread of a process whose core is being dumped parks on its way out,
// before it lets go of the address space. tsk is the exiting task.
void exit_mm_core_park(struct task_struct *tsk, struct core_state *core_state) {
  if (tsk != current) {
    // Ended on its behalf (it never ran): nothing to park, only to count.
    if (atomic_dec_and_test(&core_state->nr_threads)) complete(&core_state->startup);
    return;
  }
  struct core_thread self = {.task = tsk, .next = NULL};
  self.next = __atomic_exchange_n(&core_state->dumper.next, &self, __ATOMIC_SEQ_CST);
  if (atomic_dec_and_test(&core_state->nr_threads)) complete(&core_state->startup);
  for (;;) {
    __set_current_state(TASK_UNINTERRUPTIBLE);
    if (!__atomic_load_n(&self.task, __ATOMIC_SEQ_CST)) break;
    schedule();
  }
  __set_current_state(TASK_RUNNING);
}

// Writes the core of the current process for signal signr. exit_code is the
// group's exit code while its threads are stopped. The file is written under
// its name plus ".TEMP_IN_PROGRESS" and takes its name once the writer has
// written it. Returns the writer's result (1 written, a negative errno when a
// write failed part way), 0 when there was nothing to write (no writer,
// another dump of the process under way, not dumpable, a core limit below
// the writer's minimum, a file that could not be made or may not be
// written), or a negative error: -EAGAIN when a group exit is already under way.
int do_coredump(long signr, int exit_code, struct pt_regs *regs) {
  struct task_struct *tsk = current;
  struct mm_struct *mm = tsk->mm;
  struct linux_binfmt *binfmt = core_binfmt();
  struct core_state core_state;
  unsigned long core_limit;
  int retval, dumpable, flag = 0, ispipe;
  uid_t saved_fsuid = 0;
  struct file *file = NULL;
  char corename[CORENAME_MAX_SIZE + 1];
  char tempname[CORENAME_MAX_SIZE + sizeof CORE_TEMP_SUFFIX];

  if (!mm || !binfmt || !binfmt->core_dump) return 0;
  {
    siglock_guard g(tsk);
    core_limit = tsk->signal->rlim[RLIMIT_CORE].rlim_cur;
    dumpable = mm->dumpable;
    // Another thread got here first, or no core may be written.
    if (mm->core_state || !dumpable) return 0;
  }
  // A dump of a process that changed its credentials is root's, and only
  // into a new file (fs.suid_dumpable 2).
  if (dumpable == 2) {
    flag = PPC_O_EXCL;
    saved_fsuid = tsk->cred_store.fsuid;
    tsk->cred_store.fsuid = 0;
  }
  retval = coredump_wait(exit_code, &core_state);
  if (retval < 0) goto fail_creds;
  // The writer's sleeps are not cut short by the group's SIGKILL.
  __atomic_store_n(&tsk->sigpending_flag, 0, __ATOMIC_SEQ_CST);

  retval = 0;
  ispipe = format_corename(corename, signr);
  if (ispipe) {
    // No helper program can be started to take a core on its standard input.
    printk(KERN_WARNING "Core dump to %s pipe failed\n", corename);
    goto fail_unlock;
  }
  if (core_limit < binfmt->min_coredump) goto fail_unlock;
  snprintf(tempname, sizeof tempname, "%s%s", corename, CORE_TEMP_SUFFIX);
  {
    long err = do_filp_open(tempname, PPC_O_CREAT | PPC_O_RDWR | PPC_O_NOFOLLOW | PPC_O_LARGEFILE | flag, 0600,
                            &file);
    if (err) {
      file = NULL;
      printk(KERN_DEBUG "Failed to create core file %s\n", tempname);
      goto fail_unlock;
    }
  }
  if (core_file_checks(file)) goto close_fail;

  retval = binfmt->core_dump(signr, regs, file, core_limit);
  if (retval) {
    siglock_guard g(tsk);
    tsk->signal->group_exit_code |= 0x80;
  }
  filp_close(file, NULL);
  file = NULL;
  if (retval) {
    // The file takes its name once written (a write that failed part way
    // leaves it holding what went before).
    long err = vfs_rename(tempname, corename);
    if (err) printk("Error while renaming file %s as %s\n", tempname, corename);
  } else {
    // Nothing was written into the file made for it (a compressed dump
    // that could not start): it goes, and an earlier core keeps its name.
    vfs_unlink(tempname);
  }
close_fail:
  if (file) filp_close(file, NULL);
fail_unlock:
  coredump_finish(mm);
fail_creds:
  if (dumpable == 2) tsk->cred_store.fsuid = saved_fsuid;
  return retval;
}

}  // extern "C"
