#pragma once
// The memory manager's interface to the rest of the kernel: start-up and user
// address spaces. Not for modules.
#include "linux/mm.h"

struct file;

extern "C" {
void mem_init(void);                // page allocator from the lmb layout
void kmem_cache_init(void);
void ioremap_init(void);
struct mm_struct *mm_alloc(void);
void mmput(struct mm_struct *mm);
unsigned long do_mmap_pgoff(struct file *file, unsigned long addr, unsigned long len, unsigned long prot,
                            unsigned long flags, unsigned long pgoff);
int do_munmap(struct mm_struct *mm, unsigned long start, size_t len);
int install_special_mapping(struct mm_struct *mm, unsigned long addr, unsigned long len, unsigned long vm_flags,
                            struct page **pages);
// Access to a process's memory by user address: 0 or -EFAULT. `force` ignores
// the mapping's protection (debugger-style access).
int mm_access(struct mm_struct *mm, unsigned long uaddr, void *buf, size_t len, int write, int force);
}
