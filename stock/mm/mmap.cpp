// Process address spaces: a 32-bit user space below TASK_SIZE described by a
// sorted list of VMAs, and a page table kept on the host side (virtual page ->
// page frame). Anonymous memory is zero-filled on first touch; device mappings
// are filled by the driver's mmap (remap_pfn_range, vm_insert_page) or by its
// fault handler. A frame beyond RAM is MMIO: user loads and stores to it become
// bus cycles on the machine.
//
// This file: address spaces and their VMAs, mmap and munmap, the copy for fork.
#include <new>

#include "mm/user.h"
#include "internal.h"
#include "mm/mm.h"
#include "kernel/process.h"
#include "linux/err.h"
#include "linux/fs.h"
#include "linux/kernel.h"
#include "linux/mm.h"
#include "linux/mman.h"
#include "linux/rwsem.h"
#include "linux/sched.h"
#include "linux/slab.h"
#include "linux/syscalls.h"

// Where mmap searches downward from, and the lowest address it hands out.
#define MMAP_BASE 0x48000000UL
#define MMAP_MIN_ADDR 0x00010000UL
// The top two pages of user space are kept for the page shared with every process.
#define USER_MMAP_TOP 0xbfffe000UL

namespace {

// Each change to an address space's map or page table gives it a new
// generation, unique over all address spaces: a translation remembered under
// an older one is not used again.
std::atomic<u64> mm_generations{0};

}  // namespace

u64 next_generation() { return mm_generations.fetch_add(1, std::memory_order_relaxed) + 1; }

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

pgprot_t vm_get_page_prot(unsigned long vm_flags) {
  if (!(vm_flags & (VM_READ | VM_WRITE | VM_EXEC))) return __pgprot(_PAGE_PRESENT);
  unsigned long prot = _PAGE_PRESENT | _PAGE_USER;
  // A private writable mapping is copy-on-write: read-only in the page table.
  if ((vm_flags & (VM_SHARED | VM_WRITE)) == (VM_SHARED | VM_WRITE)) prot |= _PAGE_RW;
  return __pgprot(prot);
}

namespace {

void remove_vma(struct vm_area_struct *vma) {
  if (vma->vm_ops && vma->vm_ops->close) vma->vm_ops->close(vma);
  if (vma->vm_file) fput(vma->vm_file);
  kfree(vma);
}

}  // namespace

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

namespace {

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
      WRITE_ONCE(mm->total_vm, mm->total_vm - ((v->vm_end - v->vm_start) >> PAGE_SHIFT));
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
  if (flags & MAP_FIXED) {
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
  WRITE_ONCE(mm->total_vm, 0UL);
  for (struct vm_area_struct *v = list; v; v = v->vm_next) zap_range(mm, v->vm_start, v->vm_end);
  {
    // Nothing should remain outside a VMA; drop it all the same.
    host_mutex_guard pg(&mm->host->pt_lock);
    for (auto &e : mm->host->ptes) {
      mm_rss_pte(mm, e.second, -1);
      release_pte(e.second);
    }
    mm->host->ptes.clear();
  }
  while (list) {
    struct vm_area_struct *v = list;
    list = v->vm_next;
    remove_vma(v);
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
  // A new address space (exec's) keeps the caller's coredump filter.
  struct task_struct *tsk = get_current();
  mm->flags = tsk && tsk->mm ? READ_ONCE(tsk->mm->flags) & MMF_INIT_MASK
                             : MMF_DUMP_FILTER_DEFAULT;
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
  len = PAGE_ALIGN(len);
  if (!len || len > TASK_SIZE) return (unsigned long)-ENOMEM;
  if (pgoff + (len >> PAGE_SHIFT) < pgoff) return (unsigned long)-EOVERFLOW;

  // The place first, then what the descriptor allows, then whether the file
  // maps at all: a caller learns of its own mistakes before of the driver's
  // limits. The map lock is held from the choice of place to the link.
  map_write_guard g(mm->host);
  long area = get_unmapped_area(mm, addr, len, flags);
  if (area < 0) return (unsigned long)area;
  addr = (unsigned long)area;

  unsigned long vm_flags = ((prot & PROT_READ) ? VM_READ : 0) | ((prot & PROT_WRITE) ? VM_WRITE : 0) |
                           ((prot & PROT_EXEC) ? VM_EXEC : 0) | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC;
  if (file) {
    switch (flags & MAP_TYPE) {
      case MAP_SHARED:
        if ((prot & PROT_WRITE) && !(file->f_mode & FMODE_WRITE)) return (unsigned long)-EACCES;
        vm_flags |= VM_SHARED | VM_MAYSHARE;
        if (!(file->f_mode & FMODE_WRITE)) vm_flags &= ~(VM_MAYWRITE | VM_SHARED);
        /* fall through */
      case MAP_PRIVATE:
        if (!(file->f_mode & FMODE_READ)) return (unsigned long)-EACCES;
        if (!file->f_op || !file->f_op->mmap) return (unsigned long)-ENODEV;
        break;
      default:
        return (unsigned long)-EINVAL;
    }
  } else {
    switch (flags & MAP_TYPE) {
      case MAP_SHARED:
        vm_flags |= VM_SHARED | VM_MAYSHARE;
        pgoff = 0;
        break;
      case MAP_PRIVATE:
        break;
      default:
        return (unsigned long)-EINVAL;
    }
  }

  // Private anonymous memory is numbered by its address.
  if (!file && (flags & MAP_TYPE) == MAP_PRIVATE) pgoff = addr >> PAGE_SHIFT;
  if (flags & MAP_FIXED) {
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
  WRITE_ONCE(mm->total_vm, mm->total_vm + (len >> PAGE_SHIFT));
  return addr;
}

int do_munmap(struct mm_struct *mm, unsigned long start, size_t len) {
  if (!mm || !mm->host) return -EINVAL;
  map_write_guard g(mm->host);
  return munmap_locked(mm, start, len);
}

// ---- fork and exec ----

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
  mm->flags = old->flags;
  memcpy(mm->saved_auxv, old->saved_auxv, sizeof mm->saved_auxv);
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
    WRITE_ONCE(mm->total_vm, mm->total_vm + ((n->vm_end - n->vm_start) >> PAGE_SHIFT));
  }
  host_mutex_guard pg(&old->host->pt_lock);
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
    if (mm->host->ptes.emplace(e.first, p).second) mm_rss_pte(mm, p, 1);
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
  WRITE_ONCE(mm->total_vm, mm->total_vm + (len >> PAGE_SHIFT));
  return 0;
}

void mm_set_args(struct mm_struct *mm, unsigned long arg_start, unsigned long arg_end, unsigned long env_start,
                 unsigned long env_end) {
  mm->arg_start = arg_start;
  mm->arg_end = arg_end;
  mm->env_start = env_start;
  mm->env_end = env_end;
}

// ---- special mappings ----

namespace {

// The page of a special mapping comes from its page list; an empty entry (or
// the end of the list) is a bus error.
int special_mapping_fault(struct vm_area_struct *vma, struct vm_fault *vmf) {
  unsigned long pgoff = vmf->pgoff - vma->vm_pgoff;
  struct page **pages;
  for (pages = (struct page **)vma->vm_private_data; pgoff && *pages; ++pages) pgoff--;
  if (*pages) {
    struct page *page = *pages;
    get_page(page);
    vmf->page = page;
    return 0;
  }
  return VM_FAULT_SIGBUS;
}

const struct vm_operations_struct special_mapping_vmops = {
    .open = NULL,
    .close = NULL,
    .fault = special_mapping_fault,
};

}  // namespace

// A mapping of kernel pages at a fixed place, filled from `pages` on first
// touch. The caller holds mmap_sem for writing. 0, -ENOMEM (no memory, or the
// range is taken).
int install_special_mapping(struct mm_struct *mm, unsigned long addr, unsigned long len, unsigned long vm_flags,
                            struct page **pages) {
  len = PAGE_ALIGN(len);
  if (!mm || !mm->host || (addr & ~PAGE_MASK) || !len || addr + len > TASK_SIZE || addr + len < addr)
    return -EINVAL;
  struct vm_area_struct *vma = (struct vm_area_struct *)kzalloc(sizeof(*vma), GFP_KERNEL);
  if (!vma) return -ENOMEM;
  vma->vm_mm = mm;
  vma->vm_start = addr;
  vma->vm_end = addr + len;
  vma->vm_flags = vm_flags | VM_DONTEXPAND;
  vma->vm_page_prot = vm_get_page_prot(vma->vm_flags);
  vma->vm_ops = &special_mapping_vmops;
  vma->vm_private_data = pages;
  map_write_guard g(mm->host);
  if (!range_free(mm, vma->vm_start, vma->vm_end)) {
    kfree(vma);
    return -ENOMEM;
  }
  link_vma(mm, vma);
  WRITE_ONCE(mm->total_vm, mm->total_vm + (len >> PAGE_SHIFT));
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

// ---- system calls ----

long sys_mmap(unsigned long addr, size_t len, unsigned long prot, unsigned long flags, unsigned long fd,
              unsigned long off) {
  if (off & ~PAGE_MASK) return -EINVAL;
  struct file *file = NULL;
  if (!(flags & MAP_ANONYMOUS)) {
    file = fget((unsigned int)fd);
    if (!file) return -EBADF;
  }
  struct mm_struct *mm = current->mm;
  long retval = -ENOMEM;
  if (mm) {
    down_write(&mm->mmap_sem);
    retval = (long)do_mmap_pgoff(file, addr, len, prot, flags, off >> PAGE_SHIFT);
    up_write(&mm->mmap_sem);
  }
  if (file) fput(file);
  return retval;
}

long sys_munmap(unsigned long addr, size_t len) {
  struct mm_struct *mm = current->mm;
  if (!mm) return -EINVAL;
  down_write(&mm->mmap_sem);
  long ret = do_munmap(mm, addr, len);
  up_write(&mm->mmap_sem);
  return ret;
}
