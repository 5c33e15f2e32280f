// poll: the driver's poll methods, with a wait on every queue they name.
#include <deque>
#include <vector>

#include "fs/internal.h"
#include "linux/poll.h"
#include "linux/sched.h"
#include "linux/syscalls.h"
#include "linux/uaccess.h"

// Checks a set of descriptors and sleeps until one is ready, the time runs out or a signal comes.
// sys_poll scans the set through do_pollfd; on the first scan the files' poll methods can call
// back into pollwait, which hangs an entry on the queue named. A wakeup reaches pollwake, which
// sets the shared triggered flag and wakes the task for another scan. poll_freewait must unhook
// the entries before sys_poll's table goes.
#define DEFAULT_POLLMASK (POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM)

namespace {

struct poll_table_entry {
  struct file *filp;
  unsigned long key;
  wait_queue_t wait;
  wait_queue_head_t *wait_address;
};

struct poll_wqueues;

// What the poll methods see: the table, with the way back to its owner.
struct poll_table_owned {
  // Stays first: pollwait casts the poll_table pointer back to the whole struct.
  poll_table pt;
  poll_wqueues *owner;
};

struct poll_wqueues {
  poll_table_owned table;
  // A deque, since the wait queues link to the entries in place and adding one must not move the
  // earlier ones.
  std::deque<poll_table_entry> entries;
  struct task_struct *polling_task;
  int triggered;
  int error;
};

int pollwake(wait_queue_t *wait, unsigned mode, int sync, void *key) {
  poll_table_entry *entry = container_of(wait, poll_table_entry, wait);
  // A keyed wakeup for other events is ignored, say POLLOUT when the entry asks for POLLIN; one
  // without a key gets through.
  if (key && !((unsigned long)key & entry->key)) return 0;
  poll_wqueues *pwq = (poll_wqueues *)wait->private_;
  __atomic_store_n(&pwq->triggered, 1, __ATOMIC_SEQ_CST);
  return wake_up_state(pwq->polling_task, mode);
}

void pollwait(struct file *filp, wait_queue_head_t *wait_address, poll_table *p) {
  poll_wqueues *pwq = ((poll_table_owned *)p)->owner;
  pwq->entries.emplace_back();
  poll_table_entry *entry = &pwq->entries.back();
  get_file(filp);
  entry->filp = filp;
  entry->wait_address = wait_address;
  entry->key = p->key;
  entry->wait.flags = 0;
  entry->wait.private_ = pwq;
  entry->wait.func = pollwake;
  INIT_LIST_HEAD(&entry->wait.task_list);
  add_wait_queue(wait_address, &entry->wait);
}

void poll_freewait(poll_wqueues *pwq) {
  for (auto &e : pwq->entries) {
    remove_wait_queue(e.wait_address, &e.wait);
    fput(e.filp);
  }
  pwq->entries.clear();
}

// A negative fd yields 0 and is passed over, while one that is not open yields POLLNVAL and so
// counts as ready.
unsigned int do_pollfd(struct pollfd *pollfd, poll_table *pwait) {
  unsigned int mask = 0;
  int fd = pollfd->fd;
  if (fd >= 0) {
    struct file *file = fget(fd);
    mask = POLLNVAL;
    if (file) {
      mask = DEFAULT_POLLMASK;
      if (file->f_op && file->f_op->poll) {
        if (pwait) pwait->key = (unsigned short)pollfd->events | POLLERR | POLLHUP;
        mask = file->f_op->poll(file, pwait);
      }
      mask &= (unsigned short)pollfd->events | POLLERR | POLLHUP;
      fput(file);
    }
  }
  pollfd->revents = (short)mask;
  return mask;
}

}  // namespace

long sys_poll(struct pollfd __user *ufds, unsigned int nfds, long timeout_msecs) {
  if (nfds > 1024) return -EINVAL;
  std::vector<struct pollfd> fds(nfds);
  if (nfds && copy_from_user(fds.data(), ufds, nfds * sizeof(struct pollfd))) return -EFAULT;

  poll_wqueues table;
  table.table.pt.qproc = pollwait;
  table.table.pt.key = ~0UL;
  table.table.owner = &table;
  table.polling_task = current;
  table.triggered = 0;
  table.error = 0;

  long timeout = timeout_msecs < 0 ? MAX_SCHEDULE_TIMEOUT
                 : timeout_msecs == 0 ? 0
                                      : (long)msecs_to_jiffies((unsigned int)min(timeout_msecs, (long)INT_MAX));
  poll_table *pt = &table.table.pt;
  int timed_out = 0;
  long count = 0;
  if (timeout == 0) {
    pt = NULL;
    timed_out = 1;
  }
  for (;;) {
    for (auto &pfd : fds) {
      if (do_pollfd(&pfd, pt)) {
        count++;
        // One ready file rules out sleeping, so the later ones need no wait entries.
        pt = NULL;
      }
    }
    // Every waiter is registered after the first pass.
    pt = NULL;
    if (!count) {
      count = table.error;
      if (signal_pending(current)) count = -EINTR;
    }
    if (count || timed_out) break;
    // The state is set before the flag is read, and pollwake stores the flag before waking, so a
    // wakeup between scan and sleep is not lost.
    set_current_state(TASK_INTERRUPTIBLE);
    if (!__atomic_load_n(&table.triggered, __ATOMIC_SEQ_CST)) {
      timeout = schedule_timeout(timeout);
      if (!timeout) timed_out = 1;
    }
    __set_current_state(TASK_RUNNING);
    // Cleared before the next scan, so that a wakeup during that scan still prevents the sleep
    // after it.
    __atomic_store_n(&table.triggered, 0, __ATOMIC_SEQ_CST);
  }
  poll_freewait(&table);
  if (count < 0) return count;
  for (unsigned int i = 0; i < nfds; i++)
    if (put_user(fds[i].revents, &ufds[i].revents)) return -EFAULT;
  return count;
}
