/*
 * Gives the kernel's memory code its common vocabulary: mapping flags, page protections, fault
 * results, and the conversions between a page's struct, frame number and addresses. Drivers reach
 * user space by filling a vm_area_struct through remap_pfn_range or vm_insert_page, while process
 * memory is laid out through do_mmap_pgoff and do_munmap. Page references pair get_page with
 * put_page.
 */
#pragma once
#include "linux/gfp.h"
#include "linux/mm_types.h"
#include "linux/kernel.h"

struct file;

#define VM_READ 0x00000001
#define VM_WRITE 0x00000002
#define VM_EXEC 0x00000004
#define VM_SHARED 0x00000008
// Each VM_MAY bit is the matching permission shifted left by four (VM_READ 0x1 gives 0x10) and
// limits what a later protection change may grant.
#define VM_MAYREAD 0x00000010
#define VM_MAYWRITE 0x00000020
#define VM_MAYEXEC 0x00000040
#define VM_MAYSHARE 0x00000080
#define VM_GROWSDOWN 0x00000100
#define VM_PFNMAP 0x00000400
#define VM_LOCKED 0x00002000
#define VM_IO 0x00004000
#define VM_DONTCOPY 0x00020000
#define VM_DONTEXPAND 0x00040000
#define VM_RESERVED 0x00080000
#define VM_ACCOUNT 0x00100000
#define VM_ALWAYSDUMP 0x04000000

// PowerPC e500 page protection bits.
#define _PAGE_PRESENT 0x00001
#define _PAGE_USER 0x00004
#define _PAGE_GUARDED 0x00100
#define _PAGE_COHERENT 0x00200
#define _PAGE_NO_CACHE 0x00400
#define _PAGE_WRITETHRU 0x00800
#define _PAGE_RW 0x00040
#define _PAGE_CACHE_CTL (_PAGE_COHERENT | _PAGE_GUARDED | _PAGE_NO_CACHE | _PAGE_WRITETHRU)
#define PAGE_SHARED __pgprot(_PAGE_PRESENT | _PAGE_USER | _PAGE_RW)
#define PAGE_READONLY __pgprot(_PAGE_PRESENT | _PAGE_USER)
// Clears all four cache bits before setting two, so no earlier caching choice survives:
// PAGE_SHARED is 0x45 and becomes 0x545.
#define pgprot_noncached(prot) __pgprot((pgprot_val(prot) & ~_PAGE_CACHE_CTL) | _PAGE_NO_CACHE | _PAGE_GUARDED)

// Bits that a fault handler may return; 0 means the fault was handled.
#define VM_FAULT_OOM 0x0001
#define VM_FAULT_SIGBUS 0x0002
#define VM_FAULT_MAJOR 0x0004

#ifdef __cplusplus
extern "C" {
#endif
extern struct page *mem_map;
extern unsigned long totalram_pages;
// Address-space randomisation: 0 off, 1 and 2 on (the stack top moves).
extern int randomize_va_space;
struct page *virt_to_page(const volatile void *addr);
struct page *pfn_to_page(unsigned long pfn);
unsigned long page_to_pfn(const struct page *page);
void *page_address(const struct page *page);
int pfn_valid(unsigned long pfn);
void get_page(struct page *page);
void put_page(struct page *page);
int page_count(struct page *page);
void init_page_count(struct page *page);
int PageReserved(const struct page *page);
void SetPageReserved(struct page *page);
void ClearPageReserved(struct page *page);
SIM_API unsigned long nr_free_pages(void);
void free_initrd_mem(unsigned long start, unsigned long end);
int remap_pfn_range(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn,
                    unsigned long size, pgprot_t prot);
int vm_insert_page(struct vm_area_struct *vma, unsigned long addr, struct page *page);
// Finds the first mapping that ends above addr, which may also start above it, so compare vm_start
// before treating addr as mapped.
struct vm_area_struct *find_vma(struct mm_struct *mm, unsigned long addr);
// The page at addr of the current process for its core file (referenced), or NULL.
struct page *get_dump_page(unsigned long addr);
void *vmalloc(unsigned long size);
void *vmalloc_user(unsigned long size);
void *vzalloc(unsigned long size);
void vfree(const void *addr);
// The result is an address or a negative errno cast to unsigned long; pgoff counts pages, not
// bytes.
unsigned long do_mmap_pgoff(struct file *file, unsigned long addr, unsigned long len, unsigned long prot,
                            unsigned long flags, unsigned long pgoff);
int do_munmap(struct mm_struct *mm, unsigned long start, size_t len);
int install_special_mapping(struct mm_struct *mm, unsigned long addr, unsigned long len, unsigned long vm_flags,
                            struct page **pages);
// Access to a process's memory by user address: 0 or -EFAULT. `force` ignores
// the mapping's protection (debugger-style access).
int mm_access(struct mm_struct *mm, unsigned long uaddr, void *buf, size_t len, int write, int force);
#ifdef __cplusplus
}
#endif
// The cast comes before the shift: with 4 KiB pages, frame 0x100000 gives 0x100000000, which a
// 32-bit unsigned long would cut to 0.
#define page_to_phys(page) ((phys_addr_t)page_to_pfn(page) << PAGE_SHIFT)
// Relies on the arithmetic of __pa, so kaddr must lie in the kernel's linear mapping.
#define virt_to_pfn(kaddr) (__pa(kaddr) >> PAGE_SHIFT)
