// User page tables: entries made on first touch (zero-filled anonymous memory,
// the driver's fault handler), by the driver's mmap (remap_pfn_range,
// vm_insert_page), copy-on-write after a fork, and access to a process's memory
// by user address. A frame beyond RAM is MMIO: user loads and stores to it
// become bus cycles on the machine.

#include "mm/user.h"
#include "internal.h"
#include "mm/mm.h"
#include "kernel/process.h"
#include "linux/export.h"
#include "linux/init.h"
#include "linux/kernel.h"
#include "linux/mm.h"
#include "linux/oom.h"
#include "linux/interrupt.h"
#include "linux/sched.h"
#include "sim/sim.h"

#ifndef FAULT_FLAG_WRITE
#define FAULT_FLAG_WRITE 0x01
#endif

// kernel.randomize_va_space; "norandmaps" on the command line turns it off.
int randomize_va_space = 2;

static int disable_randmaps(char *s) {
  (void)s;
  randomize_va_space = 0;
  return 1;
}
__setup("norandmaps", disable_randmaps);

void release_pte(const pte &p) {
  if (p.kind & (PTE_ANON | PTE_PAGE)) put_page(pfn_to_page(p.pfn));
}

// The resident-page counters follow the entries that map a page: anonymous
// pages, and the pages of files and devices. Frames entered by
// remap_pfn_range have no page of their own and are not counted.
void mm_rss_pte(struct mm_struct *mm, const pte &p, int delta) {
  if (p.kind & PTE_ANON)
    add_mm_counter(mm, anon_rss, delta);
  else if (p.kind & PTE_PAGE)
    add_mm_counter(mm, file_rss, delta);
}

// Drops the page-table entries of [start, end).
void zap_range(struct mm_struct *mm, unsigned long start, unsigned long end) {
  mm_host *h = mm->host;
  host_mutex_guard g(&h->pt_lock);
  h->generation.store(next_generation(), std::memory_order_release);
  unsigned long pages = (end - start) >> PAGE_SHIFT;
  if (pages <= h->ptes.size()) {
    for (unsigned long a = start; a < end; a += PAGE_SIZE) {
      auto it = h->ptes.find(vpn_of(a));
      if (it == h->ptes.end()) continue;
      mm_rss_pte(mm, it->second, -1);
      release_pte(it->second);
      h->ptes.erase(it);
    }
  } else {
    u32 first = vpn_of(start), last = vpn_of(end);
    for (auto it = h->ptes.begin(); it != h->ptes.end();) {
      if (it->first >= first && it->first < last) {
        mm_rss_pte(mm, it->second, -1);
        release_pte(it->second);
        it = h->ptes.erase(it);
      } else {
        ++it;
      }
    }
  }
}

namespace {

// A page for user memory. An allocation failure injected by a test is the
// access failing (VM_FAULT_SIGBUS); memory that has run out is VM_FAULT_OOM,
// which the caller answers with the out-of-memory killer.
struct page *alloc_user_page(gfp_t gfp, int *fault) {
  if (sim_fault_should_fail(SIM_FAULT_ALLOC)) {
    *fault = VM_FAULT_SIGBUS;
    return NULL;
  }
  struct page *page = __alloc_pages_uncounted(gfp | __GFP_NOWARN, 0);
  if (!page) *fault = VM_FAULT_OOM;
  return page;
}

// A store to a copy-on-write page: the page becomes this address space's own.
// pt_lock held. 0, or the VM_FAULT_ code of a failed copy.
int do_wp_page(mm_host *h, u32 vpn, pte *p) {
  struct page *old = pfn_to_page(p->pfn);
  if (page_count(old) == 1) {
    p->kind &= ~PTE_COW;
    return 0;
  }
  int fault = 0;
  struct page *n = alloc_user_page(GFP_HIGHUSER, &fault);
  if (!n) return fault;
  h->generation.store(next_generation(), std::memory_order_release);
  unsigned char *ram = mm_ram_base();
  memcpy(ram + ((u64)page_to_pfn(n) << PAGE_SHIFT), ram + ((u64)p->pfn << PAGE_SHIFT), PAGE_SIZE);
  put_page(old);
  p->pfn = page_to_pfn(n);
  p->kind = PTE_ANON;
  return 0;
}

}  // namespace

// Finds the entry of addr, faulting it in when the VMA can supply it: 0, or
// VM_FAULT_OOM when memory ran out, VM_FAULT_SIGBUS when the page cannot be had.
int get_pte(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long addr, int write, pte *out) {
  mm_host *h = mm->host;
  u32 vpn = vpn_of(addr);
  {
    host_mutex_guard g(&h->pt_lock);
    auto it = h->ptes.find(vpn);
    if (it != h->ptes.end()) {
      if (write && (it->second.kind & PTE_COW)) {
        int fault = do_wp_page(h, vpn, &it->second);
        if (fault) return fault;
      }
      *out = it->second;
      return 0;
    }
  }
  pte n{};
  if (vma->vm_ops && vma->vm_ops->fault) {
    struct vm_fault vmf = {};
    vmf.flags = write ? FAULT_FLAG_WRITE : 0;
    vmf.pgoff = ((addr - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff;
    vmf.virtual_address = (void __user *)(addr & PAGE_MASK);
    int ret = vma->vm_ops->fault(vma, &vmf);
    // A handler that found no page fails the access: a bus error when the
    // mapping has no page there.
    if (ret & VM_FAULT_OOM) return VM_FAULT_SIGBUS;
    if (ret & VM_FAULT_SIGBUS) return VM_FAULT_SIGBUS_NOPAGE;
    if (!vmf.page) {
      // The handler may have filled the entry itself.
      host_mutex_guard g(&h->pt_lock);
      auto it = h->ptes.find(vpn);
      if (it == h->ptes.end()) return VM_FAULT_SIGBUS;
      *out = it->second;
      return 0;
    }
    // The handler returns the page with a reference held for the mapping.
    n = pte{.pfn = page_to_pfn(vmf.page), .kind = PTE_PAGE, .prot = pgprot_val(vma->vm_page_prot)};
  } else if (!vma->vm_file && !(vma->vm_flags & VM_PFNMAP)) {
    int fault = 0;
    struct page *page = alloc_user_page(GFP_HIGHUSER | __GFP_ZERO, &fault);
    if (!page) return fault;
    n = pte{.pfn = page_to_pfn(page), .kind = PTE_ANON, .prot = pgprot_val(vma->vm_page_prot)};
  } else {
    return VM_FAULT_SIGBUS;
  }
  host_mutex_guard g(&h->pt_lock);
  auto res = h->ptes.emplace(vpn, n);
  if (res.second)
    mm_rss_pte(mm, n, 1);
  else
    release_pte(n);  // another thread faulted it in first
  *out = res.first->second;
  return 0;
}

namespace {

void mmio_copy(u64 pa, u8 *buf, size_t n, int write) {
  if (!machine_up()) {
    if (!write) memset(buf, 0xff, n);
    return;
  }
  while (n) {
    if (!(pa & 3) && n >= 4) {
      if (write) {
        machine_bus_write(pa, ((u32)buf[0] << 24) | ((u32)buf[1] << 16) | ((u32)buf[2] << 8) | buf[3], 4);
      } else {
        u32 v = (u32)machine_bus_read(pa, 4);
        buf[0] = (u8)(v >> 24);
        buf[1] = (u8)(v >> 16);
        buf[2] = (u8)(v >> 8);
        buf[3] = (u8)v;
      }
      pa += 4, buf += 4, n -= 4;
    } else {
      if (write)
        machine_bus_write(pa, *buf, 1);
      else
        *buf = (u8)machine_bus_read(pa, 1);
      pa++, buf++, n--;
    }
  }
}

}  // namespace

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
  host_mutex_guard g(&h->pt_lock);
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
  host_mutex_guard g(&h->pt_lock);
  auto res = h->ptes.emplace(vpn_of(addr),
                             pte{.pfn = page_to_pfn(page), .kind = PTE_PAGE, .prot = pgprot_val(vma->vm_page_prot)});
  if (!res.second) return -EBUSY;
  get_page(page);
  inc_mm_counter(vma->vm_mm, file_rss);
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

namespace {

// The bytes of one page go through the C library's copy: knowing a chunk is
// at most a page, the compiler would otherwise inline a string instruction
// that moves eight bytes a step. The empty asm hides what the length may be.
inline void page_bytes(void *dst, const void *src, size_t n) {
  asm("" : "+r"(n));
  memcpy(dst, src, n);
}

// A load or store of a naturally aligned byte, halfword or word is one access
// on the board's CPU: a program's threads may share such a word (a flag) with
// no lock, so it is a relaxed atomic access of RAM here. Anything else is a
// plain copy.
template <class T>
bool ram_word(u8 *ram_p, u8 *b, size_t n, int write) {
  if (n != sizeof(T) || ((uintptr_t)ram_p & (sizeof(T) - 1))) return false;
  T v;
  if (write) {
    memcpy(&v, b, sizeof v);
    __atomic_store_n((T *)ram_p, v, __ATOMIC_RELAXED);
  } else {
    v = __atomic_load_n((T *)ram_p, __ATOMIC_RELAXED);
    memcpy(b, &v, sizeof v);
  }
  return true;
}

void ram_copy(u8 *ram_p, u8 *b, size_t n, int write) {
  if (ram_word<u8>(ram_p, b, n, write) || ram_word<u16>(ram_p, b, n, write) || ram_word<u32>(ram_p, b, n, write))
    return;
  if (write)
    page_bytes(ram_p, b, n);
  else
    page_bytes(b, ram_p, n);
}

// Copies page by page until done or the first page that cannot be had; its
// VM_FAULT_ code in *fault.
size_t copy_pages(struct mm_struct *mm, unsigned long uaddr, void *buf, size_t len, int write, int force, int *fault) {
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
      *fault = get_pte(mm, vma, addr, write, &p);
      if (*fault) break;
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
      ram_copy(ram + pa, b, chunk, write);
    } else {
      mmio_copy(pa, b, chunk, write);
    }
    done += chunk;
  }
  return done;
}

// The common copy: inside one page whose translation this thread remembers.
// False when it is not remembered (or not RAM): the caller goes the long way.
bool copy_remembered(mm_host *h, unsigned long addr, void *buf, size_t len, int write) {
  // The translation is this thread's own: it is looked at before the lock,
  // and only its generation needs the lock to stay valid through the copy.
  u32 vpn = vpn_of(addr);
  const last_translation &t = last_tr[(vpn ^ ((uintptr_t)h >> 6)) % LAST_TRANSLATIONS];
  if (t.h != h || t.vpn != vpn || !(write ? t.write : t.read)) return false;
  const u64 pa = ((u64)t.pfn << PAGE_SHIFT) + (addr & ~PAGE_MASK), gen = t.generation;
  unsigned char *ram = mm_ram_base();
  if (!ram || pa + len > mm_ram_size()) return false;
  map_read_guard g(h);
  if (gen != h->generation.load(std::memory_order_acquire)) return false;
  ram_copy(ram + pa, (u8 *)buf, len, write);
  return true;
}

}  // namespace

// Memory running out under a copy is handled as the page allocator handles
// a page it must have: the out-of-memory killer picks a victim, and the page
// is tried again once the victim had a moment to exit. The page-table and
// map locks are not held meanwhile. The victim itself
// (or a thread of a process being killed) gives up instead, to exit and
// free its memory; so does a caller that may not sleep.
static __attribute__((noinline)) size_t copy_oom(struct mm_struct *mm, unsigned long uaddr, void *buf, size_t len,
                                                  int write, int force, int *oom, int *sigbus) {
  size_t done = 0;
  for (;;) {
    int fault = 0;
    done += copy_pages(mm, uaddr + done, (u8 *)buf + done, len - done, write, force, &fault);
    if (sigbus && done < len && fault == VM_FAULT_SIGBUS_NOPAGE) *sigbus = 1;
    if (done == len || fault != VM_FAULT_OOM) break;
    struct task_struct *t = current;
    if (in_atomic() || test_tsk_thread_flag(t, TIF_MEMDIE) || fatal_signal_pending(t)) {
      if (oom) *oom = 1;
      break;
    }
    // One task at a time runs the killer; the others wait and try again.
    if (!try_set_zone_oom()) {
      schedule_timeout_uninterruptible(1);
      continue;
    }
    // Memory may have come back while this task waited its turn.
    fault = 0;
    done += copy_pages(mm, uaddr + done, (u8 *)buf + done, len - done, write, force, &fault);
    if (done < len && fault == VM_FAULT_OOM) out_of_memory(GFP_HIGHUSER, 0);
    clear_zonelist_oom();
  }
  return done;
}

size_t mm_copy_oom(struct mm_struct *mm, unsigned long uaddr, void *buf, size_t len, int write, int force, int *oom,
                   int *sigbus) {
  if (oom) *oom = 0;
  if (sigbus) *sigbus = 0;
  if (!mm || !mm->host || !len) return 0;
  if (!force && uaddr < TASK_SIZE && len <= PAGE_SIZE - (uaddr & ~PAGE_MASK) &&
      copy_remembered(mm->host, uaddr, buf, len, write))
    return len;
  return copy_oom(mm, uaddr, buf, len, write, force, oom, sigbus);
}

size_t mm_copy(struct mm_struct *mm, unsigned long uaddr, void *buf, size_t len, int write, int force) {
  return mm_copy_oom(mm, uaddr, buf, len, write, force, NULL);
}

int mm_access(struct mm_struct *mm, unsigned long uaddr, void *buf, size_t len, int write, int force) {
  return mm_copy(mm, uaddr, buf, len, write, force) == len ? 0 : -EFAULT;
}

void mm_page_frames(struct mm_struct *mm, unsigned long addr, size_t n, unsigned long *pfns) {
  for (size_t i = 0; i < n; i++) pfns[i] = ~0UL;
  if (!mm || !mm->host) return;
  host_mutex_guard g(&mm->host->pt_lock);
  const auto &ptes = mm->host->ptes;
  if (ptes.empty()) return;
  for (size_t i = 0; i < n; i++) {
    auto it = ptes.find(vpn_of(addr) + (u32)i);
    if (it != ptes.end()) pfns[i] = it->second.pfn;
  }
}

// The page at addr of the current address space for a core file, referenced,
// or NULL where the dump has nothing to read: a page never touched in
// anonymous memory (it reads as zeros), I/O frames. A file's page is read in
// as a fault would.
EXPORT_SYMBOL(get_dump_page);
struct page *get_dump_page(unsigned long addr) {
  struct mm_struct *mm = current->mm;
  if (!mm || !mm->host) return NULL;
  map_read_guard g(mm->host);
  struct vm_area_struct *vma = find_vma_locked(mm, addr);
  if (!vma || vma->vm_start > addr || (vma->vm_flags & (VM_IO | VM_PFNMAP))) return NULL;
  pte p{};
  {
    host_mutex_guard l(&mm->host->pt_lock);
    auto it = mm->host->ptes.find(vpn_of(addr));
    if (it != mm->host->ptes.end()) {
      if (!(it->second.kind & (PTE_ANON | PTE_PAGE))) return NULL;
      struct page *page = pfn_to_page(it->second.pfn);
      get_page(page);
      return page;
    }
  }
  if (!vma->vm_ops || !vma->vm_ops->fault) return NULL;
  if (get_pte(mm, vma, addr, 0, &p) || !(p.kind & (PTE_ANON | PTE_PAGE))) return NULL;
  struct page *page = pfn_to_page(p.pfn);
  get_page(page);
  return page;
}
