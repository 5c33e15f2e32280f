#pragma once
#include "linux/list.h"
#include "linux/rwsem.h"
#include "asm/atomic.h"
#include "asm/page.h"
#include "linux/completion.h"

struct kmem_cache;
struct page {
  unsigned long flags;
  atomic_t _count;
  unsigned int order;        // of a free block or of a compound head
  struct kmem_cache *slab;   // owning cache of a slab page
  void *freelist;            // first free object of a slab page
  unsigned int inuse;
  unsigned long private_;
  struct list_head lru;
};
#define PG_reserved 0
#define PG_slab 1
#define PG_head 2
#define PG_buddy 3
#define PG_tail 4
#define PG_poisoned 5  // free, and its memory poisoned for the address checker (checked builds)

typedef struct { unsigned long pgprot; } pgprot_t;
#define pgprot_val(x) ((x).pgprot)
#define __pgprot(x) ((pgprot_t){.pgprot = (x)})

struct file;
struct vm_area_struct;
struct vm_fault {
  unsigned int flags;
  unsigned long pgoff;
  void __user *virtual_address;
  struct page *page;
};
struct vm_operations_struct {
  void (*open)(struct vm_area_struct *area);
  void (*close)(struct vm_area_struct *area);
  int (*fault)(struct vm_area_struct *vma, struct vm_fault *vmf);
};

struct mm_struct;
struct vm_area_struct {
  struct mm_struct *vm_mm;
  unsigned long vm_start;
  unsigned long vm_end;
  struct vm_area_struct *vm_next;
  pgprot_t vm_page_prot;
  unsigned long vm_flags;
  unsigned long vm_pgoff;
  struct file *vm_file;
  const struct vm_operations_struct *vm_ops;
  void *vm_private_data;
};

struct mm_host;
struct task_struct;

// Words of the saved auxiliary vector: key and value of each entry.
#define AT_VECTOR_SIZE 48

// The coredump filter: bit n (from MMF_DUMP_FILTER_SHIFT) lets a kind of
// mapping into a core file.
#define MMF_DUMP_ANON_PRIVATE 2
#define MMF_DUMP_ANON_SHARED 3
#define MMF_DUMP_MAPPED_PRIVATE 4
#define MMF_DUMP_MAPPED_SHARED 5
#define MMF_DUMP_ELF_HEADERS 6
#define MMF_DUMP_HUGETLB_PRIVATE 7
#define MMF_DUMP_HUGETLB_SHARED 8
#define MMF_DUMP_FILTER_SHIFT 2
#define MMF_DUMP_FILTER_BITS 7
#define MMF_DUMP_FILTER_MASK (((1UL << MMF_DUMP_FILTER_BITS) - 1) << MMF_DUMP_FILTER_SHIFT)
#define MMF_DUMP_FILTER_DEFAULT ((1UL << MMF_DUMP_ANON_PRIVATE) | (1UL << MMF_DUMP_ANON_SHARED))
#define MMF_INIT_MASK MMF_DUMP_FILTER_MASK

// A core dump under way: the dumping thread waits until every other thread
// of its process has parked in exit (linked on dumper.next), and lets them
// go on once the dump is written.
struct core_thread {
  struct task_struct *task;
  struct core_thread *next;
};
struct core_state {
  atomic_t nr_threads;  // threads still to park
  struct core_thread dumper;
  struct completion startup;  // completed by the last thread to park
};
struct mm_struct {
  struct vm_area_struct *mmap;  // sorted by address
  int map_count;
  atomic_t mm_users;
  atomic_t mm_count;
  struct rw_semaphore mmap_sem;
  unsigned long mmap_base;
  unsigned long start_code, end_code;
  unsigned long start_brk, brk;  // the heap; no program here has one yet
  unsigned long start_stack;
  unsigned long arg_start, arg_end, env_start, env_end;
  unsigned long total_vm;
  // Resident pages: those of files and devices (with a struct page), and
  // anonymous ones. Changed under the page-table lock, read without it.
  atomic_t _file_rss;
  atomic_t _anon_rss;
  int dumpable;  // a core may be written (prctl PR_SET_DUMPABLE); 2: as root only (setuid)
  // The coredump filter's bits from MMF_DUMP_FILTER_SHIFT on: which kinds of
  // mapping a core file holds (/proc/<pid>/coredump_filter).
  unsigned long flags;
  // The auxiliary vector exec gave the program, as words (AT_NULL ends it),
  // for its core files.
  u32 saved_auxv[AT_VECTOR_SIZE];
  struct core_state *core_state;  // a core dump of the process is under way (siglock)
  struct mm_host *host;  // page table
};

// The resident-page counters of an address space (mm_struct's _file_rss and
// _anon_rss), by member name as the kernel names them: get_mm_counter(mm, file_rss).
#define set_mm_counter(mm, member, value) atomic_set(&(mm)->_##member, (value))
#define get_mm_counter(mm, member) ((unsigned long)atomic_read(&(mm)->_##member))
#define add_mm_counter(mm, member, value) atomic_add((value), &(mm)->_##member)
#define inc_mm_counter(mm, member) atomic_inc(&(mm)->_##member)
#define dec_mm_counter(mm, member) atomic_dec(&(mm)->_##member)
#define get_mm_rss(mm) (get_mm_counter(mm, file_rss) + get_mm_counter(mm, anon_rss))
