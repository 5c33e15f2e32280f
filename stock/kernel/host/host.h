#pragma once
// The host under the board's kernel, in one seam: host threads, short host
// locks, sleeping and waking on a word, the calling thread's identity. The
// kernel above (tasks and schedule(), wait queues, the CPU slots, spinlocks,
// timers, the settle and the clock) reaches the host through these calls only;
// thread-local data is the language's. It needs no kernel header.

#ifdef __cplusplus
extern "C" {
#endif

// A short lock of the host, never held across a sleep of the board.
struct host_mutex {
  unsigned int word;  // 0 free, 1 held, 2 held and waited for
};
#define HOST_MUTEX_INIT {0}
void host_mutex_lock(struct host_mutex *m);
void host_mutex_unlock(struct host_mutex *m);

// A condition waited for under a host_mutex; a wait may end spuriously.
struct host_cond {
  unsigned int seq;
};
void host_cond_wait(struct host_cond *c, struct host_mutex *m);
void host_cond_broadcast(struct host_cond *c);

// Sleeps while *word holds val (or until woken); wakes every sleeper on word.
void host_futex_wait(unsigned int *word, unsigned int val);
void host_futex_wake_all(unsigned int *word);

// Host threads. host_thread_start: NULL when the host makes no more. A
// thread is joined or detached (it is reaped as it ends) once, which lets
// the handle go.
struct host_thread;
struct host_thread *host_thread_start(void (*fn)(void *), void *arg);
void host_thread_join(struct host_thread *t);
void host_thread_detach(struct host_thread *t);
void host_yield(void);
// The process's own main thread (it ends only with the process).
int host_is_main_thread(void);

#ifdef __cplusplus
}

// A host_mutex held for a scope.
class host_mutex_guard {
 public:
  explicit host_mutex_guard(struct host_mutex *m) : m_(m) { host_mutex_lock(m_); }
  ~host_mutex_guard() {
    if (m_) host_mutex_unlock(m_);
  }
  host_mutex_guard(const host_mutex_guard &) = delete;
  host_mutex_guard &operator=(const host_mutex_guard &) = delete;
  void unlock() {
    host_mutex_unlock(m_);
    m_ = nullptr;
  }

 private:
  struct host_mutex *m_;
};

// A process-lifetime object of the kernel, built in place in static storage
// and never destroyed, as a kernel's are: board threads may still run while
// the process's static destructors do at exit, and must find it whole.
template <class T>
union never_destroyed {
  T v;
  constexpr never_destroyed() : v() {}
  ~never_destroyed() {}
};
#endif
