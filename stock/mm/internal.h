#pragma once
// Interfaces between the files of the memory manager. Not for the rest of the kernel.
#include "arch/machine.h"
#include "linux/lmb.h"
#include "linux/mm.h"

// Free memory is poisoned for AddressSanitizer so that a stray access to a free
// page or a freed object is reported where it happens.
#if defined(__SANITIZE_ADDRESS__)
#define MM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MM_ASAN 1
#endif
#endif

#ifdef MM_ASAN
#include <sanitizer/asan_interface.h>
#define mm_poison(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define mm_unpoison(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#define mm_is_poisoned(p) __asan_address_is_poisoned(p)
#else
#define mm_poison(p, n) ((void)(p), (void)(n))
#define mm_unpoison(p, n) ((void)(p), (void)(n))
#define mm_is_poisoned(p) ((void)(p), 0)
#endif

// Blocks of up to 2^11 pages (8 MiB), as the board's kernel is configured: the
// boot-time regions of the punt interface take blocks of that size. The
// kernel's own allocators (kmalloc beyond its caches, slab caches, vmalloc's
// stand-in) stay within 2^10 pages (4 MiB, KMALLOC_MAX_SIZE).
#define MAX_ORDER 12
#define KMALLOC_MAX_ORDER 10

// The page allocator without the fault-injection count: for allocators built on
// top of it (slab growth, large kmalloc) that count their own attempt once.
struct page *__alloc_pages_uncounted(gfp_t gfp_mask, unsigned int order);
// The head page of a multi-page block (a page itself when it is not a tail).
struct page *compound_head(struct page *page);
// Host view of physical memory; NULL/0 before the machine exists.
inline unsigned char *mm_ram_base(void) { return machine_ram_base(); }
inline u64 mm_ram_size(void) { return machine_ram_size(); }

long lmb_overlaps_region(struct lmb_region *rgn, u64 base, u64 size);

// User memory, in bytes actually transferred before the first bad page.
size_t mm_copy(struct mm_struct *mm, unsigned long uaddr, void *buf, size_t len, int write, int force);
// The same; *oom is set when it ended short because memory ran out and the
// caller is the task being killed for it, *sigbus when the mapping had no
// page to give there (a bus error rather than a segmentation fault).
size_t mm_copy_oom(struct mm_struct *mm, unsigned long uaddr, void *buf, size_t len, int write, int force, int *oom,
                   int *sigbus = NULL);
