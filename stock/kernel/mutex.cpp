// Sleeping locks: mutexes, semaphores and rw semaphores, each a count guarded
// by a spinlock with a wait queue for its sleepers.
#include "linux/export.h"
#include "linux/mutex.h"
#include "linux/rwsem.h"
#include "linux/sched.h"
#include "linux/semaphore.h"
#include "linux/wait.h"

extern "C" {

EXPORT_SYMBOL(mutex_init);
void mutex_init(struct mutex *lock) {
  atomic_set(&lock->count, 1);
  spin_lock_init(&lock->wait_lock);
  init_waitqueue_head(&lock->wait);
  lock->owner = NULL;
}

// The count is 1 when the mutex is free, 0 when it is held and nobody waits,
// and -1 when it is held and a sleeper may be waiting: only then does an
// unlock wake anybody. A sleeper takes the mutex by setting -1, as it cannot
// know whether others still wait; the last one to take it with the queue
// empty sets 0 back, under the queue's lock, so that no waiter can be added
// between the look and the store.
static int mutex_take(struct mutex *lock, int state) {
  might_sleep();
  // The owner alone is no proof, so the count must also say held. Only the running task stores its
  // own pointer here, so a match cannot come from another task, and relaxed loads suffice.
  if (__atomic_load_n(&lock->owner, __ATOMIC_RELAXED) == current && atomic_read(&lock->count) <= 0) {
    printk(KERN_EMERG "BUG: mutex deadlock: %s/%d takes a mutex it holds\n", current->comm, current->pid);
    BUG();
  }
  int ret = 0;
  if (atomic_cmpxchg(&lock->count, 1, 0) != 1) {
    DEFINE_WAIT(wait);
    for (;;) {
      // Queue before trying: an unlock that comes after the exchange below then finds this task on
      // the queue, and its wake-up is not lost.
      prepare_to_wait_exclusive(&lock->wait, &wait, state);
      // One exchange both tries for the mutex and marks it contended. Say A holds it at 0: B swaps
      // in -1, gets 0 back and sleeps. A's unlock swaps in 1, gets -1 and wakes B, whose next swap
      // returns 1, so B has it.
      if (atomic_xchg(&lock->count, -1) == 1) break;
      if (state == TASK_INTERRUPTIBLE && signal_pending(current)) {
        ret = -EINTR;
        break;
      }
      schedule();
    }
    if (ret) {
      // An unlock may have picked this task just as the signal came; this passes the wake-up on to
      // the next sleeper. The count stays at -1, which at worst costs a wake-up with nobody
      // queued.
      abort_exclusive_wait(&lock->wait, &wait, TASK_NORMAL, NULL);
    } else {
      finish_wait(&lock->wait, &wait);
      unsigned long flags;
      spin_lock_irqsave(&lock->wait.lock, flags);
      if (list_empty(&lock->wait.task_list)) atomic_set(&lock->count, 0);
      spin_unlock_irqrestore(&lock->wait.lock, flags);
    }
  }
  if (!ret) __atomic_store_n(&lock->owner, current, __ATOMIC_RELAXED);
  return ret;
}

EXPORT_SYMBOL(mutex_lock);
void mutex_lock(struct mutex *lock) { mutex_take(lock, TASK_UNINTERRUPTIBLE); }

EXPORT_SYMBOL(mutex_lock_interruptible);
int mutex_lock_interruptible(struct mutex *lock) { return mutex_take(lock, TASK_INTERRUPTIBLE); }

EXPORT_SYMBOL(mutex_trylock);
int mutex_trylock(struct mutex *lock) {
  if (atomic_cmpxchg(&lock->count, 1, 0) != 1) return 0;
  __atomic_store_n(&lock->owner, current, __ATOMIC_RELAXED);
  return 1;
}

EXPORT_SYMBOL(mutex_unlock);
void mutex_unlock(struct mutex *lock) {
  // Cleared before the count is released; afterwards the store could wipe out the pointer the next
  // holder has just written.
  __atomic_store_n(&lock->owner, (struct task_struct *)NULL, __ATOMIC_RELAXED);
  if (atomic_xchg(&lock->count, 1) < 0) __wake_up(&lock->wait, TASK_NORMAL, 1, NULL);
}

EXPORT_SYMBOL(mutex_is_locked);
int mutex_is_locked(struct mutex *lock) { return atomic_read(&lock->count) != 1; }

EXPORT_SYMBOL(sema_init);
void sema_init(struct semaphore *sem, int val) {
  spin_lock_init(&sem->lock);
  sem->count = val;
  init_waitqueue_head(&sem->wait);
}

// Takes one unit if there is one, without sleeping. Each path that lowers the count comes through
// here, so it never takes the count below zero.
static int sem_try(struct semaphore *sem) {
  unsigned long flags;
  int ok = 0;
  spin_lock_irqsave(&sem->lock, flags);
  if (sem->count > 0) {
    sem->count--;
    ok = 1;
  }
  spin_unlock_irqrestore(&sem->lock, flags);
  return ok;
}

// Returns 0 with a unit taken, -EINTR on a signal (interruptible sleeps only) or -ETIME once the
// timeout, in jiffies, runs out.
static int sem_down(struct semaphore *sem, int state, long timeout) {
  if (sem_try(sem)) return 0;
  int ret = 0;
  DEFINE_WAIT(wait);
  for (;;) {
    prepare_to_wait_exclusive(&sem->wait, &wait, state);
    if (sem_try(sem)) break;
    if (state == TASK_INTERRUPTIBLE && signal_pending(current)) {
      ret = -EINTR;
      break;
    }
    if (timeout == MAX_SCHEDULE_TIMEOUT) {
      schedule();
    } else {
      // The jiffies left carry over to the next round, so early wake-ups do not lengthen the wait.
      // At 0 there is one last try, as an up may have come with the expiry.
      timeout = schedule_timeout(timeout);
      if (!timeout && !sem_try(sem)) {
        ret = -ETIME;
        break;
      }
      if (!timeout) break;
    }
  }
  if (ret)
    abort_exclusive_wait(&sem->wait, &wait, TASK_NORMAL, NULL);
  else
    finish_wait(&sem->wait, &wait);
  return ret;
}

EXPORT_SYMBOL(down);
void down(struct semaphore *sem) { sem_down(sem, TASK_UNINTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT); }
EXPORT_SYMBOL(down_interruptible);
int down_interruptible(struct semaphore *sem) { return sem_down(sem, TASK_INTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT); }
// The result is inverted against mutex_trylock: 0 means the unit was taken, 1 that there was none.
EXPORT_SYMBOL(down_trylock);
int down_trylock(struct semaphore *sem) { return !sem_try(sem); }
EXPORT_SYMBOL(down_timeout);
int down_timeout(struct semaphore *sem, long j) { return sem_down(sem, TASK_UNINTERRUPTIBLE, j); }

EXPORT_SYMBOL(up);
void up(struct semaphore *sem) {
  unsigned long flags;
  spin_lock_irqsave(&sem->lock, flags);
  sem->count++;
  spin_unlock_irqrestore(&sem->lock, flags);
  // The count is raised before the wake-up, so the woken task can find the unit. It is not
  // reserved for that task: another may take it first, and the sleeper then queues again.
  __wake_up(&sem->wait, TASK_NORMAL, 1, NULL);
}

EXPORT_SYMBOL(init_rwsem);
void init_rwsem(struct rw_semaphore *sem) {
  spin_lock_init(&sem->lock);
  sem->activity = 0;
  init_waitqueue_head(&sem->wait);
}

static int rwsem_try(struct rw_semaphore *sem, int write) {
  unsigned long flags;
  int ok = 0;
  spin_lock_irqsave(&sem->lock, flags);
  // Activity is -1 with a writer inside, 0 when free, and otherwise the number of readers. At 2, a
  // reader enters and makes it 3, while a writer waits for 0. Waiting writers do not hold back new
  // readers.
  if (write ? sem->activity == 0 : sem->activity >= 0) {
    sem->activity = write ? -1 : sem->activity + 1;
    ok = 1;
  }
  spin_unlock_irqrestore(&sem->lock, flags);
  return ok;
}

EXPORT_SYMBOL(down_read);
void down_read(struct rw_semaphore *sem) { wait_event(sem->wait, rwsem_try(sem, 0)); }
EXPORT_SYMBOL(down_write);
void down_write(struct rw_semaphore *sem) { wait_event(sem->wait, rwsem_try(sem, 1)); }

EXPORT_SYMBOL(up_read);
void up_read(struct rw_semaphore *sem) {
  unsigned long flags;
  spin_lock_irqsave(&sem->lock, flags);
  sem->activity--;
  spin_unlock_irqrestore(&sem->lock, flags);
  // Readers and writers share one queue, so all are woken and each retries in rwsem_try; a writer
  // woken while readers remain sleeps again.
  wake_up_all(&sem->wait);
}

EXPORT_SYMBOL(up_write);
void up_write(struct rw_semaphore *sem) {
  unsigned long flags;
  spin_lock_irqsave(&sem->lock, flags);
  sem->activity = 0;
  spin_unlock_irqrestore(&sem->lock, flags);
  wake_up_all(&sem->wait);
}

}  // extern "C"
