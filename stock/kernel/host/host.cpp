// The host seam (host.h): futexes and POSIX threads. A host lock is the
// machine's lock word (hw/lock.h), kept bare in the C record.
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "hw/lock.h"
#include "kernel/host/host.h"

typedef unsigned int u32;

namespace {

long futex(u32 *word, int op, u32 val) { return syscall(SYS_futex, word, op, val, nullptr, nullptr, 0); }

static_assert(alignof(struct host_mutex) >= std::atomic_ref<hw::u32>::required_alignment,
              "a host lock's word is taken atomically in place");

}  // namespace

struct host_thread {
  pthread_t id;
  void (*fn)(void *);
  void *arg;
  u32 state;  // THREAD_*
};

enum { THREAD_RUNNING, THREAD_DETACHED, THREAD_ENDED };

extern "C" {

void host_mutex_lock(struct host_mutex *m) { hw::word_lock(m->word); }

void host_mutex_unlock(struct host_mutex *m) { hw::word_unlock(m->word); }

void host_cond_wait(struct host_cond *c, struct host_mutex *m) {
  u32 seq = __atomic_load_n(&c->seq, __ATOMIC_SEQ_CST);
  host_mutex_unlock(m);
  futex(&c->seq, FUTEX_WAIT_PRIVATE, seq);
  host_mutex_lock(m);
}

void host_cond_broadcast(struct host_cond *c) {
  __atomic_add_fetch(&c->seq, 1, __ATOMIC_SEQ_CST);
  futex(&c->seq, FUTEX_WAKE_PRIVATE, INT_MAX);
}

void host_futex_wait(u32 *word, u32 val) { futex(word, FUTEX_WAIT_PRIVATE, val); }

void host_futex_wake_all(u32 *word) { futex(word, FUTEX_WAKE_PRIVATE, INT_MAX); }

static void *host_thread_main(void *p) {
  struct host_thread *t = (struct host_thread *)p;
  t->fn(t->arg);
  // Detached: nobody else holds the record any more.
  if (__atomic_exchange_n(&t->state, THREAD_ENDED, __ATOMIC_ACQ_REL) == THREAD_DETACHED) free(t);
  return nullptr;
}

struct host_thread *host_thread_start(void (*fn)(void *), void *arg) {
  struct host_thread *t = (struct host_thread *)malloc(sizeof *t);
  if (!t) return nullptr;
  t->fn = fn;
  t->arg = arg;
  t->state = THREAD_RUNNING;
  if (pthread_create(&t->id, nullptr, host_thread_main, t)) {
    free(t);
    return nullptr;
  }
  return t;
}

void host_thread_join(struct host_thread *t) {
  pthread_join(t->id, nullptr);
  free(t);
}

void host_thread_detach(struct host_thread *t) {
  pthread_detach(t->id);
  // A thread still running lets its record go as it ends.
  if (__atomic_exchange_n(&t->state, THREAD_DETACHED, __ATOMIC_ACQ_REL) == THREAD_ENDED) free(t);
}

void host_yield(void) { sched_yield(); }

int host_is_main_thread(void) { return getpid() == (pid_t)syscall(SYS_gettid); }

}  // extern "C"
