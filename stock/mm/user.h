#pragma once
// User address spaces: the host-side record of an mm_struct (its page table
// and the lock over its VMA list), shared by mmap.cpp, memory.cpp,
// mprotect.cpp and shmem.cpp. Not for the rest of the kernel.
#include <atomic>
#include <unordered_map>

#include "kernel/host/host.h"
#include "linux/mm.h"

// PTE_COW: a private page shared with another address space since a fork;
// the first store to it copies it (or takes it over when no one else has it).
enum : unsigned { PTE_ANON = 1, PTE_PAGE = 2, PTE_PFN = 4, PTE_COW = 8 };

struct pte {
  unsigned long pfn;
  unsigned kind;
  unsigned long prot;
};

// A new generation for an address space whose map or page table changed.
u64 next_generation(void);

// A reader-writer lock for the map, as cheap for a reader as it can be (every
// user copy and fault takes it): one compare-and-swap in, one atomic
// decrement out. Writers (mmap, munmap, mprotect, fork) are rare and go one
// at a time. Readers come first, as with the host's default reader-writer
// lock: a reader waits only while a writer holds the lock, never for one that
// waits, so a thread may take it again for reading while it reads.
class mm_rwlock {
 public:
  void lock_shared() {
    unsigned s = __atomic_load_n(&word_, __ATOMIC_RELAXED);
    for (;;) {
      if (s & HELD) {
        if (!(s & RWAIT)) {
          if (!__atomic_compare_exchange_n(&word_, &s, s | RWAIT, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
            continue;
          s |= RWAIT;
        }
        host_futex_wait(&word_, s);
        s = __atomic_load_n(&word_, __ATOMIC_RELAXED);
      } else if (__atomic_compare_exchange_n(&word_, &s, s + 1, true, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
        return;
      }
    }
  }
  void unlock_shared() {
    // The last reader out wakes the writer that waits for them.
    if (__atomic_sub_fetch(&word_, 1, __ATOMIC_RELEASE) == WWAIT) host_futex_wake_all(&word_);
  }
  void lock() {
    host_mutex_lock(&writers_);
    unsigned s = __atomic_load_n(&word_, __ATOMIC_RELAXED);
    for (;;) {
      if (!(s & COUNT)) {
        if (__atomic_compare_exchange_n(&word_, &s, HELD, true, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return;
        continue;
      }
      if (!(s & WWAIT)) {
        if (!__atomic_compare_exchange_n(&word_, &s, s | WWAIT, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) continue;
        s |= WWAIT;
      }
      host_futex_wait(&word_, s);
      s = __atomic_load_n(&word_, __ATOMIC_RELAXED);
    }
  }
  void unlock() {
    if (__atomic_exchange_n(&word_, 0u, __ATOMIC_RELEASE) & RWAIT) host_futex_wake_all(&word_);
    host_mutex_unlock(&writers_);
  }

 private:
  // The word: the readers in (COUNT), whether a writer holds the lock (HELD),
  // and who sleeps on the word: a writer waiting for the readers to leave
  // (WWAIT), readers waiting for the writer (RWAIT).
  static constexpr unsigned HELD = 1u << 31, WWAIT = 1u << 30, RWAIT = 1u << 29, COUNT = RWAIT - 1;
  unsigned int word_ = 0;
  struct host_mutex writers_ = HOST_MUTEX_INIT;
};

// Names the calling thread as a map's writer: the address of a thread-local,
// read without a call (the kernel library's thread-locals are static).
inline const void *map_thread_self() {
  __attribute__((tls_model("initial-exec"))) static thread_local char me;
  return &me;
}

struct mm_host {
  std::atomic<u64> generation{next_generation()};
  // The VMA list and the set of mapped ranges: shared for accesses and faults,
  // exclusive for mmap and munmap. The exclusive holder may nest (a driver's
  // mmap calling back into the address space).
  mm_rwlock map_lock;
  std::atomic<const void *> writer{nullptr};  // map_thread_self() of the writer
  int write_depth = 0;
  // The page table itself: faults on two threads may fill it at once.
  struct host_mutex pt_lock = HOST_MUTEX_INIT;
  std::unordered_map<u32, pte> ptes;
};

class map_write_guard {
 public:
  explicit map_write_guard(mm_host *h) : h_(h) {
    if (h_->writer.load(std::memory_order_relaxed) == map_thread_self()) {
      h_->write_depth++;
    } else {
      h_->map_lock.lock();
      h_->writer.store(map_thread_self(), std::memory_order_relaxed);
      h_->write_depth = 1;
      h_->generation.store(next_generation(), std::memory_order_release);
    }
  }
  ~map_write_guard() {
    if (--h_->write_depth == 0) {
      h_->writer.store(nullptr, std::memory_order_relaxed);
      h_->map_lock.unlock();
    }
  }
  map_write_guard(const map_write_guard &) = delete;
  map_write_guard &operator=(const map_write_guard &) = delete;

 private:
  mm_host *h_;
};

class map_read_guard {
 public:
  explicit map_read_guard(mm_host *h) : h_(h) {
    nested_ = h_->writer.load(std::memory_order_relaxed) == map_thread_self();
    if (!nested_) h_->map_lock.lock_shared();
  }
  ~map_read_guard() {
    if (!nested_) h_->map_lock.unlock_shared();
  }
  map_read_guard(const map_read_guard &) = delete;
  map_read_guard &operator=(const map_read_guard &) = delete;

 private:
  mm_host *h_;
  bool nested_;
};

static inline u32 vpn_of(unsigned long addr) { return (u32)(addr >> PAGE_SHIFT); }

struct vm_area_struct *find_vma_locked(struct mm_struct *mm, unsigned long addr);

void link_vma(struct mm_struct *mm, struct vm_area_struct *vma);

bool range_free(struct mm_struct *mm, unsigned long start, unsigned long end);

pgprot_t vm_get_page_prot(unsigned long vm_flags);

// Cuts vma at addr; the new piece is the part below addr when new_below, else the part above.
int split_vma(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long addr, int new_below);

void release_pte(const pte &p);
// Counts an entry in or out of mm's resident pages (delta 1 or -1).
void mm_rss_pte(struct mm_struct *mm, const pte &p, int delta);

// Drops the page-table entries of [start, end).
void zap_range(struct mm_struct *mm, unsigned long start, unsigned long end);

// A mapping's fault handler has no page at that offset (a special mapping's
// empty page list): the access is a bus error.
#define VM_FAULT_SIGBUS_NOPAGE (VM_FAULT_SIGBUS | 0x0100)

// Finds the entry of addr, faulting it in when the VMA can supply it: 0, or
// VM_FAULT_OOM when memory ran out, VM_FAULT_SIGBUS when the page cannot be
// had, VM_FAULT_SIGBUS_NOPAGE when the mapping has none there.
int get_pte(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long addr, int write, pte *out);

int shmem_zero_setup(struct vm_area_struct *vma);
