// The host seam (host.h): futexes and POSIX threads. A host lock is a futex
// word kept bare in the C record: one compare-and-swap in and one exchange out
// while nobody waits (0 free, 1 held, 2 held and waited for).
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>

#include "kernel/host/host.h"

typedef unsigned int u32;

namespace {

long futex(u32 *word, int op, u32 val) { return syscall(SYS_futex, word, op, val, nullptr, nullptr, 0); }

static_assert(alignof(struct host_mutex) >= std::atomic_ref<u32>::required_alignment,
              "a host lock's word is taken atomically in place");

// Marks the word waited for and sleeps on it until an unlock finds it free;
// c is what the failed compare-and-swap saw.
__attribute__((noinline)) void word_lock_slow(u32 &word, u32 c) {
  std::atomic_ref<u32> w(word);
  if (c != 2) c = w.exchange(2, std::memory_order_acquire);
  while (c) {
    futex(&word, FUTEX_WAIT_PRIVATE, 2);
    c = w.exchange(2, std::memory_order_acquire);
  }
}

inline void word_lock(u32 &word) {
  u32 c = 0;
  if (!std::atomic_ref<u32>(word).compare_exchange_strong(c, 1, std::memory_order_acquire,
                                                          std::memory_order_relaxed))
    word_lock_slow(word, c);
}

inline void word_unlock(u32 &word) {
  if (std::atomic_ref<u32>(word).exchange(0, std::memory_order_release) == 2) futex(&word, FUTEX_WAKE_PRIVATE, 1);
}

}  // namespace

struct host_thread {
  pthread_t id;
  void (*fn)(void *);
  void *arg;
  u32 state;  // THREAD_*
};

enum { THREAD_RUNNING, THREAD_DETACHED, THREAD_ENDED };

extern "C" {

void host_mutex_lock(struct host_mutex *m) { word_lock(m->word); }

void host_mutex_unlock(struct host_mutex *m) { word_unlock(m->word); }

// The calling thread's identity: the address of a thread-local byte.
static const void *host_thread_self(void) {
  __attribute__((tls_model("initial-exec"))) static thread_local char me;
  return &me;
}

void host_mutex_recursive_lock(struct host_mutex_recursive *m) {
  const void *self = host_thread_self();
  // Only the holder itself can find its own identity there.
  if (__atomic_load_n(&m->owner, __ATOMIC_RELAXED) == self) {
    m->depth++;
    return;
  }
  host_mutex_lock(&m->m);
  __atomic_store_n(&m->owner, self, __ATOMIC_RELAXED);
  m->depth = 1;
}

void host_mutex_recursive_unlock(struct host_mutex_recursive *m) {
  if (--m->depth) return;
  __atomic_store_n(&m->owner, (const void *)nullptr, __ATOMIC_RELAXED);
  host_mutex_unlock(&m->m);
}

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

void *host_reserve(unsigned long size, int access) {
  void *p = mmap(nullptr, size, access == HOST_MEM_RW ? PROT_READ | PROT_WRITE : PROT_NONE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void host_exit(int code) { _exit(code); }

}  // extern "C"
