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

// A host_mutex its holder may take again (the host thread owning it counts
// its depth); it lets go when the outermost holder unlocks.
struct host_mutex_recursive {
  struct host_mutex m;
  const void *owner;  // the holding thread, or NULL
  unsigned int depth;
};
#define HOST_MUTEX_RECURSIVE_INIT {HOST_MUTEX_INIT, 0, 0}
void host_mutex_recursive_lock(struct host_mutex_recursive *m);
void host_mutex_recursive_unlock(struct host_mutex_recursive *m);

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

// Host memory reserved for the process's life: it reads as zero and costs
// nothing until written. HOST_MEM_NONE reserves address space no access may
// touch; HOST_MEM_RW memory to read and write. NULL when the host has none.
enum { HOST_MEM_NONE = 0, HOST_MEM_RW = 1 };
void *host_reserve(unsigned long size, int access);

// The name of the function of the kernel or a module at addr into buf (the
// object and offset when it has none); -ENOENT, buf untouched, when no loaded
// object holds addr.
int host_symbol_name(const void *addr, char *buf, unsigned long size);
// The calling thread's return addresses, innermost first: how many.
int host_backtrace(void **addrs, int max);

// Shared objects of the host (the kernel, the machine, the modules).
// host_object_base: the start of the mapping of the object holding addr, NULL
// when none does. host_object_open maps an object with global scope, binding
// every symbol now (NULL on failure, host_object_error says why);
// host_object_symbol looks a name up in one object, or with a NULL handle in
// every object mapped; host_object_mapped: 1 while the object at path is.
const void *host_object_base(const void *addr);
void *host_object_open(const char *path);
const char *host_object_error(void);
void *host_object_symbol(void *handle, const char *name);
void host_object_close(void *handle);
int host_object_mapped(const char *path);
// Reads the ELF file at path for the module loader: each string of its
// .modinfo section to modinfo, each undefined global dynamic symbol to
// undefined. 0, -ENOENT (no file) or -ENOEXEC (not an object of this host).
int host_module_file_read(const char *path, void (*modinfo)(void *ctx, const char *s, unsigned long n),
                          void (*undefined)(void *ctx, const char *name), void *ctx);

// Files of the host (the folder behind the board's "/"): host descriptors,
// symbolic links never followed, 0 or a count or a descriptor or -errno.
// A mode is the host's, which is the kernel's (S_IFMT and the permissions).
struct host_stat {
  unsigned long long dev, ino, blocks;
  long long size;
  unsigned int mode, nlink;
};
enum {
  HOST_OPEN_READ = 0,
  HOST_OPEN_WRITE = 1,
  HOST_OPEN_RDWR = 2,
  HOST_OPEN_ACCMODE = 3,
  HOST_OPEN_DIR = 4,     // a directory, for reading
  HOST_OPEN_CREATE = 8,  // a new file (none of that name may exist)
  HOST_OPEN_TRUNC = 16,
};
int host_dir_open(const char *path);
int host_file_openat(int dfd, const char *name, int how, unsigned int mode);
void host_file_close(int fd);
int host_file_stat(int fd, struct host_stat *st);
int host_file_statat(int dfd, const char *name, struct host_stat *st);
int host_file_chmod(int fd, unsigned int mode);
long host_file_pread(int fd, void *buf, unsigned long count, long long pos);
long host_file_pwrite(int fd, const void *buf, unsigned long count, long long pos);
int host_file_truncate(int fd, long long length);
// Removes the name of a file (not a directory) from the directory at dfd.
int host_file_unlinkat(int dfd, const char *name);
// Moves a name from one directory to another, replacing what the new name held.
int host_file_renameat(int olddfd, const char *oldname, int newdfd, const char *newname);
// Each entry of the directory open at fd but "." and "..", from its start.
int host_dir_list(int fd, void (*entry)(void *ctx, const char *name, unsigned long long ino, unsigned int type),
                  void *ctx);

// The next board's process (host/restart.cpp). Before the first boot, a
// standby process is forked that waits for the word to boot the board after a
// reset; both share a memory file that will hold the state the reset kept.
// Returns the standby's pid in this process; in the standby, 0 once the word
// came (*state_fd is the memory file), or it ends at once (exit 0) when this
// process ended without a reset. -errno when it could not be made.
int host_restart_standby(int *state_fd);
// The memory file the standby shares (-1 when there is none).
int host_restart_state_fd(void);
// The word to the standby: the memory file is complete. 0 or -errno.
int host_restart_go(void);
// Waits for the standby to end: its exit status (0-255), or -errno.
int host_restart_wait(void);

// Ends the process at once, with no exit handlers run.
void host_exit(int code) __attribute__((noreturn));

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

// A host_mutex_recursive held for a scope.
class host_mutex_recursive_guard {
 public:
  explicit host_mutex_recursive_guard(struct host_mutex_recursive *m) : m_(m) { host_mutex_recursive_lock(m_); }
  ~host_mutex_recursive_guard() { host_mutex_recursive_unlock(m_); }
  host_mutex_recursive_guard(const host_mutex_recursive_guard &) = delete;
  host_mutex_recursive_guard &operator=(const host_mutex_recursive_guard &) = delete;

 private:
  struct host_mutex_recursive *m_;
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
