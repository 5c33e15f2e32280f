/*
 * Flags that tell the page allocator where memory may come from and what it may do to get it, and
 * the calls that take them. Sizes are given as an order, a power of two of pages: order 2 is four
 * pages.
 */
#pragma once
#include "linux/types.h"
#define __GFP_DMA 0x01u
#define __GFP_HIGHMEM 0x02u
#define __GFP_WAIT 0x10u
#define __GFP_HIGH 0x20u
#define __GFP_IO 0x40u
#define __GFP_FS 0x80u
#define __GFP_COLD 0x100u
#define __GFP_NOWARN 0x200u
#define __GFP_REPEAT 0x400u
#define __GFP_NOFAIL 0x800u
#define __GFP_NORETRY 0x1000u
#define __GFP_COMP 0x4000u
#define __GFP_ZERO 0x8000u
/* Leaves out __GFP_WAIT, so the allocation must not sleep and can be used in interrupt context. */
#define GFP_ATOMIC (__GFP_HIGH)
/* May sleep but must not start I/O, which keeps a block driver from re-entering itself. */
#define GFP_NOIO (__GFP_WAIT)
#define GFP_NOFS (__GFP_WAIT | __GFP_IO)
#define GFP_KERNEL (__GFP_WAIT | __GFP_IO | __GFP_FS)
#define GFP_USER (__GFP_WAIT | __GFP_IO | __GFP_FS)
#define GFP_HIGHUSER (GFP_USER | __GFP_HIGHMEM)
#define GFP_DMA __GFP_DMA

struct page;
#ifdef __cplusplus
extern "C" {
#endif
struct page *alloc_pages(gfp_t gfp_mask, unsigned int order);
#define alloc_page(gfp) alloc_pages(gfp, 0)
unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order);
unsigned long get_zeroed_page(gfp_t gfp_mask);
#define __get_free_page(gfp) __get_free_pages((gfp), 0)
/* The order must be the one used to allocate. */
void __free_pages(struct page *page, unsigned int order);
void free_pages(unsigned long addr, unsigned int order);
#define __free_page(page) __free_pages((page), 0)
#define free_page(addr) free_pages((addr), 0)
int get_order(unsigned long size);
#ifdef __cplusplus
}
#endif
