// Process address spaces: a 32-bit user space below TASK_SIZE described by a
// sorted list of VMAs, and a page table kept on the host side (virtual page ->
// page frame). Anonymous memory is zero-filled on first touch; device mappings
// are filled by the driver's mmap (remap_pfn_range, vm_insert_page) or by its
// fault handler. A frame beyond RAM is MMIO: user loads and stores to it become
// bus cycles on the machine.
#include <atomic>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "hw/machine.h"
#include "internal.h"
#include "kernel/internal.h"
#include "linux/err.h"
#include "linux/export.h"
#include "linux/fs.h"
#include "linux/kernel.h"
#include "linux/mm.h"
#include "linux/mman.h"
#include "linux/rwsem.h"
#include "linux/sched.h"
#include "linux/slab.h"
#include "kernel/process.h"

#include <map>


#ifndef FAULT_FLAG_WRITE
#define FAULT_FLAG_WRITE 0x01
#endif

// Where mmap searches downward from, and the lowest address it hands out.
#define MMAP_BASE 0x48000000UL
#define MMAP_MIN_ADDR 0x00010000UL
// The top two pages of user space are kept for the page shared with every process.
#define USER_MMAP_TOP 0xbfffe000UL

namespace {

// PTE_COW: a private page shared with another address space since a fork;
// the first store to it copies it (or takes it over when no one else has it).
enum : unsigned { PTE_ANON = 1, PTE_PAGE = 2, PTE_PFN = 4, PTE_COW = 8 };

struct pte {
  unsigned long pfn;
  unsigned kind;
  unsigned long prot;
};

// Each change to an address space's map or page table gives it a new
// generation, unique over all address spaces: a translation remembered under
// an older one is not used again.
std::atomic<u64> mm_generations{0};
u64 next_generation() { return mm_generations.fetch_add(1, std::memory_order_relaxed) + 1; }

}  // namespace

struct mm_host {
  std::atomic<u64> generation{next_generation()};
  // The VMA list and the set of mapped ranges: shared for accesses and faults,
  // exclusive for mmap and munmap. The exclusive holder may nest (a driver's
  // mmap calling back into the address space).
  std::shared_mutex map_lock;
  std::atomic<std::thread::id> writer{};
  int write_depth = 0;
  // The page table itself: faults on two threads may fill it at once.
  std::mutex pt_lock;
  std::unordered_map<u32, pte> ptes;
};

namespace {

class map_write_guard {
 public:
  explicit map_write_guard(mm_host *h) : h_(h) {
    if (h_->writer.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
      h_->write_depth++;
    } else {
      h_->map_lock.lock();
      h_->writer.store(std::this_thread::get_id(), std::memory_order_relaxed);
      h_->write_depth = 1;
      h_->generation.store(next_generation(), std::memory_order_release);
    }
  }
  ~map_write_guard() {
    if (--h_->write_depth == 0) {
      h_->writer.store(std::thread::id(), std::memory_order_relaxed);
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
    nested_ = h_->writer.load(std::memory_order_relaxed) == std::this_thread::get_id();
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

inline u32 vpn_of(unsigned long addr) { return (u32)(addr >> PAGE_SHIFT); }

struct vm_area_struct *find_vma_locked(struct mm_struct *mm, unsigned long addr) {
  for (struct vm_area_struct *v = mm->mmap; v; v = v->vm_next)
    if (addr < v->vm_end) return v;
  return NULL;
}

void link_vma(struct mm_struct *mm, struct vm_area_struct *vma) {
  struct vm_area_struct **pp = &mm->mmap;
  while (*pp && (*pp)->vm_start < vma->vm_start) pp = &(*pp)->vm_next;
  vma->vm_next = *pp;
  *pp = vma;
  mm->map_count++;
}

bool range_free(struct mm_struct *mm, unsigned long start, unsigned long end) {
  struct vm_area_struct *v = find_vma_locked(mm, start);
  return !v || v->vm_start >= end;
}

void release_pte(const pte &p) {
  if (p.kind & (PTE_ANON | PTE_PAGE)) put_page(pfn_to_page(p.pfn));
}

// Drops the page-table entries of [start, end).
void zap_range(struct mm_struct *mm, unsigned long start, unsigned long end) {
  mm_host *h = mm->host;
  std::lock_guard<std::mutex> g(h->pt_lock);
  h->generation.store(next_generation(), std::memory_order_release);
  unsigned long pages = (end - start) >> PAGE_SHIFT;
  if (pages <= h->ptes.size()) {
    for (unsigned long a = start; a < end; a += PAGE_SIZE) {
      auto it = h->ptes.find(vpn_of(a));
      if (it == h->ptes.end()) continue;
      release_pte(it->second);
      h->ptes.erase(it);
    }
  } else {
    u32 first = vpn_of(start), last = vpn_of(end);
    for (auto it = h->ptes.begin(); it != h->ptes.end();) {
      if (it->first >= first && it->first < last) {
        release_pte(it->second);
        it = h->ptes.erase(it);
      } else {
        ++it;
      }
    }
  }
}

pgprot_t vm_get_page_prot(unsigned long vm_flags) {
  if (!(vm_flags & (VM_READ | VM_WRITE | VM_EXEC))) return __pgprot(_PAGE_PRESENT);
  unsigned long prot = _PAGE_PRESENT | _PAGE_USER;
  // A private writable mapping is copy-on-write: read-only in the page table.
  if ((vm_flags & (VM_SHARED | VM_WRITE)) == (VM_SHARED | VM_WRITE)) prot |= _PAGE_RW;
  return __pgprot(prot);
}

void remove_vma(struct vm_area_struct *vma) {
  if (vma->vm_ops && vma->vm_ops->close) vma->vm_ops->close(vma);
  if (vma->vm_file) fput(vma->vm_file);
  kfree(vma);
}

// Cuts vma at addr; the new piece is the part below addr when new_below, else the part above.
int split_vma(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long addr, int new_below) {
  struct vm_area_struct *n = (struct vm_area_struct *)kmalloc(sizeof(*n), GFP_KERNEL);
  if (!n) return -ENOMEM;
  *n = *vma;
  if (new_below) {
    n->vm_end = addr;
  } else {
    n->vm_start = addr;
    n->vm_pgoff += (addr - vma->vm_start) >> PAGE_SHIFT;
  }
  if (n->vm_file) get_file(n->vm_file);
  if (n->vm_ops && n->vm_ops->open) n->vm_ops->open(n);
  if (new_below) {
    vma->vm_pgoff += (addr - vma->vm_start) >> PAGE_SHIFT;
    vma->vm_start = addr;
  } else {
    vma->vm_end = addr;
  }
  // Unlink and relink both: the list stays sorted by start.
  struct vm_area_struct **pp = &mm->mmap;
  while (*pp != vma) pp = &(*pp)->vm_next;
  *pp = vma->vm_next;
  mm->map_count--;
  link_vma(mm, vma);
  link_vma(mm, n);
  return 0;
}

int munmap_locked(struct mm_struct *mm, unsigned long start, size_t len) {
  if ((start & ~PAGE_MASK) || start > TASK_SIZE || len > TASK_SIZE - start) return -EINVAL;
  len = PAGE_ALIGN(len);
  if (len == 0) return -EINVAL;
  unsigned long end = start + len;

  struct vm_area_struct *vma = find_vma_locked(mm, start);
  if (!vma || vma->vm_start >= end) return 0;

  if (start > vma->vm_start) {
    int err = split_vma(mm, vma, start, 0);
    if (err) return err;
  }
  struct vm_area_struct *last = find_vma_locked(mm, end);
  if (last && end > last->vm_start) {
    int err = split_vma(mm, last, end, 1);
    if (err) return err;
  }

  // Detach every VMA now inside [start, end), then tear them down.
  struct vm_area_struct *detached = NULL, **tail = &detached;
  struct vm_area_struct **pp = &mm->mmap;
  while (*pp) {
    struct vm_area_struct *v = *pp;
    if (v->vm_start >= start && v->vm_end <= end) {
      *pp = v->vm_next;
      v->vm_next = NULL;
      *tail = v;
      tail = &v->vm_next;
      mm->map_count--;
      mm->total_vm -= (v->vm_end - v->vm_start) >> PAGE_SHIFT;
    } else {
      pp = &v->vm_next;
    }
  }
  for (struct vm_area_struct *v = detached; v; v = v->vm_next) zap_range(mm, v->vm_start, v->vm_end);
  while (detached) {
    struct vm_area_struct *v = detached;
    detached = v->vm_next;
    remove_vma(v);
  }
  return 0;
}

long get_unmapped_area(struct mm_struct *mm, unsigned long addr, unsigned long len, unsigned long flags) {
  if (flags & PPC_MAP_FIXED) {
    if (addr & ~PAGE_MASK) return -EINVAL;
    if (len > TASK_SIZE || addr > TASK_SIZE - len) return -ENOMEM;
    return (long)addr;
  }
  if (len > USER_MMAP_TOP - MMAP_MIN_ADDR) return -ENOMEM;
  if (addr) {
    addr = PAGE_ALIGN(addr);
    if (addr >= MMAP_MIN_ADDR && addr <= USER_MMAP_TOP - len && range_free(mm, addr, addr + len))
      return (long)addr;
  }
  unsigned long base = mm->mmap_base ? mm->mmap_base : MMAP_BASE;
  // Top-down below the mmap base: the highest gap that fits.
  unsigned long best = 0;
  unsigned long prev_end = 0;
  for (struct vm_area_struct *v = mm->mmap;; v = v->vm_next) {
    unsigned long gap_start = max(prev_end, MMAP_MIN_ADDR);
    unsigned long gap_end = min(v ? v->vm_start : USER_MMAP_TOP, base);
    if (gap_end > gap_start && gap_end - gap_start >= len) best = gap_end - len;
    if (!v) break;
    prev_end = v->vm_end;
  }
  if (best) return (long)best;
  // Then bottom-up above it.
  prev_end = 0;
  for (struct vm_area_struct *v = mm->mmap;; v = v->vm_next) {
    unsigned long gap_start = max(prev_end, base);
    unsigned long gap_end = min(v ? v->vm_start : USER_MMAP_TOP, USER_MMAP_TOP);
    if (gap_end > gap_start && gap_end - gap_start >= len) return (long)gap_start;
    if (!v) break;
    prev_end = v->vm_end;
  }
  return -ENOMEM;
}

void mmdrop(struct mm_struct *mm) {
  if (atomic_dec_and_test(&mm->mm_count)) {
    delete mm->host;
    mm->host = NULL;
    kfree(mm);
  }
}

void exit_mmap(struct mm_struct *mm) {
  map_write_guard g(mm->host);
  struct vm_area_struct *list = mm->mmap;
  mm->mmap = NULL;
  mm->map_count = 0;
  mm->total_vm = 0;
  for (struct vm_area_struct *v = list; v; v = v->vm_next) zap_range(mm, v->vm_start, v->vm_end);
  {
    // Nothing should remain outside a VMA; drop it all the same.
    std::lock_guard<std::mutex> pg(mm->host->pt_lock);
    for (auto &e : mm->host->ptes) release_pte(e.second);
    mm->host->ptes.clear();
  }
  while (list) {
    struct vm_area_struct *v = list;
    list = v->vm_next;
    remove_vma(v);
  }
}

// Shared anonymous memory: one object holds its pages, so that every address
// space mapping it (after a fork, say) sees the same pages.
struct shmem_object {
  std::mutex lock;
  int refs;
  std::map<unsigned long, struct page *> pages;  // by page offset
};

void shmem_vm_open(struct vm_area_struct *vma) {
  shmem_object *o = (shmem_object *)vma->vm_private_data;
  std::lock_guard<std::mutex> g(o->lock);
  o->refs++;
}

void shmem_vm_close(struct vm_area_struct *vma) {
  shmem_object *o = (shmem_object *)vma->vm_private_data;
  bool last;
  {
    std::lock_guard<std::mutex> g(o->lock);
    last = --o->refs == 0;
  }
  if (!last) return;
  for (auto &e : o->pages) put_page(e.second);
  delete o;
}

int shmem_vm_fault(struct vm_area_struct *vma, struct vm_fault *vmf) {
  shmem_object *o = (shmem_object *)vma->vm_private_data;
  std::lock_guard<std::mutex> g(o->lock);
  auto it = o->pages.find(vmf->pgoff);
  if (it == o->pages.end()) {
    struct page *page = alloc_page(GFP_HIGHUSER | __GFP_ZERO);
    if (!page) return VM_FAULT_OOM;
    it = o->pages.emplace(vmf->pgoff, page).first;
  }
  get_page(it->second);
  vmf->page = it->second;
  return 0;
}

const struct vm_operations_struct shmem_vm_ops = {
    .open = shmem_vm_open,
    .close = shmem_vm_close,
    .fault = shmem_vm_fault,
};

int shmem_zero_setup(struct vm_area_struct *vma) {
  shmem_object *o = new (std::nothrow) shmem_object;
  if (!o) return -ENOMEM;
  o->refs = 1;
  vma->vm_private_data = o;
  vma->vm_ops = &shmem_vm_ops;
  return 0;
}

// A store to a copy-on-write page: the page becomes this address space's own.
// pt_lock held.
bool do_wp_page(mm_host *h, u32 vpn, pte *p) {
  struct page *old = pfn_to_page(p->pfn);
  if (page_count(old) == 1) {
    p->kind &= ~PTE_COW;
    return true;
  }
  struct page *n = alloc_page(GFP_HIGHUSER);
  if (!n) return false;
  h->generation.store(next_generation(), std::memory_order_release);
  unsigned char *ram = mm_ram_base();
  memcpy(ram + ((u64)page_to_pfn(n) << PAGE_SHIFT), ram + ((u64)p->pfn << PAGE_SHIFT), PAGE_SIZE);
  put_page(old);
  p->pfn = page_to_pfn(n);
  p->kind = PTE_ANON;
  return true;
}

// Finds the entry of addr, faulting it in when the VMA can supply it.
bool get_pte(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long addr, int write, pte *out) {
  mm_host *h = mm->host;
  u32 vpn = vpn_of(addr);
  {
    std::lock_guard<std::mutex> g(h->pt_lock);
    auto it = h->ptes.find(vpn);
    if (it != h->ptes.end()) {
      if (write && (it->second.kind & PTE_COW) && !do_wp_page(h, vpn, &it->second)) return false;
      *out = it->second;
      return true;
    }
  }
  pte n{};
  if (vma->vm_ops && vma->vm_ops->fault) {
    struct vm_fault vmf = {};
    vmf.flags = write ? FAULT_FLAG_WRITE : 0;
    vmf.pgoff = ((addr - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff;
    vmf.virtual_address = (void __user *)(addr & PAGE_MASK);
    int ret = vma->vm_ops->fault(vma, &vmf);
    if (ret & (VM_FAULT_OOM | VM_FAULT_SIGBUS)) return false;
    if (!vmf.page) {
      // The handler may have filled the entry itself.
      std::lock_guard<std::mutex> g(h->pt_lock);
      auto it = h->ptes.find(vpn);
      if (it == h->ptes.end()) return false;
      *out = it->second;
      return true;
    }
    // The handler returns the page with a reference held for the mapping.
    n = pte{.pfn = page_to_pfn(vmf.page), .kind = PTE_PAGE, .prot = pgprot_val(vma->vm_page_prot)};
  } else if (!vma->vm_file && !(vma->vm_flags & VM_PFNMAP)) {
    struct page *page = alloc_page(GFP_HIGHUSER | __GFP_ZERO);
    if (!page) return false;
    n = pte{.pfn = page_to_pfn(page), .kind = PTE_ANON, .prot = pgprot_val(vma->vm_page_prot)};
  } else {
    return false;
  }
  std::lock_guard<std::mutex> g(h->pt_lock);
  auto res = h->ptes.emplace(vpn, n);
  if (!res.second) release_pte(n);  // another thread faulted it in first
  *out = res.first->second;
  return true;
}

void mmio_copy(u64 pa, u8 *buf, size_t n, int write) {
  hw::Machine *m = mm_machine();
  if (!m) {
    if (!write) memset(buf, 0xff, n);
    return;
  }
  while (n) {
    if (!(pa & 3) && n >= 4) {
      if (write) {
        m->bus_write(pa, ((u32)buf[0] << 24) | ((u32)buf[1] << 16) | ((u32)buf[2] << 8) | buf[3], 4);
      } else {
        u32 v = (u32)m->bus_read(pa, 4);
        buf[0] = (u8)(v >> 24);
        buf[1] = (u8)(v >> 16);
        buf[2] = (u8)(v >> 8);
        buf[3] = (u8)v;
      }
      pa += 4, buf += 4, n -= 4;
    } else {
      if (write)
        m->bus_write(pa, *buf, 1);
      else
        *buf = (u8)m->bus_read(pa, 1);
      pa++, buf++, n--;
    }
  }
}

}  // namespace

// ---- address spaces ----

struct mm_struct *mm_alloc(void) {
  struct mm_struct *mm = (struct mm_struct *)kzalloc(sizeof(*mm), GFP_KERNEL);
  if (!mm) return NULL;
  mm->host = new (std::nothrow) mm_host();
  if (!mm->host) {
    kfree(mm);
    return NULL;
  }
  atomic_set(&mm->mm_users, 1);
  atomic_set(&mm->mm_count, 1);
  init_rwsem(&mm->mmap_sem);
  mm->mmap_base = MMAP_BASE;
  mm->dumpable = 1;
  return mm;
}

void mmput(struct mm_struct *mm) {
  if (!mm) return;
  if (atomic_dec_and_test(&mm->mm_users)) {
    exit_mmap(mm);
    mmdrop(mm);
  }
}

struct vm_area_struct *find_vma(struct mm_struct *mm, unsigned long addr) {
  if (!mm || !mm->host) return NULL;
  map_read_guard g(mm->host);
  return find_vma_locked(mm, addr);
}

unsigned long do_mmap_pgoff(struct file *file, unsigned long addr, unsigned long len, unsigned long prot,
                            unsigned long flags, unsigned long pgoff) {
  struct task_struct *tsk = get_current();
  struct mm_struct *mm = tsk ? tsk->mm : NULL;
  if (!mm || !mm->host) return (unsigned long)-EINVAL;
  if (!len) return (unsigned long)-EINVAL;
  if (file && (!file->f_op || !file->f_op->mmap)) return (unsigned long)-ENODEV;
  len = PAGE_ALIGN(len);
  if (!len || len > TASK_SIZE) return (unsigned long)-ENOMEM;
  if (pgoff + (len >> PAGE_SHIFT) < pgoff) return (unsigned long)-EOVERFLOW;

  unsigned long vm_flags = ((prot & PPC_PROT_READ) ? VM_READ : 0) | ((prot & PPC_PROT_WRITE) ? VM_WRITE : 0) |
                           ((prot & PPC_PROT_EXEC) ? VM_EXEC : 0) | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC;
  if (file) {
    switch (flags & PPC_MAP_TYPE) {
      case PPC_MAP_SHARED:
        if ((prot & PPC_PROT_WRITE) && !(file->f_mode & FMODE_WRITE)) return (unsigned long)-EACCES;
        vm_flags |= VM_SHARED | VM_MAYSHARE;
        if (!(file->f_mode & FMODE_WRITE)) vm_flags &= ~(VM_MAYWRITE | VM_SHARED);
        /* fall through */
      case PPC_MAP_PRIVATE:
        if (!(file->f_mode & FMODE_READ)) return (unsigned long)-EACCES;
        break;
      default:
        return (unsigned long)-EINVAL;
    }
  } else {
    switch (flags & PPC_MAP_TYPE) {
      case PPC_MAP_SHARED:
        vm_flags |= VM_SHARED | VM_MAYSHARE;
        pgoff = 0;
        break;
      case PPC_MAP_PRIVATE:
        break;
      default:
        return (unsigned long)-EINVAL;
    }
  }

  map_write_guard g(mm->host);
  long area = get_unmapped_area(mm, addr, len, flags);
  if (area < 0) return (unsigned long)area;
  addr = (unsigned long)area;
  // Private anonymous memory is numbered by its address.
  if (!file && (flags & PPC_MAP_TYPE) == PPC_MAP_PRIVATE) pgoff = addr >> PAGE_SHIFT;
  if (flags & PPC_MAP_FIXED) {
    int err = munmap_locked(mm, addr, len);
    if (err) return (unsigned long)(long)err;
  }

  struct vm_area_struct *vma = (struct vm_area_struct *)kzalloc(sizeof(*vma), GFP_KERNEL);
  if (!vma) return (unsigned long)-ENOMEM;
  vma->vm_mm = mm;
  vma->vm_start = addr;
  vma->vm_end = addr + len;
  vma->vm_flags = vm_flags;
  vma->vm_page_prot = vm_get_page_prot(vm_flags);
  vma->vm_pgoff = pgoff;
  if (!file && (vm_flags & VM_SHARED)) {
    int err = shmem_zero_setup(vma);
    if (err) {
      kfree(vma);
      return (unsigned long)(long)err;
    }
  }
  if (file) {
    vma->vm_file = file;
    get_file(file);
    int err = file->f_op->mmap(file, vma);
    if (err) {
      // Undo whatever the driver entered before it failed.
      zap_range(mm, addr, addr + len);
      vma->vm_file = NULL;
      fput(file);
      kfree(vma);
      return (unsigned long)(long)err;
    }
    addr = vma->vm_start;  // a driver may move it
  }
  link_vma(mm, vma);
  mm->total_vm += len >> PAGE_SHIFT;
  return addr;
}

int do_munmap(struct mm_struct *mm, unsigned long start, size_t len) {
  if (!mm || !mm->host) return -EINVAL;
  map_write_guard g(mm->host);
  return munmap_locked(mm, start, len);
}

EXPORT_SYMBOL(remap_pfn_range);
int remap_pfn_range(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn, unsigned long size,
                    pgprot_t prot) {
  if (!vma || !vma->vm_mm || !vma->vm_mm->host) return -EINVAL;
  unsigned long end = addr + PAGE_ALIGN(size);
  if ((addr & ~PAGE_MASK) || addr >= end || addr < vma->vm_start || end > vma->vm_end) return -EINVAL;
  // A private writable mapping may only be remapped whole (it is copy-on-write).
  if (!(vma->vm_flags & VM_SHARED) && (vma->vm_flags & VM_MAYWRITE)) {
    if (addr != vma->vm_start || end != vma->vm_end) return -EINVAL;
    vma->vm_pgoff = pfn;
  }
  vma->vm_flags |= VM_IO | VM_RESERVED | VM_PFNMAP;

  mm_host *h = vma->vm_mm->host;
  std::lock_guard<std::mutex> g(h->pt_lock);
  for (unsigned long a = addr; a < end; a += PAGE_SIZE, pfn++) {
    auto res = h->ptes.emplace(vpn_of(a), pte{.pfn = pfn, .kind = PTE_PFN, .prot = pgprot_val(prot)});
    if (!res.second) {
      WARN(1, "remap_pfn_range: %#lx is already mapped\n", a);
      return -EBUSY;
    }
  }
  return 0;
}

EXPORT_SYMBOL(vm_insert_page);
int vm_insert_page(struct vm_area_struct *vma, unsigned long addr, struct page *page) {
  if (!vma || !vma->vm_mm || !vma->vm_mm->host) return -EINVAL;
  if (addr < vma->vm_start || addr >= vma->vm_end) return -EFAULT;
  if (!page || page < mem_map || page >= mem_map + max_pfn || !page_count(page)) return -EINVAL;
  mm_host *h = vma->vm_mm->host;
  std::lock_guard<std::mutex> g(h->pt_lock);
  auto res = h->ptes.emplace(vpn_of(addr),
                             pte{.pfn = page_to_pfn(page), .kind = PTE_PAGE, .prot = pgprot_val(vma->vm_page_prot)});
  if (!res.second) return -EBUSY;
  get_page(page);
  return 0;
}

// ---- access by user address ----

namespace {

// The last pages this thread reached by user address, a few per thread by
// page number: the address space and its generation then, what the VMA
// allowed, and the frame. Copy-on-write entries are not kept (a store on
// another thread may move them).
struct last_translation {
  const mm_host *h;
  u64 generation;
  u32 vpn;
  bool read, write;
  unsigned long pfn;
};
constexpr unsigned LAST_TRANSLATIONS = 8;
__attribute__((tls_model("initial-exec"))) thread_local last_translation last_tr[LAST_TRANSLATIONS];

}  // namespace

size_t mm_copy(struct mm_struct *mm, unsigned long uaddr, void *buf, size_t len, int write, int force) {
  if (!mm || !mm->host || !len) return 0;
  unsigned char *ram = mm_ram_base();
  u64 ram_size = mm_ram_size();
  mm_host *h = mm->host;
  map_read_guard g(h);
  size_t done = 0;
  while (done < len) {
    unsigned long addr = uaddr + done;
    if (addr < uaddr || addr >= TASK_SIZE) break;
    size_t off = addr & ~PAGE_MASK;
    size_t chunk = min(len - done, (size_t)(PAGE_SIZE - off));
    u32 vpn = vpn_of(addr);
    u64 gen = h->generation.load(std::memory_order_acquire);
    last_translation &t = last_tr[(vpn ^ ((uintptr_t)h >> 6)) % LAST_TRANSLATIONS];
    unsigned long pfn;
    if (!force && t.h == h && t.generation == gen && t.vpn == vpn && (write ? t.write : t.read)) {
      pfn = t.pfn;
    } else {
      struct vm_area_struct *vma = find_vma_locked(mm, addr);
      if (!vma || vma->vm_start > addr) break;
      if (!force && !(vma->vm_flags & (write ? VM_WRITE : VM_READ))) break;
      pte p;
      if (!get_pte(mm, vma, addr, write, &p)) break;
      pfn = p.pfn;
      if (!force && !(p.kind & PTE_COW))
        t = {.h = h,
             .generation = gen,
             .vpn = vpn,
             .read = (vma->vm_flags & VM_READ) != 0,
             .write = (vma->vm_flags & VM_WRITE) != 0,
             .pfn = pfn};
    }
    u64 pa = ((u64)pfn << PAGE_SHIFT) + off;
    u8 *b = (u8 *)buf + done;
    if (ram && pa + chunk <= ram_size) {
      if (write)
        memcpy(ram + pa, b, chunk);
      else
        memcpy(b, ram + pa, chunk);
    } else {
      mmio_copy(pa, b, chunk, write);
    }
    done += chunk;
  }
  return done;
}

int mm_access(struct mm_struct *mm, unsigned long uaddr, void *buf, size_t len, int write, int force) {
  return mm_copy(mm, uaddr, buf, len, write, force) == len ? 0 : -EFAULT;
}

// ---- fork, exec and mprotect ----

// A copy of the current address space for a new process: every mapping, its
// file and driver references; private pages are shared copy-on-write, shared
// and device pages stay shared. The old space's map lock is held for writing
// throughout, so no system call of another thread is half way through a
// record as it is copied.
struct mm_struct *dup_mm(struct task_struct *tsk) {
  struct mm_struct *old = current->mm;
  struct mm_struct *mm = mm_alloc();
  if (!mm) return NULL;
  map_write_guard g(old->host);
  mm->mmap_base = old->mmap_base;
  mm->dumpable = old->dumpable;
  mm->start_code = old->start_code;
  mm->end_code = old->end_code;
  mm->start_brk = old->start_brk;
  mm->brk = old->brk;
  mm->start_stack = old->start_stack;
  mm->arg_start = old->arg_start;
  mm->arg_end = old->arg_end;
  mm->env_start = old->env_start;
  mm->env_end = old->env_end;
  for (struct vm_area_struct *v = old->mmap; v; v = v->vm_next) {
    if (v->vm_flags & VM_DONTCOPY) continue;
    struct vm_area_struct *n = (struct vm_area_struct *)kmalloc(sizeof(*n), GFP_KERNEL);
    if (!n) {
      mmput(mm);
      return NULL;
    }
    *n = *v;
    n->vm_mm = mm;
    n->vm_next = NULL;
    if (n->vm_file) get_file(n->vm_file);
    if (n->vm_ops && n->vm_ops->open) n->vm_ops->open(n);
    link_vma(mm, n);
    mm->total_vm += (n->vm_end - n->vm_start) >> PAGE_SHIFT;
  }
  std::lock_guard<std::mutex> pg(old->host->pt_lock);
  for (auto &e : old->host->ptes) {
    unsigned long addr = (unsigned long)e.first << PAGE_SHIFT;
    struct vm_area_struct *v = find_vma_locked(mm, addr);
    if (!v || v->vm_start > addr) continue;  // not copied
    pte p = e.second;
    if ((p.kind & PTE_ANON) && !(v->vm_flags & VM_SHARED)) {
      e.second.kind |= PTE_COW;
      p.kind |= PTE_COW;
    }
    if (p.kind & (PTE_ANON | PTE_PAGE)) get_page(pfn_to_page(p.pfn));
    mm->host->ptes.emplace(e.first, p);
  }
  return mm;
}

long mm_map_fixed(struct mm_struct *mm, unsigned long addr, unsigned long len, unsigned long vm_flags) {
  len = PAGE_ALIGN(len);
  if ((addr & ~PAGE_MASK) || !len || addr + len > TASK_SIZE || addr + len < addr) return -EINVAL;
  map_write_guard g(mm->host);
  if (!range_free(mm, addr, addr + len)) return -EEXIST;
  struct vm_area_struct *vma = (struct vm_area_struct *)kzalloc(sizeof(*vma), GFP_KERNEL);
  if (!vma) return -ENOMEM;
  vma->vm_mm = mm;
  vma->vm_start = addr;
  vma->vm_end = addr + len;
  vma->vm_flags = vm_flags;
  vma->vm_page_prot = vm_get_page_prot(vm_flags);
  vma->vm_pgoff = addr >> PAGE_SHIFT;
  link_vma(mm, vma);
  mm->total_vm += len >> PAGE_SHIFT;
  return 0;
}

void mm_set_args(struct mm_struct *mm, unsigned long arg_start, unsigned long arg_end, unsigned long env_start,
                 unsigned long env_end) {
  mm->arg_start = arg_start;
  mm->arg_end = arg_end;
  mm->env_start = env_start;
  mm->env_end = env_end;
}

long sys_mprotect(unsigned long start, size_t len, unsigned long prot) {
  struct mm_struct *mm = current->mm;
  if (!mm || !mm->host) return -EINVAL;
  if (start & ~PAGE_MASK) return -EINVAL;
  if (prot & ~(unsigned long)(PPC_PROT_READ | PPC_PROT_WRITE | PPC_PROT_EXEC)) return -EINVAL;
  len = PAGE_ALIGN(len);
  unsigned long end = start + len;
  if (end < start || end > TASK_SIZE) return -ENOMEM;
  if (!len) return 0;
  unsigned long newflags = ((prot & PPC_PROT_READ) ? VM_READ : 0) | ((prot & PPC_PROT_WRITE) ? VM_WRITE : 0) |
                           ((prot & PPC_PROT_EXEC) ? VM_EXEC : 0);
  map_write_guard g(mm->host);
  // Mapping by mapping from the start, as the stock kernel goes: a hole, or a
  // mapping that does not allow the change, ends the call with the mappings
  // before it changed already.
  unsigned long a = start;
  while (a < end) {
    struct vm_area_struct *v = find_vma_locked(mm, a);
    if (!v || v->vm_start > a) return -ENOMEM;
    if ((newflags & ~(v->vm_flags >> 4)) & (VM_READ | VM_WRITE | VM_EXEC)) return -EACCES;
    if (v->vm_start < a) {
      int err = split_vma(mm, v, a, 0);
      if (err) return err;
      v = find_vma_locked(mm, a);
    }
    if (v->vm_end > end) {
      int err = split_vma(mm, v, end, 1);
      if (err) return err;
      v = find_vma_locked(mm, a);
    }
    v->vm_flags = (v->vm_flags & ~(VM_READ | VM_WRITE | VM_EXEC)) | newflags;
    v->vm_page_prot = vm_get_page_prot(v->vm_flags);
    a = v->vm_end;
  }
  return 0;
}

// ---- views for procfs ----

struct vm_area_struct *mm_vmas_get(struct mm_struct *mm, int *count) {
  *count = 0;
  if (!mm || !mm->host) return NULL;
  map_read_guard g(mm->host);
  if (!mm->map_count) return NULL;
  struct vm_area_struct *vmas = (struct vm_area_struct *)kmalloc(mm->map_count * sizeof(*vmas), GFP_KERNEL);
  if (!vmas) return (struct vm_area_struct *)ERR_PTR(-ENOMEM);
  int n = 0;
  for (struct vm_area_struct *v = mm->mmap; v && n < mm->map_count; v = v->vm_next) {
    vmas[n] = *v;
    vmas[n].vm_next = NULL;
    if (v->vm_file) get_file(v->vm_file);
    n++;
  }
  *count = n;
  return vmas;
}

void mm_vmas_put(struct vm_area_struct *vmas, int count) {
  if (IS_ERR_OR_NULL(vmas)) return;
  for (int i = 0; i < count; i++)
    if (vmas[i].vm_file) fput(vmas[i].vm_file);
  kfree(vmas);
}

void mm_page_frames(struct mm_struct *mm, unsigned long addr, size_t n, unsigned long *pfns) {
  for (size_t i = 0; i < n; i++) pfns[i] = ~0UL;
  if (!mm || !mm->host) return;
  std::lock_guard<std::mutex> g(mm->host->pt_lock);
  const auto &ptes = mm->host->ptes;
  if (ptes.empty()) return;
  for (size_t i = 0; i < n; i++) {
    auto it = ptes.find(vpn_of(addr) + (u32)i);
    if (it != ptes.end()) pfns[i] = it->second.pfn;
  }
}
